#include "fat/fat_window.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/exit.h"
#include "base/run_state.h"
#include "disk/volume.h"
#include "dos/disk.h"

namespace tarvix {

namespace {

// The most bytes a main window of a 16-bit FAT may hold.
constexpr uint32_t kMaxWindowBytes = 0x4000;

// A value that reads as "in use" and "end of chain" with either FAT width.
constexpr uint16_t kOutsideWindow = 0xFFFF;

FatWindow main_window{FatWindow::Role::main};
FatWindow alternate_window{FatWindow::Role::alternate};
bool alternate_selected = false;

FatKind run_fat_kind() {
    return rs.fat16 != 0 ? FatKind::fat16 : FatKind::fat12;
}

std::vector<uint8_t> take_buffer(std::size_t bytes) {
    try {
        return std::vector<uint8_t>(bytes, 0);
    } catch (const std::bad_alloc&) {
        fail(Msg::no_memory_for_fat, Exit::aborted);
    }
}

}  // namespace

namespace {

// The sectors and entries of a window for cluster's entry (16-bit FAT).
FatWindowSpan span_at(uint16_t cluster, FatWindow::Role role) {
    const DriveParams& dp = *rs.drive_params;
    FatWindowSpan span;
    const uint32_t entries_per_sector = dp.bytes_per_sector / 2u;
    const uint32_t max_sectors = kMaxWindowBytes / dp.bytes_per_sector;
    // The FAT sector that holds the entry, but never beyond the FAT's last
    // sector: a cluster number past the FAT gets the last sector's window.
    const uint32_t k = std::min<uint32_t>(cluster / entries_per_sector, dp.sectors_per_fat - 1u);
    const auto window_first = static_cast<uint16_t>(k * entries_per_sector);
    span.first_sector = dp.first_fat_sector + k;
    if (role == FatWindow::Role::alternate) {
        span.sector_count = 1;
    } else {
        // The window stops at the end of the FAT and, on a FAT larger than
        // cluster numbers can reach, at entry 0xFFFF, so that last always
        // names the window's last entry.
        const uint32_t sectors_to_fat_end = dp.sectors_per_fat - k;
        const uint32_t sectors_to_entry_limit =
            std::max<uint32_t>(1, (0x10000u - window_first) / entries_per_sector);
        span.sector_count =
            static_cast<uint16_t>(std::min({max_sectors, sectors_to_fat_end, sectors_to_entry_limit}));
    }
    span.first = window_first;
    span.last =
        static_cast<uint16_t>(window_first + (uint32_t{dp.bytes_per_sector} * span.sector_count) / 2 - 1);
    return span;
}

}  // namespace

void FatWindow::move_to(uint16_t cluster) {
    // A window with changes that is dropped unwritten loses links of a chain.
    assert(!dirty_ && "a changed FAT window is moved without being written");
    // The old buffer goes first, so that the new one never has to be found
    // while both are held.
    bytes_ = std::vector<uint8_t>{};
    const DriveParams& dp = *rs.drive_params;
    kind_ = run_fat_kind();
    if (kind_ == FatKind::fat12) {
        first_sector_ = dp.first_fat_sector;
        sector_count_ = dp.sectors_per_fat;
    } else {
        const FatWindowSpan span = span_at(cluster, role_);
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
    if (role_ == Role::main && rs.list_mode == 0) {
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
// not the FAT. With 16-bit entries the distance from the window's first entry
// is taken in 16 bits, so a cluster below the window lands far beyond its end.
uint16_t FatWindow::entry(uint16_t cluster) const {
    uint16_t value = kOutsideWindow;
    if (kind_ == FatKind::fat12)
        fat_entry_get(kind_, bytes_, cluster, &value);
    else
        fat_entry_get(kind_, bytes_, static_cast<uint16_t>(cluster - first_), &value);
    return value;
}

void FatWindow::set_entry(uint16_t cluster, uint16_t value) {
    assert(role_ == Role::main && "only the main FAT window is changed");
    const bool stored = kind_ == FatKind::fat12
                            ? fat12_entry_or(bytes_, cluster, value)
                            : fat_entry_put(kind_, bytes_, static_cast<uint16_t>(cluster - first_), value);
    dirty_ = dirty_ || stored;
}

void FatWindow::write_every_copy() {
    assert(role_ == Role::main && "only the main FAT window is written");
    const DriveParams& dp = *rs.drive_params;
    const uint16_t copies = fat_copies_written(dp.fat_count);
    for (uint16_t copy = 0; copy < copies; ++copy) {
        // The same place in each copy, sectors_per_fat sectors further on.
        const uint32_t sector = first_sector_ + uint32_t{copy} * dp.sectors_per_fat;
        if (absolute_disk_io(kAbsWrite, dp.drive_index, bytes_.data(), sector, sector_count_) != 0)
            fail(Msg::fat_write_error, Exit::failed);
    }
    dirty_ = false;
}

void FatWindow::release() {
    assert(!dirty_ && "a changed FAT window is dropped without being written");
    bytes_ = std::vector<uint8_t>{};
}

void FatWindow::discard() {
    kind_ = FatKind::fat12;
    bytes_ = std::vector<uint8_t>{};
    first_sector_ = 0;
    sector_count_ = 0;
    first_ = 0;
    last_ = 0;
    dirty_ = false;
}

const FatWindow& main_fat_window() {
    return main_window;
}

const FatWindow& alt_fat_window() {
    return alternate_window;
}

AltFatWindowSelected::AltFatWindowSelected() : before_(alternate_selected) {
    alternate_selected = true;
}

AltFatWindowSelected::~AltFatWindowSelected() {
    alternate_selected = before_;
}

bool alt_fat_window_selected() {
    return alternate_selected;
}

void load_fat_window(uint16_t cluster) {
    // A 12-bit FAT is always loaded whole, as the main window.
    if (rs.fat16 != 0 && alternate_selected)
        alternate_window.move_to(cluster);
    else
        main_window.move_to(cluster);
}

void load_whole_fat12() {
    if (rs.fat16 == 0)
        main_window.move_to(0);
}

uint16_t fat_get(uint16_t cluster) {
    if (rs.fat16 != 0 && alternate_selected)
        return alternate_window.entry(cluster);
    return main_window.entry(cluster);
}

void fat_set(uint16_t value, uint16_t cluster) {
    main_window.set_entry(cluster, value);
}

uint16_t fat_copies_written(uint16_t fat_count) {
    return fat_count == 0 ? 1 : fat_count;
}

void write_fat_window() {
    // A window that was never loaded holds nothing to write.
    if (!main_window.loaded())
        return;
    // The directory reader keeps the alternate window between calls; once the
    // FAT changes on the disk that copy may be out of date (a damaged FAT can
    // mark a directory's own cluster free, and a rebuilt file take it), so it
    // is dropped and read again at its next look-up.
    alternate_window.release();
    main_window.write_every_copy();
}

void position_fat_window(uint16_t cluster) {
    // The search tests a first cluster, asks, and positions the window at it
    // again; the collection and the chain writer start there too. A window
    // without changes that already begins at the sector of that cluster's
    // entry is exactly what a new read would give (only this window ever
    // writes the FAT), so it stays and the FAT is not read again.
    if (run_fat_kind() == FatKind::fat16 && main_window.loaded() && !main_window.dirty()) {
        const DriveParams& dp = *rs.drive_params;
        const uint32_t k = std::min<uint32_t>(cluster / (dp.bytes_per_sector / 2u), dp.sectors_per_fat - 1u);
        if (main_window.first_sector() == dp.first_fat_sector + k)
            return;
    }
    main_window.move_to(cluster);
}

bool main_window_needs_move(uint16_t cluster) {
    return !main_window.loaded() || cluster >= main_window.last();
}

FatWindowSpan main_window_span_at(uint16_t cluster) {
    if (run_fat_kind() == FatKind::fat12) {
        const DriveParams& dp = *rs.drive_params;
        return FatWindowSpan{dp.first_fat_sector, dp.sectors_per_fat, 0, 0};
    }
    return span_at(cluster, FatWindow::Role::main);
}

std::optional<FatWindowSpan> main_window_span() {
    if (!main_window.loaded())
        return std::nullopt;
    return FatWindowSpan{main_window.first_sector(), main_window.sector_count(), main_window.first(),
                         main_window.last()};
}

std::optional<StaleSector> first_stale_fat_sector(const std::vector<FatWindowSpan>& windows) {
    const DriveParams& dp = *rs.drive_params;
    const size_t bps = dp.bytes_per_sector;
    const uint16_t copies = fat_copies_written(dp.fat_count);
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

void reset_fat_windows() {
    main_window.discard();
    alternate_window.discard();
    alternate_selected = false;
}

}  // namespace tarvix
