// Reads a directory sector by sector: the root directory's fixed run of
// sectors, or a subdirectory's cluster chain followed through the FAT.
#pragma once

#include <cstdint>
#include <vector>

#include "base/cluster.h"
#include "fat/scan_drive.h"

namespace tarvix {

// Writes buffer, a directory sector as the reader returned it, back to the
// sector numbered sector of the drive dp: 0, or -1.
int16_t write_dir_sector(const DriveParams& dp, const std::vector<uint8_t>& buffer, uint32_t sector);

// The reader's place in one directory of the run: the root sector last read,
// or the subdirectory cluster being read and the sector inside it, with the
// clusters of the chain already begun, and the one buffer the sectors are
// read into.
class DirCursor {
  public:
    // A cursor for a run whose manual-mode start cluster (n1 of -m/n1, 0
    // without) is start_cluster: one past the drive is refused at the first
    // read.
    // It reads the directories of drive, whose parameters are taken before
    // the first read.
    explicit DirCursor(const ScanDrive& drive, Cluster start_cluster = 0)
        : drive_(drive), start_cluster_(start_cluster) {}

    // The next sector of the directory whose start cluster is directory (0
    // for the root); sets more. Ends the run on failure. Every call
    // returns the same buffer, which the next call overwrites.
    std::vector<uint8_t>& read(Cluster directory);

    // dir_more: whether another sector follows the one read last; false
    // before the first read, and once the directory ends.
    bool more() const { return more_; }
    // The directory ends with the sector read last: the search met its end
    // mark there, or took the one slot of manual mode.
    void end() { more_ = false; }
    // Entries in one sector (bytes_per_sector / 32), known from the first
    // read on.
    uint16_t entries_per_sector() const { return entries_per_sector_; }

    // Writes buffer back to the sector the last read returned: 0, or -1.
    int16_t write(const std::vector<uint8_t>& buffer, Cluster directory) const;

    // The sector the last read returned (0 before the first read).
    uint32_t sector(Cluster directory) const;

    // The subdirectory cluster being read; once the cluster's last sector is
    // read, the link its FAT entry holds.
    Cluster cluster() const { return subdir_cluster_; }

  private:
    const ScanDrive& drive_;
    Cluster start_cluster_ = 0;
    // The root directory of a FAT12 or FAT16 volume, in its fixed sectors.
    bool fixed_root(Cluster directory) const;
    void begin_subdir_cluster(Cluster cluster);

    bool more_ = false;
    uint16_t entries_per_sector_ = 0;
    uint32_t root_sector_ = 0;
    uint16_t root_step_ = 0;  // 0 until the first root sector is read, then 1
    Cluster subdir_cluster_ = 0;
    uint32_t subdir_sector_ = 0;
    uint16_t subdir_sector_index_ = 0;  // sectors of subdir_cluster_ read, 0 at a new cluster
    std::vector<uint8_t> subdir_seen_;  // clusters of the directory chain already read, one bit each
    std::vector<uint8_t> buffer_;       // the sector last read: one buffer for the whole scan
};

}  // namespace tarvix
