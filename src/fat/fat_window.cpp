#include "fat/fat_window.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/exit.h"
#include "disk/volume.h"
#include "dos/disk.h"

namespace tarvix {

namespace {

// The most bytes a main window of a 16- or 32-bit FAT may hold.
constexpr uint32_t kMaxWindowBytes = 0x4000;

// A value that reads as "in use" and "end of chain" with the FAT's width.
constexpr FatValue outside_window(FatKind kind) {
    return kind == FatKind::fat32 ? kFat32EndMark : 0xFFFF;
}

// The highest cluster number a FAT's entries can name: a window never claims
// entries past it, even on a FAT with more sectors than those entries need.
constexpr Cluster last_entry(FatKind kind) {
    return kind == FatKind::fat32 ? kFat32EndMark : 0xFFFF;
}

std::vector<uint8_t> take_buffer(std::size_t bytes) {
    try {
        return std::vector<uint8_t>(bytes, 0);
    } catch (const std::bad_alloc&) {
        fail(Msg::no_memory_for_fat, Exit::aborted);
    }
}

uint32_t entries_per_sector(const DriveParams& dp, FatKind kind) {
    return dp.bytes_per_sector / static_cast<uint32_t>(fat_word_bytes(kind));
}

// The FAT sector (counted from the FAT's first) that holds cluster's entry,
// but never beyond the FAT's last sector: a cluster number past the FAT gets
// the last sector's window. (16- and 32-bit FATs.)
uint32_t fat_sector_of(const DriveParams& dp, FatKind kind, Cluster cluster) {
    return std::min<uint32_t>(cluster / entries_per_sector(dp, kind), dp.sectors_per_fat - 1u);
}

// The sectors and entries of a window for cluster's entry (16- or 32-bit
// FAT), in the copy the drive reads.
FatWindowSpan span_at(const DriveParams& dp, FatKind kind, Cluster cluster, FatWindow::Role role) {
    FatWindowSpan span;
    const uint32_t per_sector = entries_per_sector(dp, kind);
    const uint32_t max_sectors = kMaxWindowBytes / dp.bytes_per_sector;
    const uint32_t k = fat_sector_of(dp, kind, cluster);
    const Cluster window_first = k * per_sector;
    const Cluster limit = last_entry(kind);
    span.first_sector = first_read_fat_sector(dp) + k;
    if (role == FatWindow::Role::alternate) {
        span.sector_count = 1;
    } else {
        // The window stops at the end of the FAT and, on a FAT larger than
        // cluster numbers can reach, at the last entry a cluster can name, so
        // that last always names the window's last entry.
        const uint32_t sectors_to_fat_end = dp.sectors_per_fat - k;
        const uint32_t sectors_to_entry_limit =
            window_first > limit ? 1 : std::max<uint32_t>(1, (limit - window_first + 1) / per_sector);
        span.sector_count =
            static_cast<uint16_t>(std::min({max_sectors, sectors_to_fat_end, sectors_to_entry_limit}));
    }
    span.first = window_first;
    span.last = window_first + per_sector * span.sector_count - 1;
    return span;
}

}  // namespace

void FatWindow::move_to(Cluster cluster) {
    // A window with changes that is dropped unwritten loses links of a chain.
    assert(!dirty_ && "a changed FAT window is moved without being written");
    // The old buffer goes first, so that the new one never has to be found
    // while both are held.
    bytes_ = std::vector<uint8_t>{};
    on_disk_ = std::vector<uint8_t>{};
    const DriveParams& dp = *dp_;
    if (kind_ == FatKind::fat12) {
        // A 12-bit FAT's size comes from the 16-bit field of the boot sector.
        first_sector_ = dp.first_fat_sector;
        sector_count_ = static_cast<uint16_t>(dp.sectors_per_fat);
    } else {
        const FatWindowSpan span = span_at(dp, kind_, cluster, role_);
        first_sector_ = span.first_sector;
        sector_count_ = span.sector_count;
        first_ = span.first;
        last_ = span.last;
    }
    std::vector<uint8_t> buffer = take_buffer(static_cast<std::size_t>(dp.bytes_per_sector) * sector_count_);
    if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), first_sector_, sector_count_) != 0)
        fail(Msg::fat_unreadable, Exit::aborted);
    // A run that may write keeps what it first read of each FAT sector: the
    // clusters it takes were found free in these bytes, perhaps in a window
    // it has left since, and the check before the writes compares the disk
    // with them. Each write of the sector replaces them.
    if (role_ == Role::main && keep_reads_) {
        for (uint16_t i = 0; i < sector_count_; ++i) {
            if (host::kept_read_bytes(dp.drive_index, first_sector_ + i) == nullptr)
                host::keep_read_bytes(dp.drive_index, first_sector_ + i,
                                      buffer.data() + size_t{i} * dp.bytes_per_sector);
        }
    }
    bytes_ = std::move(buffer);
}

// A damaged image can hand the program a cluster number that the window does
// not hold: a chain link past the FAT, a first cluster of a crafted entry. The
// entry is then looked up outside the buffer, so it answers "in use, end of
// chain" and a store leaves the FAT alone instead of touching memory that is
// not the FAT. With 16- and 32-bit entries a cluster below the window's first
// entry or past its last is outside it.
FatValue FatWindow::entry(Cluster cluster) const {
    FatValue value = outside_window(kind_);
    if (kind_ == FatKind::fat12)
        fat_entry_get(kind_, bytes_, cluster, &value);
    else if (cluster >= first_ && cluster <= last_)
        fat_entry_get(kind_, bytes_, cluster - first_, &value);
    return value;
}

void FatWindow::set_entry(Cluster cluster, FatValue value) {
    assert(role_ == Role::main && "only the main FAT window is changed");
    // The entries of 12- and 16-bit FATs hold 16 bits at most; the marks and
    // links written to them are cut to that width, as they always were. A
    // 32-bit entry takes 28 bits and keeps its top 4.
    const FatValue v = kind_ == FatKind::fat32 ? value : static_cast<uint16_t>(value);
    if (!dirty_)
        on_disk_ = bytes_;
    bool stored = false;
    if (kind_ == FatKind::fat12)
        stored = fat12_entry_or(bytes_, cluster, static_cast<uint16_t>(v));
    else if (cluster >= first_ && cluster <= last_)
        stored = fat_entry_put(kind_, bytes_, cluster - first_, v);
    dirty_ = dirty_ || stored;
}

std::vector<FatWindowSpan> FatWindow::changed_runs(uint16_t copy) const {
    std::vector<FatWindowSpan> runs;
    if (!dirty_)
        return runs;
    const DriveParams& dp = *dp_;
    const size_t bps = dp.bytes_per_sector;
    for (uint16_t i = 0; i < sector_count_; ++i) {
        const uint8_t* now = bytes_.data() + i * bps;
        // An entry that straddles two sectors (12-bit entries) changes both;
        // the bytes tell which sectors differ, whatever the entries' width.
        bool write = std::memcmp(now, on_disk_.data() + i * bps, bps) != 0;
        if (!write && copy != 0) {
            // Another copy gets the sector too where it held other bytes than
            // the first when the mount compared them, or was not compared:
            // every copy leaves the write equal to the first.
            const uint8_t* own = nullptr;
            const host::CopyRead seen =
                host::fat_copy_read(dp.drive_index, copy, first_sector_ + i - dp.first_fat_sector, &own);
            write = seen == host::CopyRead::not_read ||
                    (seen == host::CopyRead::own && std::memcmp(now, own, bps) != 0);
        }
        if (!write)
            continue;
        if (!runs.empty() && runs.back().first_sector + runs.back().sector_count == first_sector_ + i)
            ++runs.back().sector_count;
        else
            runs.push_back(FatWindowSpan{first_sector_ + i, 1, 0, 0});
    }
    return runs;
}

void FatWindow::write_every_copy() {
    assert(role_ == Role::main && "only the main FAT window is written");
    const DriveParams& dp = *dp_;
    const uint16_t copies = fat_copies_written(dp);
    for (uint16_t copy = 0; copy < copies; ++copy) {
        for (const FatWindowSpan& run : changed_runs(copy)) {
            // The same place in each copy, sectors_per_fat sectors further
            // on; with mirroring off the window lies in the active copy, the
            // one written.
            const uint32_t sector = run.first_sector + uint32_t{copy} * dp.sectors_per_fat;
            uint8_t* from = bytes_.data() + size_t{run.first_sector - first_sector_} * dp.bytes_per_sector;
            if (absolute_disk_io(kAbsWrite, dp.drive_index, from, sector, run.sector_count) != 0)
                fail(Msg::fat_write_error, Exit::failed);
        }
    }
    dirty_ = false;
    on_disk_ = std::vector<uint8_t>{};
}

void FatWindow::release() {
    assert(!dirty_ && "a changed FAT window is dropped without being written");
    bytes_ = std::vector<uint8_t>{};
    on_disk_ = std::vector<uint8_t>{};
}

uint16_t fat_copies_written(uint16_t fat_count) {
    return fat_count == 0 ? 1 : fat_count;
}

uint16_t fat_copies_written(const DriveParams& dp) {
    return dp.mirroring_off ? 1 : fat_copies_written(dp.fat_count);
}

Fat::Fat(FatKind kind, const DriveParams& dp)
    : kind_(kind),
      dp_(&dp),
      main_(FatWindow::Role::main, kind, dp),
      alternate_(FatWindow::Role::alternate, kind, dp) {}

void Fat::load_whole() {
    if (kind_ == FatKind::fat12)
        main_.move_to(0);
}

FatValue Fat::walk_entry(Cluster cluster) {
    walk_to(cluster);
    return main_.entry(cluster);
}

void Fat::walk_to(Cluster cluster) {
    if (kind_ != FatKind::fat12 && !main_.holds(cluster))
        position(cluster);
}

FatValue Fat::entry_at(Cluster cluster) {
    start_at(cluster);
    return main_.entry(cluster);
}

void Fat::start_at(Cluster cluster) {
    if (kind_ != FatKind::fat12)
        position(cluster);
}

void Fat::position(Cluster cluster) {
    if (main_.loaded() && !main_.dirty() &&
        main_.first_sector() == first_read_fat_sector(*dp_) + fat_sector_of(*dp_, kind_, cluster)) {
        return;
    }
    main_.move_to(cluster);
}

void Fat::hold_directory_link(Cluster cluster) {
    if (kind_ != FatKind::fat12 && !alternate_.contains(cluster))
        alternate_.move_to(cluster);
}

FatValue Fat::directory_link(Cluster cluster) {
    if (kind_ == FatKind::fat12)
        return main_.entry(cluster);
    hold_directory_link(cluster);
    return alternate_.entry(cluster);
}

void Fat::set(Cluster cluster, FatValue value) {
    if (kind_ != FatKind::fat12 && !main_.holds_inside(cluster)) {
        flush();
        position(cluster);
    }
    main_.set_entry(cluster, value);
}

void Fat::flush() {
    // A window that was never loaded holds nothing to write.
    if (!main_.loaded())
        return;
    // The directory reader keeps the alternate window between calls; once the
    // FAT changes on the disk that copy may be out of date (a damaged FAT can
    // mark a directory's own cluster free, and a rebuilt file take it), so it
    // is dropped and read again at its next look-up.
    alternate_.release();
    main_.write_every_copy();
}

std::vector<FatWindowSpan> Fat::windows_written_for(const std::vector<Cluster>& ascending) const {
    std::vector<FatWindowSpan> written;
    std::optional<FatWindowSpan> held;
    if (main_.loaded())
        held = main_.span();
    if (kind_ != FatKind::fat12) {
        // Every cluster is one that set is asked for: once as the link before
        // the next, the last at the end.
        for (const Cluster c : ascending) {
            if (held && held->holds_inside(c))
                continue;
            if (held)
                written.push_back(*held);
            held = span_at(*dp_, kind_, c, FatWindow::Role::main);
        }
    }
    if (held)
        written.push_back(*held);
    return written;
}

std::optional<StaleSector> Fat::first_stale_sector(const std::vector<FatWindowSpan>& windows) const {
    const DriveParams& dp = *dp_;
    const size_t bps = dp.bytes_per_sector;
    const uint16_t copies = fat_copies_written(dp);
    std::vector<uint8_t> first_copy;
    std::vector<uint8_t> now;
    for (const FatWindowSpan& w : windows) {
        const size_t bytes = bps * w.sector_count;
        first_copy.resize(bytes);
        now.resize(bytes);
        for (uint16_t copy = 0; copy < copies; ++copy) {
            const uint32_t at = w.first_sector + uint32_t{copy} * dp.sectors_per_fat;
            uint8_t* into = copy == 0 ? first_copy.data() : now.data();
            if (const host::SectorResult r =
                    host::read_sectors_fresh(dp.drive_index, at, w.sector_count, into);
                !r.ok()) {
                return StaleSector{r.sector, r.error};
            }
            for (uint16_t i = 0; i < w.sector_count; ++i) {
                const uint32_t sector = w.first_sector + i;  // in the first copy
                // What the first copy held when the run first read it (kept
                // at each load of the main window); a sector the run never
                // read is read when the chain writer loads its window, and
                // written back as it is then.
                const uint8_t* first_read = host::kept_read_bytes(dp.drive_index, sector);
                if (first_read == nullptr)
                    first_read = first_copy.data() + i * bps;
                const uint8_t* expected = first_read;
                if (copy != 0) {
                    const uint8_t* own = nullptr;
                    const host::CopyRead seen =
                        host::fat_copy_read(dp.drive_index, copy, sector - dp.first_fat_sector, &own);
                    if (seen == host::CopyRead::not_read)
                        continue;
                    if (seen == host::CopyRead::own)
                        expected = own;
                }
                if (std::memcmp(into + i * bps, expected, bps) != 0)
                    return StaleSector{at + i, 0};
            }
        }
    }
    return std::nullopt;
}

}  // namespace tarvix
