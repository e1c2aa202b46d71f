// The sector dump of dump mode (-s): each logical sector of a candidate
// cluster as 16-byte lines of hexadecimal bytes followed by the same bytes as
// characters, with Shift-JIS double-byte characters kept whole.
#include <cstdint>
#include <new>
#include <vector>

#include "base/cp932.h"
#include "base/exit.h"
#include "console/messages.h"
#include "console/print.h"
#include "console/prompts.h"
#include "dos/disk.h"
#include "fat/fat_window.h"
#include "view/viewer.h"

namespace tarvix {

namespace {

constexpr unsigned kLineBytes = 16;
constexpr uint16_t kLinesPerScreen = 20;

// The dump shows 0xA0 among the half-width katakana; the text view does not.
bool dump_prints_as_is(uint8_t b) {
    return cp932::is_print_ascii(b) || (b >= 0xA0 && b <= 0xDF);
}

}  // namespace

PauseAnswer show_cluster(const Fat& fat, Cluster cluster, TextView& text, ViewModes modes) {
    const uint32_t sectors = static_cast<uint32_t>(fat.drive().cluster_mask) + 1;
    for (uint32_t i = 0; i < sectors; ++i) {
        // Between two sectors of one cluster, never before the first or
        // after the last.
        if (i > 0 && modes.pause && pause_screen(cluster, fat.kind()) == PauseAnswer::break_off)
            return PauseAnswer::break_off;
        const uint32_t sector = cluster_to_sector(fat.drive(), cluster) + i;
        PauseAnswer result = PauseAnswer::go_on;
        if (modes.dump) {
            result = dump_sector(fat, sector, cluster, modes.pause);
        } else if (modes.view) {
            result = text.show_sector(fat, sector, cluster, modes.pause);
        }
        if (result == PauseAnswer::break_off)
            return PauseAnswer::break_off;
    }
    return PauseAnswer::go_on;
}

PauseAnswer dump_sector(const Fat& fat, uint32_t sector, Cluster cluster, bool pause) {
    const DriveParams& dp = fat.drive();

    // Six digits suit a 16-bit FAT drive of 512-byte sectors, whose sector
    // numbers pass 0xFFFF; other drives show the low 16 bits.
    err_char('\n');
    if (fat.kind() == FatKind::fat32) {
        // A FAT32 volume's sector numbers take all 32 bits.
        if (english_texts())
            out_printf("      ---------  Sector (%08lx)  --------\n", static_cast<unsigned long>(sector));
        else
            out_printf("      ---------  セクタ番号 (%08lx)  --------\n", static_cast<unsigned long>(sector));
    } else if (fat.kind() == FatKind::fat16 && dp.bytes_per_sector <= 512) {
        if (english_texts())
            out_printf("      ---------  Sector (%06lx)  --------\n", static_cast<unsigned long>(sector));
        else
            out_printf("      ---------  セクタ番号 (%06lx)  --------\n", static_cast<unsigned long>(sector));
    } else {
        if (english_texts())
            out_printf("      ---------  Sector (%04x)  --------\n", static_cast<unsigned>(sector & 0xFFFF));
        else
            out_printf("      ---------  セクタ番号 (%04x)  --------\n",
                       static_cast<unsigned>(sector & 0xFFFF));
    }
    err_char('\n');

    const unsigned size = dp.bytes_per_sector;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        fail(Msg::no_memory_for_sector, Exit::failed);
    }
    if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), sector, 1) != 0)
        fail(Msg::sector_unreadable, Exit::failed);

    uint16_t lines = 0;
    // The line before ended with a double-byte character whose trail byte
    // opens this line.
    bool carry = false;
    for (unsigned p = 0; p + kLineBytes <= size; p += kLineBytes) {
        out_printf("%04x ", p);
        for (unsigned i = 0; i < kLineBytes; ++i) {
            if (i == 8)
                out_char(' ');
            out_printf(" %02X", static_cast<unsigned>(buffer[p + i]));
        }
        out_printf("    ");

        unsigned used = 0;
        while (used < kLineBytes) {
            const unsigned at = p + used;
            const uint8_t b = buffer[at];
            // A pair never reaches past the sector: its last byte has no
            // successor here, whatever the next sector begins with.
            const uint8_t n = at + 1 < size ? buffer[at + 1] : 0;
            if (carry) {
                out_char('.');
                carry = false;
                used += 1;
            } else if (dump_prints_as_is(b)) {
                out_char(b);
                used += 1;
            } else if (cp932::is_lead(b) && cp932::is_trail(n)) {
                out_char(b);
                out_char(n);
                used += 2;
                // A pair begun at the sixteenth position takes the first
                // byte of the next line with it.
                if (used > kLineBytes)
                    carry = true;
            } else {
                out_char('.');
                used += 1;
            }
        }
        out_char('\n');

        ++lines;
        if (pause && lines == kLinesPerScreen) {
            if (pause_screen(cluster, fat.kind()) == PauseAnswer::break_off)
                return PauseAnswer::break_off;
            lines = 0;
        }
    }
    out_char('\n');
    return PauseAnswer::go_on;
}

}  // namespace tarvix
