// The run words of one scan: the counts the closing summary prints and the
// amounts the space test weighs, kept by the scan for the whole run and
// handed between the search, the collection and the driver.
//
// The counts of the list summary (printed with %8d and %4d) and
// free_entries_seen have 32 bits: a FAT16 subdirectory can hold far more
// than 32,767 entries, and a count that wrapped would print a negative
// number or end the run with the wrong closing message. A count wider than
// its column only widens it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/cluster.h"

namespace tarvix {

struct RunWords {
    // The directory scanned: as typed and completed (the driver's 128-byte
    // buffer), and its start cluster, 0 for the root.
    const char* dir_path = nullptr;
    Cluster dir_start_cluster = 0;

    int32_t listed_count = 0;
    int32_t recoverable_count = 0;
    int16_t clusters_linked = 0;
    uint32_t disk_free_bytes = 0;   // the free space found at the start of the run
    uint32_t bytes_assigned = 0;    // given to the files made since, in whole clusters
    int32_t files_made = 0;         // files rebuilt or made and written in this run
    int32_t free_entries_seen = 0;  // deleted entries met; in manual mode the slot taken
    int16_t entry_pending = 0;      // 2 an entry of this sector was handled, 1 in an earlier sector
    // Clusters the FAT marks free although a chain in use runs into them,
    // ascending: the free-space count found them, and no file takes them.
    std::vector<Cluster> linked_free_clusters;

    // Whether the FAT marks cluster free although a chain in use runs into
    // it. Asked for every free first cluster a listing meets, so the usual
    // answer, none on this volume, costs one test.
    bool linked_free_cluster(Cluster cluster) const {
        return !linked_free_clusters.empty() &&
               std::binary_search(linked_free_clusters.begin(), linked_free_clusters.end(), cluster);
    }
};

}  // namespace tarvix
