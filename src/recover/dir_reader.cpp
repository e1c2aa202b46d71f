#include "recover/dir_reader.h"

#include <cstddef>
#include <new>

#include "base/exit.h"
#include "base/run_state.h"
#include "dos/disk.h"
#include "fat/fat_window.h"

namespace tarvix {

namespace {

std::vector<uint8_t> take_buffer(std::size_t bytes) {
    try {
        return std::vector<uint8_t>(bytes, 0);
    } catch (const std::bad_alloc&) {
        fail(Msg::no_memory_for_directory, Exit::aborted);
    }
}

// A damaged FAT can link a directory's chain back to a cluster already read,
// and the chain would then never reach its end mark. Every cluster begun is
// remembered, and one met a second time ends the run as a broken chain does.
void begin_subdir_cluster(Cluster cluster) {
    const std::size_t byte = cluster >> 3;
    const auto bit = static_cast<uint8_t>(1u << (cluster & 7));
    if (byte >= rs.subdir_seen.size())
        return;
    if ((rs.subdir_seen[byte] & bit) != 0)
        fail(Msg::invalid_cluster, Exit::failed);
    rs.subdir_seen[byte] = static_cast<uint8_t>(rs.subdir_seen[byte] | bit);
}

}  // namespace

std::vector<uint8_t>& read_dir_sector(Cluster directory) {
    const DriveParams& dp = *rs.drive_params;
    // A manual-mode start cluster past the drive ends the run before any
    // directory sector is read.
    if (dp.max_cluster < rs.start_cluster)
        fail(Msg::invalid_cluster, Exit::manual_start);

    // The first call of the run. A 12-bit FAT is small enough to be held whole
    // for the rest of the run, so it is loaded here once.
    if (!rs.dir_more) {
        rs.fat->load_whole();
        rs.root_sector = dp.first_root_sector;
        rs.subdir_cluster = directory;
        rs.entries_per_sector = static_cast<uint16_t>(dp.bytes_per_sector >> 5);
        if (directory != 0) {
            rs.subdir_seen = take_buffer(static_cast<std::size_t>(dp.max_cluster) / 8 + 1);
        }
    }

    // One buffer serves the whole scan: a sector's entries are done with
    // (and any change written back) before the next sector is read.
    if (rs.dir_sector.size() != dp.bytes_per_sector)
        rs.dir_sector = take_buffer(dp.bytes_per_sector);
    std::vector<uint8_t>& buffer = rs.dir_sector;

    // The FAT sector that holds the current cluster's entry comes into the
    // alternate window before any sector of the cluster is read, so the main
    // window stays where the search and the cluster collection left it, and a
    // FAT sector that cannot be read ends the run before a directory sector it
    // links is searched or listed. The window is kept while the chain stays
    // within its sector, so a listing reads each FAT sector of the chain once.
    // Every write of the FAT drops the kept copy (Fat::flush).
    if (directory != 0)
        rs.fat->hold_directory_link(rs.subdir_cluster);

    // The first call reads first_root_sector itself, each later one the next.
    if (directory == 0)
        rs.root_sector += rs.root_step;
    rs.root_step = 1;

    if (directory == 0) {
        if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), rs.root_sector, 1) != 0)
            fail(Msg::directory_unreadable, Exit::unreadable);
        // The root directory ends where the data area begins.
        rs.dir_more = rs.root_sector + 1 != dp.first_data_sector;
    } else {
        if (rs.subdir_sector_index == 0) {
            rs.subdir_sector = cluster_to_sector(rs.subdir_cluster);
            begin_subdir_cluster(rs.subdir_cluster);
        } else {
            rs.subdir_sector += 1;
        }
        rs.dir_more = true;
        rs.subdir_sector_index = static_cast<uint16_t>(rs.subdir_sector_index + 1);
        // The cluster's last sector is about to be read: its FAT entry tells
        // whether the directory goes on. A link that is no cluster is found out
        // by cluster_to_sector at the next call, after this sector was searched.
        if (rs.subdir_sector_index == dp.cluster_mask + 1) {
            rs.subdir_cluster = rs.fat->directory_link(rs.subdir_cluster);
            rs.dir_more = rs.subdir_cluster < rs.chain_end_min;
            rs.subdir_sector_index = 0;
        }
        if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), rs.subdir_sector, 1) != 0)
            fail(Msg::directory_unreadable, Exit::unreadable);
    }

    return buffer;
}

int16_t write_dir_sector(const std::vector<uint8_t>& buffer, Cluster directory) {
    const DriveParams& dp = *rs.drive_params;
    const uint32_t sector = directory == 0 ? rs.root_sector : rs.subdir_sector;
    // The buffer is always the one the last read returned; a shorter one would
    // make the transfer read past its end.
    if (buffer.size() < dp.bytes_per_sector)
        return -1;
    auto* data = const_cast<uint8_t*>(buffer.data());
    return absolute_disk_io(kAbsWrite, dp.drive_index, data, sector, 1) != 0 ? -1 : 0;
}

}  // namespace tarvix
