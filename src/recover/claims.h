// What the deleted entries of one directory claim of the free clusters. A
// deleted entry whose first cluster is still free claims that cluster
// strongly: no other file began there. It claims weakly the clusters its own
// plain walk would take (the free clusters from its first cluster upward, as
// many as its old size needs): they were its clusters unless it was
// fragmented. A file fragmented around another deleted file is rebuilt
// right only by a walk that passes over the other file's claims.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cluster.h"
#include "base/fat_codec.h"
#include "fat/scan_drive.h"

namespace tarvix {

class DeletedDirectoryChains;
struct RunWords;

struct DeletedClaim {
    Cluster first = 0;                 // claimed strongly
    uint32_t clusters = 0;             // the clusters its old size needs (0 for a directory)
    uint32_t entry_index = 0;          // its slot in the directory
    std::array<uint8_t, 11> name11{};  // its name and extension fields
    bool directory = false;            // first begins a deleted directory
    Cluster grown_from = 0;            // a cluster a deleted directory grew into: that directory's first
    // For what a deleted directory of the directory holds, the path down to
    // it from there, "?OCS\", one string for the claims of one directory
    // (none for the directory's own entries).
    std::shared_ptr<const std::string> within;
    // As the listing names it, "?IMA.TXT", "?OCS\?UB\?ETTER.TXT".
    std::string name() const;
};

class DirectoryClaims {
  public:
    DirectoryClaims() = default;

    // One pass over the entries of the directory that starts at dir_cluster
    // (0 for the root), as the disk holds them now. A directory that cannot
    // be read claims nothing. A deleted directory among them claims its
    // whole chain and what it holds, down through the deleted directories
    // below it. The directory lies on drive.
    static DirectoryClaims gather(const ScanDrive& drive, const RunWords& words, Cluster dir_cluster);
    // The same from entries already read (32 bytes each, in directory order);
    // the chains of the deleted directories are found by chains when given
    // (a listing finds each chain once for all its directories).
    static DirectoryClaims from_entries(const ScanDrive& drive, const RunWords& words,
                                        const std::vector<uint8_t>& entries,
                                        DeletedDirectoryChains* chains = nullptr);

    // The claims, ascending by first cluster.
    const std::vector<DeletedClaim>& claims() const { return claims_; }

    // The claim whose first cluster is cluster, other than one starting at
    // own_first; nullptr when there is none.
    const DeletedClaim* strong_claim(Cluster cluster, Cluster own_first) const;

  private:
    std::vector<DeletedClaim> claims_;
};

// Whether the drive's FAT marks cluster free and no chain in use runs into
// it.
bool cluster_is_free(const ScanDrive& drive, const RunWords& words, Cluster cluster);

// The free cluster a deleted entry claims as its first: the one its entry
// names when that is free; else, for an entry whose high word was cleared,
// the one free cluster its low word may name. 0 when there is none (or
// several).
Cluster claimed_first_cluster(const ScanDrive& drive, const RunWords& words, const uint8_t* entry);

// The claim of directory entry slot, number entry_index of its directory: the
// first cluster claimed_first_cluster gives it and, for a file, the clusters
// its size needs (a directory's size field is 0: its chain is found from what
// it holds). None for an entry that holds no clusters: a long-name fragment,
// a volume label, or one without a first cluster to claim.
std::optional<DeletedClaim> entry_claim(const ScanDrive& drive, const RunWords& words, const uint8_t* slot,
                                        uint32_t entry_index);

// The listing's name of a deleted entry: '?', the rest of the name, a dot and
// the extension when there is one.
std::string claim_name(const uint8_t* entry);

// The walk over the claims: the free clusters a walk from own_first meets,
// in its order, are offered to passes_over, which says whether the walk
// leaves the cluster to another deleted entry. It does when the cluster is
// another entry's first cluster, or one that entry's plain walk takes and
// that entry's first cluster lies inside the span walked so far (between
// own_first and the cluster).
class ClaimsWalk {
  public:
    ClaimsWalk(const DirectoryClaims& claims, Cluster own_first) : claims_(&claims), own_first_(own_first) {}

    // Called for every free cluster the walk meets, the first cluster
    // included, in the walk's order. The entry whose claim made it pass over
    // is in by() afterwards.
    bool passes_over(Cluster cluster);
    const DeletedClaim* by() const { return by_; }

  private:
    const DirectoryClaims* claims_;
    Cluster own_first_;
    uint64_t free_met_ = 0;    // free clusters met so far
    uint64_t blocked_to_ = 0;  // the free clusters met before this count are claimed weakly
    const DeletedClaim* by_ = nullptr;
    const DeletedClaim* blocking_ = nullptr;
};

// The clusters a walk from first takes for needed clusters: with claims, the
// walk that leaves other deleted entries their claims; without, the plain
// walk. Nothing is read but the drive's FAT.
std::vector<Cluster> plan_walk(const ScanDrive& drive, const RunWords& words, Cluster first, uint32_t needed,
                               const DirectoryClaims* claims);

// Runs of consecutive clusters, "002-003 006-007", in the digits of a FAT of
// kind.
std::string cluster_runs_text(const std::vector<Cluster>& clusters, FatKind kind);

}  // namespace tarvix
