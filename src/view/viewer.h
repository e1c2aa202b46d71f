// The cluster viewers: a candidate cluster shown sector by sector as a
// hexadecimal dump (-s) or as text (-v), with a pause every screenful (p).
#pragma once

#include <cstdint>

#include "base/cluster.h"
#include "console/prompts.h"

namespace tarvix {

// Every sector of cluster through the viewer of the mode: go_on, or
// break_off when the user ended a pause with Ctrl-C.
PauseAnswer show_cluster(Cluster cluster);

// One sector as 16-byte dump lines: go_on or break_off. Failures end the run
// (exit 1).
PauseAnswer dump_sector(uint32_t sector, Cluster cluster);

// One sector as text, the column and line counts running on across the
// sectors of one cluster: go_on or break_off. Failures end the run (exit 3).
PauseAnswer view_sector_text(uint32_t sector, Cluster cluster);

}  // namespace tarvix
