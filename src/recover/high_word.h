// Deleted entries whose first cluster lost its high word. Some systems clear
// the high word (0x14) of a FAT32 entry when they delete it; on a volume of
// more than 65,536 clusters the low word alone then names one cluster in
// every 65,536, and any of them that is free may be where the file began.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/cluster.h"
#include "base/drive_params.h"
#include "base/fat_codec.h"
#include "fat/scan_drive.h"
#include "view/viewer.h"

namespace tarvix {

struct RunWords;

// Whether entry (deleted, not a directory) is such an entry: on a FAT32
// volume (dp) of more than 65,536 clusters, its high word 0 and its low word
// not.
bool high_word_cleared(const DriveParams& dp, const uint8_t* entry);

// The clusters h << 16 | low word, for every h, that lie within the FAT and
// are free in the drive's FAT, ascending (the stored value itself among them
// when it is free); a cluster a chain in use runs into (words) is not free.
std::vector<Cluster> high_word_candidates(const ScanDrive& drive, const uint8_t* entry,
                                          const RunWords& words);

// The listing's line after the entry's: the candidates, indented as a long
// name is, at most eight of them and then how many more, in the digits of a
// FAT of kind.
void print_candidates_line(const std::vector<Cluster>& candidates, FatKind kind);

// With several candidates, the numbered list and the question which one
// begins the file: the one chosen, or nothing when the file is skipped (ESC).
// Viewing (-v, -s), each candidate's first cluster is shown first, from the
// drive of fat. Ctrl-C ends the run.
std::optional<Cluster> choose_candidate(const Fat& fat, const std::vector<Cluster>& candidates,
                                        ViewModes modes);

}  // namespace tarvix
