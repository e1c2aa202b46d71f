// The bitmap of clusters chosen for the file being rebuilt, and the writer
// that links them into one FAT chain.
#pragma once

#include <cstdint>
#include <vector>

#include "base/cluster.h"
#include "fat/fat_window.h"

namespace tarvix {

// Sets the cluster's bit in cluster_bitmap.
void mark_cluster(Cluster cluster);

// Links the marked clusters in the run's FAT: ascending from
// file_first_cluster, then from the lowest marked cluster when some lie below
// it; the last entry gets eoc_value. Every FAT window the chain touched is
// written to every copy before it returns.
void write_chain();

// The main windows that write_chain writes, in order, without reading or
// writing anything: the window held now, then each one the chain moves to.
// Empty when none is loaded and the chain is empty.
std::vector<FatWindowSpan> chain_windows();

// The marked clusters in the order write_chain links them: upward from
// file_first_cluster, then upward from the lowest marked cluster below it
// (all of them upward when file_first_cluster is not marked).
std::vector<Cluster> chain_clusters();

}  // namespace tarvix
