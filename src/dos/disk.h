// Drive geometry and absolute sector transfers (INT 21h 32h, INT 25h/26h).
#pragma once

#include <cstdint>
#include <optional>

#include "base/cluster.h"
#include "base/drive_params.h"

namespace tarvix {

inline constexpr int kAbsRead = 0x25;
inline constexpr int kAbsWrite = 0x26;

// The geometry of DOS drive number drive (1 = A:), or none when the drive is
// unknown.
std::optional<DriveParams> read_drive_params(uint8_t drive);

// Transfers count sectors from first_sector of drive_index (0 = A:).
// interrupt is kAbsRead or kAbsWrite. 0 on success, 1 on failure, after one
// line on standard error naming the sector, what it holds and the reason.
int absolute_disk_io(int interrupt, uint16_t drive_index, uint8_t* buffer, uint32_t first_sector,
                     uint16_t count);

// A file's chain of clusters clusters and its entry are on the disk: on a
// FAT32 volume the FSInfo sector's free count follows. A failure is said on
// a line of its own (the file stays whole; fsck.fat corrects the count).
void fsinfo_after_file(uint16_t drive_index, uint32_t clusters);

// First logical sector of a data cluster of the drive dp; a cluster outside
// 2..max_cluster ends the run with message 5 and exit code 1.
uint32_t cluster_to_sector(const DriveParams& dp, Cluster cluster);

// Whether the data cluster of the drive dp is known to hold only zeros
// without reading it: it lies in a hole of a sparse image file. False when
// that cannot be told.
bool cluster_known_zero(const DriveParams& dp, Cluster cluster);

}  // namespace tarvix
