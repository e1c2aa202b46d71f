// The pass over a 32-bit FAT that counts its free clusters and finds the free
// clusters a chain in use runs into. A card's FAT is megabytes long, so the
// pass takes it in parts, in order, as they are read: the mount's comparison
// of the FAT copies feeds it the first copy, so that the free count needs no
// read of its own, and the count feeds it when it reads the FAT itself.
#pragma once

#include <cstdint>
#include <vector>

#include "base/cluster.h"

namespace tarvix::host {

// What the pass found.
struct Fat32Count {
    uint32_t free_clusters = 0;
    // Free clusters that an entry in use (or the boot sector, for the root
    // directory) points at, in no order and maybe more than once.
    std::vector<Cluster> linked_free;
    uint32_t entry1 = 0;  // entry 1 as it stands, its top four bits too
};

class Fat32Pass {
  public:
    Fat32Pass(Cluster max_cluster, Cluster root_cluster);

    // The entries from first up to end (at most max_cluster + 1), entry
    // first at bytes[0]; each part begins where the last one ended.
    void take(uint32_t first, uint32_t end, const uint8_t* bytes);

    // After the last part.
    Fat32Count finish();

  private:
    bool is_free(Cluster c) const { return ((free_bits_[c >> 6] >> (c & 63)) & 1) != 0; }

    Cluster max_cluster_;
    Cluster root_cluster_;
    std::vector<uint64_t> free_bits_;
    // Links past the part they were met in, looked up when the pass is over.
    std::vector<Cluster> ahead_;
    std::vector<uint32_t> unusual_blocks_;
    Fat32Count count_;
};

}  // namespace tarvix::host
