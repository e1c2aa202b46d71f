#include "recover/dir_reader.h"

#include <cstddef>
#include <new>

#include "base/exit.h"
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

}  // namespace

// A damaged FAT can link a directory's chain back to a cluster already read,
// and the chain would then never reach its end mark. Every cluster begun is
// remembered, and one met a second time ends the run as a broken chain does.
void DirCursor::begin_subdir_cluster(Cluster cluster) {
    const std::size_t byte = cluster >> 3;
    const auto bit = static_cast<uint8_t>(1u << (cluster & 7));
    if (byte >= subdir_seen_.size())
        return;
    if ((subdir_seen_[byte] & bit) != 0)
        fail(Msg::invalid_cluster, Exit::failed);
    subdir_seen_[byte] = static_cast<uint8_t>(subdir_seen_[byte] | bit);
}

bool DirCursor::fixed_root(Cluster directory) const {
    return directory == 0 && !drive_.params().fat32;
}

uint32_t DirCursor::sector(Cluster directory) const {
    return fixed_root(directory) ? root_sector_ : subdir_sector_;
}

std::vector<uint8_t>& DirCursor::read(Cluster directory) {
    const DriveParams& dp = drive_.params();
    Fat& fat = drive_.fat();
    // A FAT32 root is a chain like any subdirectory's, from the boot sector's
    // root cluster.
    const bool root = fixed_root(directory);
    // A manual-mode start cluster past the drive ends the run before any
    // directory sector is read.
    if (dp.max_cluster < start_cluster_)
        fail(Msg::invalid_cluster, Exit::manual_start);

    // The first call of the run. A 12-bit FAT is small enough to be held whole
    // for the rest of the run, so it is loaded here once.
    if (!more_) {
        fat.load_whole();
        root_sector_ = dp.first_root_sector;
        subdir_cluster_ = directory != 0 ? directory : dp.root_cluster;
        entries_per_sector_ = static_cast<uint16_t>(dp.bytes_per_sector >> 5);
        if (!root) {
            subdir_seen_ = take_buffer(static_cast<std::size_t>(dp.max_cluster) / 8 + 1);
        }
    }

    // One buffer serves the whole scan: a sector's entries are done with
    // (and any change written back) before the next sector is read.
    if (buffer_.size() != dp.bytes_per_sector)
        buffer_ = take_buffer(dp.bytes_per_sector);
    std::vector<uint8_t>& buffer = buffer_;

    // The FAT sector that holds the current cluster's entry comes into the
    // alternate window before any sector of the cluster is read, so the main
    // window stays where the search and the cluster collection left it, and a
    // FAT sector that cannot be read ends the run before a directory sector it
    // links is searched or listed. The window is kept while the chain stays
    // within its sector, so a listing reads each FAT sector of the chain once.
    // Every write of the FAT drops the kept copy (Fat::flush).
    if (!root)
        fat.hold_directory_link(subdir_cluster_);

    // The first call reads first_root_sector itself, each later one the next.
    if (root)
        root_sector_ += root_step_;
    root_step_ = 1;

    if (root) {
        if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), root_sector_, 1) != 0)
            fail(Msg::directory_unreadable, Exit::unreadable);
        // The root directory ends where the data area begins.
        more_ = root_sector_ + 1 != dp.first_data_sector;
    } else {
        if (subdir_sector_index_ == 0) {
            subdir_sector_ = cluster_to_sector(dp, subdir_cluster_);
            begin_subdir_cluster(subdir_cluster_);
        } else {
            subdir_sector_ += 1;
        }
        more_ = true;
        subdir_sector_index_ = static_cast<uint16_t>(subdir_sector_index_ + 1);
        // The cluster's last sector is about to be read: its FAT entry tells
        // whether the directory goes on. A link that is no cluster is found out
        // by cluster_to_sector at the next call, after this sector was searched.
        if (subdir_sector_index_ == dp.cluster_mask + 1) {
            subdir_cluster_ = fat.directory_link(subdir_cluster_);
            more_ = subdir_cluster_ < fat_chain_end(fat.kind());
            subdir_sector_index_ = 0;
        }
        if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), subdir_sector_, 1) != 0)
            fail(Msg::directory_unreadable, Exit::unreadable);
    }

    return buffer;
}

int16_t write_dir_sector(const DriveParams& dp, const std::vector<uint8_t>& buffer, uint32_t sector) {
    // The buffer is always one the reader returned; a shorter one would make
    // the transfer read past its end.
    if (buffer.size() < dp.bytes_per_sector)
        return -1;
    auto* data = const_cast<uint8_t*>(buffer.data());
    return absolute_disk_io(kAbsWrite, dp.drive_index, data, sector, 1) != 0 ? -1 : 0;
}

int16_t DirCursor::write(const std::vector<uint8_t>& buffer, Cluster directory) const {
    return write_dir_sector(drive_.params(), buffer, sector(directory));
}

}  // namespace tarvix
