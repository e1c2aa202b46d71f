// The cluster viewers: a candidate cluster shown sector by sector as a
// hexadecimal dump (-s) or as text (-v), with a pause every screenful (p).
#pragma once

#include <cstdint>

#include "base/cluster.h"

namespace tarvix {

// Every sector of cluster through the viewer of the mode: 0, or -1 when the
// user ended a pause with Ctrl-C.
int16_t show_cluster(Cluster cluster);

// One sector as 16-byte dump lines: 0 or -1. Failures end the run (exit 1).
int16_t dump_sector(uint32_t sector, Cluster cluster);

// One sector as text, the column and line counts running on across the
// sectors of one cluster: 0 or -1. Failures end the run (exit 3).
int16_t view_sector_text(uint32_t sector, Cluster cluster);

}  // namespace tarvix
