// The steps of the driver that a run bringing many files back shares with the
// one-file scan: the drive made ready, and the check just before a file's
// writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cluster.h"
#include "fat/chain.h"
#include "recover/file_writer.h"
#include "recover/scan.h"

namespace tarvix {

inline constexpr size_t kPathBuffer = 128;

// The target of the run, read from the command line and checked against the
// drive: the directory to scan and the name part of the target.
struct PreparedDrive {
    char directory[kPathBuffer] = {};  // the directory as typed and completed; dir_path points here
    char canonical_path[kPathBuffer] = {};
    const char* name_part = nullptr;  // the file-name part of the target, in the target itself
};

// The drive made ready for the scan: the target resolved and the directory
// found, the drive's parameters read, what the writes go to claimed through
// writer when the run may write, the directory (scan's words) and the cluster
// bitmap (scan's collection). False when the run cannot go on, its message
// printed.
bool prepare_drive(char* target, PreparedDrive& drive, Scan& scan, FileWriter& writer);

// Ends the run (exit code 4, one line naming the sector) when a sector of
// drive that the file's writes would overwrite (the FAT windows of the chain
// marked in bitmap, then directory sector dir_sector) has changed on the disk
// since the run read it. canonical_path names the directory whose start
// cluster is dir_start_cluster.
void refuse_if_changed_since_read(const ScanDrive& drive, const char* canonical_path,
                                  Cluster dir_start_cluster, uint32_t dir_sector,
                                  const ClusterBitmap& bitmap);

}  // namespace tarvix
