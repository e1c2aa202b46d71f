// Reads a directory sector by sector: the root directory's fixed run of
// sectors, or a subdirectory's cluster chain followed through the FAT.
#pragma once

#include <cstdint>
#include <vector>

#include "base/cluster.h"

namespace tarvix {

// The next sector of the directory whose start cluster is directory (0 for
// the root); sets dir_more. Ends the run on failure. Every call returns the
// same buffer, which the next call overwrites.
std::vector<uint8_t>& read_dir_sector(Cluster directory);

// Writes buffer back to the sector the last read returned: 0, or -1.
int16_t write_dir_sector(const std::vector<uint8_t>& buffer, Cluster directory);

}  // namespace tarvix
