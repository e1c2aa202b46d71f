// The bitmap of clusters chosen for the file being rebuilt, and the writer
// that links them into one FAT chain.
#pragma once

#include <cstdint>

namespace tarvix {

// Sets the cluster's bit in cluster_bitmap.
void mark_cluster(uint16_t cluster);

// Links the marked clusters into the main FAT window: ascending from
// file_first_cluster, then from the lowest marked cluster when some lie below
// it; the last entry gets eoc_value. With a 16-bit FAT each window left is
// written back; the last one is written by the caller.
void write_chain();

}  // namespace tarvix
