// The geometry of a drive, as the DOS drive parameter block gives it.
#pragma once

#include <cstdint>

#include "base/cluster.h"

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
    uint16_t first_data_sector = 0;  // sector of cluster 2
    Cluster max_cluster = 0;         // data clusters + 1
    uint16_t sectors_per_fat = 0;
    uint16_t first_root_sector = 0;
    Cluster free_search_cluster = 0;  // not used

    // Bytes in one cluster, as a 16-bit product (at most 32 KiB on any volume
    // the host mounts).
    uint16_t cluster_bytes() const { return static_cast<uint16_t>((cluster_mask + 1) * bytes_per_sector); }
};

}  // namespace tarvix
