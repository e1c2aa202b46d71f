/*
 * Works out which free clusters a directory's deleted entries lay claim to, and plans a walk that
 * leaves those clusters alone. Raw 32-byte entries pass through entry_claim into a list, the
 * claims from below deleted directories join it, and the list is sorted by first cluster.
 * strong_claim searches that order, and ClaimsWalk asks it about the free clusters a walk meets,
 * keeping a running count between calls. A ClaimsWalk and the claims it returns point into the
 * DirectoryClaims, which must outlive them and stay unchanged.
 */
#include "recover/claims.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/dir_entry.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "recover/dir_chain.h"
#include "recover/high_word.h"
#include "recover/nested_claims.h"
#include "recover/run_words.h"

namespace tarvix {

namespace {

constexpr Cluster kFirstDataCluster = 2;

}  // namespace

bool cluster_is_free(const ScanDrive& drive, const RunWords& words, Cluster cluster) {
    // The range test comes first, so a number taken from a damaged entry never reaches the FAT
    // lookup.
    return cluster >= kFirstDataCluster && cluster <= drive.params().max_cluster &&
           drive.fat().walk_entry(cluster) == 0 && !words.linked_free_cluster(cluster);
}

Cluster claimed_first_cluster(const ScanDrive& drive, const RunWords& words, const uint8_t* entry) {
    const Cluster first = entry_first_cluster(entry, drive.params().fat32);
    if (cluster_is_free(drive, words, first))
        return first;
    if (!high_word_cleared(drive.params(), entry))
        return 0;
    const std::vector<Cluster> candidates = high_word_candidates(drive, entry, words);
    // With two or more candidates nothing tells which is right, so the entry claims nothing rather
    // than a guess.
    return candidates.size() == 1 ? candidates[0] : 0;
}

std::string DeletedClaim::name() const {
    std::string name = claim_name(name11.data());
    // Below a deleted directory an entry may have kept its first character.
    if (name11[0] != kDeletedMark)
        name[0] = printable_byte(static_cast<char>(name11[0] == kE5StandIn ? kDeletedMark : name11[0]));
    return within ? *within + name : name;
}

std::string claim_name(const uint8_t* entry) {
    std::string name = "?";
    for (int i = 1; i < 8 && entry[kDirName + i] != ' ' && entry[kDirName + i] != 0; ++i)
        name += printable_byte(static_cast<char>(entry[kDirName + i]));
    std::string ext;
    for (int i = 0; i < 3 && entry[kDirExt + i] != ' ' && entry[kDirExt + i] != 0; ++i)
        ext += printable_byte(static_cast<char>(entry[kDirExt + i]));
    if (!ext.empty())
        name += "." + ext;
    return name;
}

std::optional<DeletedClaim> entry_claim(const ScanDrive& drive, const RunWords& words, const uint8_t* slot,
                                        uint32_t entry_index) {
    const uint8_t attr = slot[kDirAttr];
    // Long-name fragments and volume labels hold no clusters.
    if (attr == kAttrLongName || (attr & (kAttrVolume | kAttrDirectory)) == kAttrVolume)
        return std::nullopt;
    const Cluster first = claimed_first_cluster(drive, words, slot);
    if (first == 0)
        return std::nullopt;
    DeletedClaim claim;
    // The first byte is copied raw, since name() needs it to tell a lost first character from a
    // kept one.
    std::memcpy(claim.name11.data(), slot, claim.name11.size());
    claim.first = first;
    claim.entry_index = entry_index;
    claim.directory = (attr & kAttrDirectory) != 0;
    const uint32_t cluster_bytes = drive.params().cluster_bytes();
    if (!claim.directory && cluster_bytes != 0) {
        const uint32_t size = load_le32(slot + kDirSize);
        // Rounds up without adding to size first, which could overflow near 4 GB. With 2048-byte
        // clusters, 5000 bytes give 2 + 1 = 3.
        claim.clusters = size / cluster_bytes + (size % cluster_bytes != 0 ? 1 : 0);
    }
    return claim;
}

DirectoryClaims DirectoryClaims::gather(const ScanDrive& drive, const RunWords& words, Cluster dir_cluster) {
    std::vector<uint8_t> entries;
    if (!dos_directory_entries(drive.params().drive_index, dir_cluster, &entries))
        return DirectoryClaims{};
    return from_entries(drive, words, entries);
}

DirectoryClaims DirectoryClaims::from_entries(const ScanDrive& drive, const RunWords& words,
                                              const std::vector<uint8_t>& entries,
                                              DeletedDirectoryChains* chains) {
    DirectoryClaims result;
    bool directories = false;
    for (size_t at = 0; at + kDirEntrySize <= entries.size(); at += kDirEntrySize) {
        const uint8_t* raw = entries.data() + at;
        if (raw[0] == kEndMark)
            break;
        if (raw[0] != kDeletedMark)
            continue;
        std::optional<DeletedClaim> claim =
            entry_claim(drive, words, raw, static_cast<uint32_t>(at / kDirEntrySize));
        if (!claim)
            continue;
        directories = directories || claim->directory;
        result.claims_.push_back(std::move(*claim));
    }
    if (directories) {
        std::optional<DeletedDirectoryChains> own_chains;
        // own_chains lives to the end of this block, so the borrowed pointer must not be used
        // after it.
        if (chains == nullptr)
            chains = &own_chains.emplace();
        // A live directory's first entry, ".", names its own first cluster.
        const Cluster own =
            entries.size() >= kDirEntrySize && std::memcmp(entries.data(), ".          ", 11) == 0
                ? entry_first_cluster(entries.data(), drive.params().fat32)
                : 0;
        // This appends to the list, so it has to come before the sort that strong_claim's binary
        // search relies on.
        add_claims_below(drive, words, own, *chains, &result.claims_);
    }
    // Files written one after another lie in the directory in the order of
    // their clusters: usually there is nothing to sort.
    const auto by_first = [](const DeletedClaim& a, const DeletedClaim& b) { return a.first < b.first; };
    if (!std::is_sorted(result.claims_.begin(), result.claims_.end(), by_first))
        std::stable_sort(result.claims_.begin(), result.claims_.end(), by_first);
    return result;
}

const DeletedClaim* DirectoryClaims::strong_claim(Cluster cluster, Cluster own_first) const {
    // The file being rebuilt is a deleted entry too; without this test its own claim would turn
    // the walk away from its first cluster.
    if (cluster == own_first)
        return nullptr;
    const auto it = std::lower_bound(claims_.begin(), claims_.end(), cluster,
                                     [](const DeletedClaim& c, Cluster v) { return c.first < v; });
    return it != claims_.end() && it->first == cluster ? &*it : nullptr;
}

// Counts free clusters met, not cluster numbers, so used clusters and the wrap past the highest
// number need no special care. Say the walk starts at 5, all clusters are free, and another file
// claims 7 with 2 clusters. Clusters 5 and 6 are met as 0 and 1 and kept; 7 is met as 2 and sets
// blocked_to_ to 4; 8, met as 3, is passed over; 9, met as 4, is kept.
bool ClaimsWalk::passes_over(Cluster cluster) {
    const uint64_t met = free_met_++;
    by_ = nullptr;
    if (const DeletedClaim* strong = claims_->strong_claim(cluster, own_first_)) {
        // Another file began here; its plain walk goes on from here.
        if (met + strong->clusters > blocked_to_) {
            // The limit only moves up: a short file that begins inside a longer one's span must
            // not cut that span short.
            blocked_to_ = met + strong->clusters;
            blocking_ = strong;
        }
        by_ = strong;
        return true;
    }
    if (met < blocked_to_) {
        by_ = blocking_;
        return true;
    }
    return false;
}

std::vector<Cluster> plan_walk(const ScanDrive& drive, const RunWords& words, Cluster first, uint32_t needed,
                               const DirectoryClaims* claims) {
    std::vector<Cluster> taken;
    const Cluster max = drive.params().max_cluster;
    if (first < kFirstDataCluster || first > max || needed == 0)
        return taken;
    std::optional<ClaimsWalk> walk;
    if (claims != nullptr)
        walk.emplace(*claims, first);
    Cluster c = first;
    for (uint32_t examined = 0; examined <= max && taken.size() < needed; ++examined) {
        if (c > max)
            c = kFirstDataCluster;
        // The first cluster is the file's whatever the FAT says of it.
        const bool free = c == first ? taken.empty() : cluster_is_free(drive, words, c);
        // passes_over counts each call, so it must run for free clusters alone; the order of this
        // test keeps used ones out of the count.
        if (free && (!walk || !walk->passes_over(c)))
            taken.push_back(c);
        ++c;
    }
    return taken;
}

std::string cluster_runs_text(const std::vector<Cluster>& clusters, FatKind kind) {
    std::string text;
    for (size_t i = 0; i < clusters.size();) {
        // j runs to the last cluster of the run that starts at i. For 2, 3, 6 it stops at index 1,
        // giving a range, and the next run starts at index 2 and stands alone. A step down, as
        // after a wrap, starts a new run.
        size_t j = i;
        while (j + 1 < clusters.size() && clusters[j + 1] == clusters[j] + 1) ++j;
        if (!text.empty())
            text += ' ';
        text += cluster_text(clusters[i], kind);
        if (j != i) {
            // Appended piece by piece: GCC 12 warns of a false overlap
            // (bug 105329) in a "-" + string temporary.
            text += '-';
            text += cluster_text(clusters[j], kind);
        }
        i = j + 1;
    }
    return text;
}

}  // namespace tarvix
