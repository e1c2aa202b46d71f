// The grade of each deleted file of a listing (--grade): how far the clusters
// a recovery would take can be trusted, from what the FAT, the directory's
// other deleted entries and the file's first cluster tell.
//   A  the walk takes clusters in a row, free and claimed by no other deleted
//      file, and the content check passes or does not apply;
//   B  the walk assumes the file went on past clusters in use;
//   C  the walk takes clusters another deleted file claims;
//   D  the content check fails on the walk's clusters;
//   E  the first cluster is in use or out of range, holds only zeros, or
//      reads as a directory for a file (or no longer as its own for a
//      directory).
// The worst that applies is the grade; every one that applies is a reason.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cluster.h"
#include "fat/scan_drive.h"

namespace tarvix {

class DeletedDirectoryChains;
struct RunWords;

struct FileGrade {
    char letter = 'A';
    std::string reasons;  // "; " between them; empty for an A
};

class ListingGrades {
  public:
    ListingGrades() = default;

    // The grades of the deleted entries of the directory that starts at
    // dir_cluster (0 for the root): one pass over its entries, then one read
    // of each first cluster, in ascending cluster order, and the clusters of
    // the walk only for a file whose first cluster shows a format the
    // content checks know. The directory lies on drive.
    static ListingGrades build(const ScanDrive& drive, const RunWords& words, Cluster dir_cluster);
    // The same for a directory whose entries are read already (32 bytes
    // each, in directory order, up to its end slot): a directory below the
    // one listed, deleted ones too. chains finds the chains of the deleted
    // directories among them, as the listing found them.
    static ListingGrades from_entries(const ScanDrive& drive, const RunWords& words,
                                      const std::vector<uint8_t>& entries,
                                      DeletedDirectoryChains* chains = nullptr);

    // The grade of entry (its 32 bytes as the listing read them), or nullptr
    // for an entry the directory pass did not see. The listing asks in the
    // directory's order, which is the order the grades are kept in.
    const FileGrade* find(const uint8_t* entry);

  private:
    struct Graded {
        std::array<uint8_t, 32> entry;
        FileGrade grade;
    };
    std::vector<Graded> graded_;    // in directory order
    size_t next_ = 0;               // where the next look-up is expected
    std::vector<uint32_t> sorted_;  // indexes into graded_ by entry bytes, made when first needed
};

}  // namespace tarvix
