// The geometry of a drive, as the DOS drive parameter block gives it.
#pragma once

#include <cstdint>

#include "base/cluster.h"
#include "base/fat_codec.h"

namespace tarvix {

struct DriveParams {
    uint16_t drive_index = 0;  // 0 = A:
    uint16_t unit_number = 0;  // not used
    uint16_t bytes_per_sector = 0;
    uint16_t cluster_mask = 0;      // sectors per cluster - 1
    uint16_t cluster_shift = 0;     // log2 of sectors per cluster
    uint16_t first_fat_sector = 0;  // reserved sectors
    uint16_t fat_count = 0;
    uint16_t root_entries = 0;
    uint32_t first_data_sector = 0;  // sector of cluster 2
    Cluster max_cluster = 0;         // data clusters + 1
    uint32_t sectors_per_fat = 0;
    uint32_t first_root_sector = 0;    // on FAT32, where the data area starts: the root is a chain
    uint16_t free_search_cluster = 0;  // not used

    // --- FAT32 only (all 0 on FAT12 and FAT16) ---
    bool fat32 = false;        // the boot sector is a FAT32 one: 32-bit entries, the root a chain
    Cluster root_cluster = 0;  // the root directory's first cluster
    // Mirroring off (extended flags bit 7): only FAT copy active_fat (from 0)
    // is read and written.
    bool mirroring_off = false;
    uint16_t active_fat = 0;

    // Bytes in one cluster, as a 16-bit product (at most 32 KiB on any volume
    // the host mounts).
    uint16_t cluster_bytes() const { return static_cast<uint16_t>((cluster_mask + 1) * bytes_per_sector); }
};

// The width of the drive's FAT entries: 32 bits as its boot sector says,
// else by the count of data clusters.
inline FatKind fat_kind_of(const DriveParams& p) {
    return p.fat32 ? FatKind::fat32 : fat_kind_for_clusters(static_cast<uint16_t>(p.max_cluster - 1));
}

// The first FAT copy the drive reads: the active one with mirroring off,
// else the first.
inline uint32_t first_read_fat_sector(const DriveParams& p) {
    return p.first_fat_sector + (p.mirroring_off ? uint32_t{p.active_fat} * p.sectors_per_fat : 0);
}

}  // namespace tarvix
