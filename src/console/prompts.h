// The keyboard dialogues shared by the scan, the collection and the viewers.
// Keys are read one at a time without echo; each dialogue decides itself what
// a key means, Ctrl-C (code 3) included.
#pragma once

#include <cstdint>

#include "base/cluster.h"
#include "base/fat_codec.h"

namespace tarvix {

// Reads and discards keys while one is waiting.
void drain_keys();

// Message 24 (or 29 while shrink_prompt is set): 0 yes, 1 no, -1 ESC.
// Ctrl-C ends the run with message 27 and exit code 2.
int16_t ask_yes_no_esc();

// Message 33 and up to five typed characters: the count, 0 for an empty entry.
int32_t ask_cluster_count();

// The pause line of the viewers: 0 to go on, -1 after Ctrl-C (message 27
// printed).
int16_t pause_screen(Cluster cluster, FatKind kind);

}  // namespace tarvix
