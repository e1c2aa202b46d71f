// The bitmap of clusters chosen for the file being rebuilt, and the writer
// that links them into one FAT chain.
#pragma once

#include <cstdint>
#include <vector>

#include "fat/fat_window.h"

namespace tarvix {

// Sets the cluster's bit in cluster_bitmap.
void mark_cluster(uint16_t cluster);

// Links the marked clusters into the main FAT window: ascending from
// file_first_cluster, then from the lowest marked cluster when some lie below
// it; the last entry gets eoc_value. With a 16-bit FAT each window left is
// written back; the last one is written by the caller.
void write_chain();

// The main windows that write_chain and the write of the last window after
// it write, in order, without reading or writing anything: the window held
// now, then each one the chain moves to. Empty when none is loaded and the
// chain is empty.
std::vector<FatWindowSpan> chain_windows();

// The marked clusters in the order write_chain links them: upward from
// file_first_cluster, then upward from the lowest marked cluster below it
// (all of them upward when file_first_cluster is not marked).
std::vector<uint16_t> chain_clusters();

}  // namespace tarvix
