// The cluster viewers: a candidate cluster shown sector by sector as a
// hexadecimal dump (-s) or as text (-v), with a pause every screenful (p).
#pragma once

#include <cstdint>

#include "base/cluster.h"
#include "console/prompts.h"

namespace tarvix {

class Fat;

// How the run shows a candidate cluster: as text (-v) or as a dump (-s), the
// dump winning when both are set, and whether it pauses every screenful (p).
struct ViewModes {
    bool view = false;
    bool dump = false;
    bool pause = false;
};

// The text view's place in the text it shows: the display column and the
// lines shown since the last pause. Both run on across the sectors of one
// cluster, which thus reads as one text, and start again with another
// cluster. One view serves a whole run.
class TextView {
  public:
    // One sector of the drive of fat as text: go_on or break_off; with pause
    // it stops every screenful. Failures end the run (exit 3).
    PauseAnswer show_sector(const Fat& fat, uint32_t sector, Cluster cluster, bool pause);

    uint16_t column() const { return column_; }
    uint16_t lines() const { return lines_; }

  private:
    void begin_line();

    uint16_t column_ = 0;
    uint16_t lines_ = 0;
    Cluster cluster_ = 0;
};

// Every sector of cluster (of the drive of fat) through the viewer of the mode, the text view
// being text: go_on, or break_off when the user ended a pause with Ctrl-C.
PauseAnswer show_cluster(const Fat& fat, Cluster cluster, TextView& text, ViewModes modes);

// One sector of the drive of fat as 16-byte dump lines: go_on or break_off. Failures end the run
// (exit 1).
PauseAnswer dump_sector(const Fat& fat, uint32_t sector, Cluster cluster, bool pause);

}  // namespace tarvix
