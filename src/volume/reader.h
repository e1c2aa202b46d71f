// The one read-only reader of a mounted FAT volume, for the host side (the
// namespace behind the DOS look-ups, the long names, --undo): where the root
// and each cluster lie, the FAT entries of the first copy, the walk along a
// chain and the sectors and entries of a directory.
//
// A walk ends at the end of its chain and also, as if the directory ended
// there, at a cluster outside the volume (below 2 or above max_cluster), a
// chain that comes back to a cluster it has already passed, a FAT entry that
// cannot be read, or a root sector that would lie in the data area: whatever
// a damaged or crafted disk holds, a walk ends and reads nothing outside the
// volume's parts. Every sector is read through the sector layer at the moment
// it is needed and nothing is kept between readers, so a look-up always sees
// what the program has just written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/cluster.h"
#include "base/drive_params.h"
#include "base/fat_codec.h"

namespace tarvix::host {

// The first sector of a data cluster (2..max_cluster) of a volume.
inline uint32_t cluster_first_sector(const DriveParams& p, Cluster cluster) {
    return p.first_data_sector +
           static_cast<uint32_t>(cluster - 2) * static_cast<uint32_t>(p.cluster_mask + 1);
}

// The root directory's sectors, [first, end): as many as its entries fill,
// and never one of the data area.
struct RootBounds {
    uint32_t first = 0;
    uint32_t end = 0;
};
RootBounds root_bounds(const DriveParams& p);

// How many directory entries a sector of a directory holds: in the root, the
// ones the root's entry count leaves for it (its last sector may hold fewer
// than fit); in the data area, a full sector's; none below the root.
uint32_t dir_entries_in_sector(const DriveParams& p, uint32_t sector);

// Reads one mounted volume for the length of one look-up.
class VolumeReader {
  public:
    // The drive letter in either case; ok() is false when no volume is
    // mounted there or its sectors cannot hold a directory entry.
    explicit VolumeReader(char letter);

    bool ok() const { return ok_; }
    const DriveParams& params() const { return dp_; }
    FatKind kind() const { return kind_; }

    // A look-up answers as DOS does (an unreadable directory sector ends the
    // directory), so the reason is said here, where it is known. Past the end
    // of a short image is the exception: the mount has said that the image
    // is short, and a look-up that walks the whole root runs into it.
    bool read(uint32_t sector, uint8_t* buffer) { return read_run(sector, 1, buffer); }
    bool read_run(uint32_t first, uint32_t count, uint8_t* buffer);

    // The FAT entry of cluster (2..max_cluster) from the FAT copy the drive
    // reads (the first, or the active one with mirroring off).
    bool fat_entry(Cluster cluster, FatValue* value);

    // Offers the sector numbers of the directory that starts at cluster (0 =
    // the root), in order, until visit returns true, by the rules above. On
    // FAT32 the root is the chain from the boot sector's root cluster.
    // True when visit stopped it.
    bool dir_sectors(Cluster cluster, const std::function<bool(uint32_t)>& visit);

    // Offers each entry of the directory that starts at cluster (0 = the
    // root), with the sector that holds it, until visit returns true. The walk
    // ends at the first never-used entry, at the end of the directory's
    // sectors, and at a sector that cannot be read. True when visit stopped
    // it.
    bool scan_dir(Cluster cluster, const std::function<bool(uint32_t sector, const uint8_t* entry)>& visit);
    bool scan_dir(Cluster cluster, const std::function<bool(const uint8_t*)>& visit);

    // The first cluster an entry of this volume names: on FAT32 the high
    // word at 0x14 and the low word at 0x1A, else the low word alone.
    Cluster first_cluster(const uint8_t* entry) const;

  private:
    int drive_index_ = -1;
    DriveParams dp_;
    std::vector<uint8_t> sector_;
    FatKind kind_ = FatKind::fat12;
    bool ok_ = false;
};

// The first entry in any directory of a mounted drive, the root first, that
// is in use (not free, deleted, a long-name part, a label or a '.' entry) and
// whose first cluster c has clusters[c] set: the sector that holds it and its
// 32 bytes in entry. False when there is none, as far as the directories can
// be read.
bool find_entry_owning(char letter, const std::vector<bool>& clusters, uint32_t* sector, uint8_t* entry);

// The sectors of the directory that starts at cluster (0 = the root) of a
// mounted drive that lie in front of sector, nearest last, at most count of
// them. False when sector is not one of the directory's; *before then holds
// what was found.
bool dir_sectors_before(char letter, Cluster cluster, uint32_t sector, size_t count,
                        std::vector<uint32_t>* before);

}  // namespace tarvix::host
