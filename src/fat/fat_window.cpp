#include "fat/fat_window.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "base/bytes.h"
#include "dos/disk.h"
#include "base/exit.h"
#include "base/run_state.h"

namespace tarvix {

namespace {

// The most bytes a main window of a 16-bit FAT may hold.
constexpr uint32_t kMaxWindowBytes = 0x4000;

// A value that reads as "in use" and "end of chain" with either FAT width.
constexpr uint16_t kOutsideWindow = 0xFFFF;

// A 12-bit FAT packs two entries into every three bytes; entry n starts at byte
// n + n / 2 and spans two bytes, which neighbouring entries share:
//
//   byte:    | n+n/2 (n even)  | next            | next but one    |
//   bits:    | 7 ........... 0 | 7 ... 4 | 3 . 0 | 7 ........... 0 |
//   entry n: | bits 7..0       |         | 11..8 |                 |
//   entry n+1:                 | 3..0    |       | bits 11..4      |
//
// So the little-endian word at n + n / 2 holds an even entry in its low 12 bits
// and an odd entry in its high 12 bits. Both functions return false, leaving
// the FAT alone, when the word does not lie wholly inside the buffer.
bool fat12_entry(const std::vector<uint8_t>& fat, uint16_t cluster, uint16_t* value) {
    const std::size_t offset = static_cast<std::size_t>(cluster) + cluster / 2;
    if (offset + 1 >= fat.size())
        return false;
    const uint16_t word = load_le16(&fat[offset]);
    *value = (cluster & 1) != 0 ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0x0FFF);
    return true;
}

// ORs value into the entry: the old 12 bits are not cleared, so the entry must
// be free (0) before. The other entry's nibble in the word stays as it was as
// long as value fits in 12 bits.
bool fat12_or_entry(std::vector<uint8_t>& fat, uint16_t cluster, uint16_t value) {
    const std::size_t offset = static_cast<std::size_t>(cluster) + cluster / 2;
    if (offset + 1 >= fat.size())
        return false;
    const uint16_t word = load_le16(&fat[offset]);
    const uint16_t bits = (cluster & 1) != 0 ? static_cast<uint16_t>(value << 4) : value;
    store_le16(&fat[offset], static_cast<uint16_t>(word | bits));
    return true;
}

// Byte offset of cluster's 16-bit entry in a window whose first entry is
// first's. The difference is taken in 16 bits, as the window bookkeeping is, so
// a cluster below the window lands far beyond its end.
std::size_t fat16_offset(uint16_t cluster, uint16_t first) {
    return 2 * static_cast<std::size_t>(uint16_t(cluster - first));
}

std::vector<uint8_t> take_buffer(std::size_t bytes) {
    try {
        return std::vector<uint8_t>(bytes, 0);
    } catch (const std::bad_alloc&) {
        fail(3, 2);
    }
}

}  // namespace

std::vector<uint8_t> load_fat_window(uint16_t cluster) {
    const DriveParams& dp = *rs.drive_params;
    uint32_t first_sector = 0;
    uint16_t count = 0;
    if (rs.fat16 == 0) {
        rs.fat_window_sector = dp.first_fat_sector;
        rs.fat_window_sectors = dp.sectors_per_fat;
        first_sector = rs.fat_window_sector;
        count = rs.fat_window_sectors;
    } else {
        const uint32_t entries_per_sector = dp.bytes_per_sector / 2u;
        const uint32_t max_sectors = kMaxWindowBytes / dp.bytes_per_sector;
        // The FAT sector that holds the entry, but never beyond the FAT's last
        // sector: a cluster number past the FAT gets the last sector's window.
        const uint32_t k = std::min<uint32_t>(cluster / entries_per_sector, dp.sectors_per_fat - 1u);
        const uint16_t window_first = static_cast<uint16_t>(k * entries_per_sector);
        first_sector = dp.first_fat_sector + k;
        if (rs.alt_fat_select != 0) {
            rs.alt_window_first = window_first;
            count = 1;
        } else {
            // The window stops at the end of the FAT and, on a FAT larger than
            // cluster numbers can reach, at entry 0xFFFF, so that
            // fat_window_last always names the window's last entry.
            const uint32_t sectors_to_fat_end = dp.sectors_per_fat - k;
            const uint32_t sectors_to_entry_limit =
                std::max<uint32_t>(1, (0x10000u - window_first) / entries_per_sector);
            count =
                static_cast<uint16_t>(std::min({max_sectors, sectors_to_fat_end, sectors_to_entry_limit}));
            rs.fat_window_sectors = count;
            rs.fat_window_sector = first_sector;
            rs.fat_window_first = window_first;
            rs.fat_window_last =
                static_cast<uint16_t>(window_first + (uint32_t{dp.bytes_per_sector} * count) / 2 - 1);
        }
    }
    std::vector<uint8_t> buffer = take_buffer(static_cast<std::size_t>(dp.bytes_per_sector) * count);
    if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), first_sector, count) != 0)
        fail(4, 2);
    return buffer;
}

// A damaged image can hand the program a cluster number that the window does
// not hold: a chain link past the FAT, a first cluster of a crafted entry. The
// entry is then looked up outside the buffer, so fat_get answers "in use, end
// of chain" and fat_set leaves the FAT alone instead of touching memory that is
// not the FAT.
uint16_t fat_get(uint16_t cluster) {
    uint16_t value = kOutsideWindow;
    if (rs.fat16 == 0) {
        fat12_entry(rs.fat_window, cluster, &value);
        return value;
    }
    const bool alternate = rs.alt_fat_select != 0;
    const std::vector<uint8_t>& window = alternate ? rs.alt_fat_window : rs.fat_window;
    const std::size_t offset = fat16_offset(cluster, alternate ? rs.alt_window_first : rs.fat_window_first);
    if (offset + 1 < window.size())
        value = load_le16(&window[offset]);
    return value;
}

void fat_set(uint16_t value, uint16_t cluster) {
    if (rs.fat16 == 0) {
        fat12_or_entry(rs.fat_window, cluster, value);
        return;
    }
    const std::size_t offset = fat16_offset(cluster, rs.fat_window_first);
    if (offset + 1 < rs.fat_window.size())
        store_le16(&rs.fat_window[offset], value);
}

void write_fat_window() {
    // A window that was never loaded holds nothing to write.
    if (rs.fat_window.empty())
        return;
    const DriveParams& dp = *rs.drive_params;
    // The directory reader keeps its one-sector copy of the FAT between calls;
    // once the FAT changes on the disk that copy may be out of date (a damaged
    // FAT can mark a directory's own cluster free, and a rebuilt file take it),
    // so it is dropped and read again at its next look-up.
    rs.alt_fat_window = std::vector<uint8_t>{};
    uint8_t* data = rs.fat_window.data();
    if (absolute_disk_io(kAbsWrite, dp.drive_index, data, rs.fat_window_sector, rs.fat_window_sectors) != 0) {
        fail(11, 1);
    }
    // The second copy is kept equal to the first, as DOS keeps it, when the
    // drive has exactly two; with one copy or more than two only the first is
    // written.
    if (dp.fat_count == 2) {
        const uint32_t mirror = rs.fat_window_sector + dp.sectors_per_fat;
        if (absolute_disk_io(kAbsWrite, dp.drive_index, data, mirror, rs.fat_window_sectors) != 0)
            fail(11, 1);
    }
}

void position_fat_window(uint16_t cluster) {
    // The old buffer goes first, so that the new one never has to be found
    // while both are held.
    rs.fat_window = std::vector<uint8_t>{};
    rs.fat_window = load_fat_window(cluster);
}

}  // namespace tarvix
