// The recovery driver: one scan of one directory from start to end.
#pragma once

#include <cstdint>

#include "base/run_options.h"
#include "fat/chain.h"
#include "recover/file_writer.h"

namespace tarvix {

// Runs the scan of the target for what options ask. Every successful end
// leaves through the exit with code 0; the driver returns only after a
// failure it has reported, with -1 (exit code 255). Each file chosen goes to
// writer; without one, back into the volume in place.
int16_t recover_directory(char* target, const RunOptions& options, FileWriter& writer);
int16_t recover_directory(char* target, const RunOptions& options);

// A step of the preparation, once the drive's parameters are read: a cluster
// bitmap of the drive dp, all clear (message 46 and exit code 1 when there is
// no memory for it).
ClusterBitmap allocate_cluster_bitmap(const DriveParams& dp);

}  // namespace tarvix
