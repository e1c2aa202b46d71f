// The text view of view mode (-v): a sector's bytes as a stream of characters,
// with the display column and the lines shown counted so that long lines break
// at a fixed width and the pause option stops every screenful. The counts run
// on across the sectors of one cluster, which thus reads as one text.
#include <cstdint>
#include <new>
#include <vector>

#include "base/cp932.h"
#include "base/exit.h"
#include "console/print.h"
#include "console/prompts.h"
#include "dos/disk.h"
#include "fat/fat_window.h"
#include "view/viewer.h"

namespace tarvix {

namespace {

constexpr uint16_t kLineWidth = 78;
// A tab past this column would carry the line over the width; it ends the
// line instead.
constexpr uint16_t kLastTabColumn = 70;
constexpr uint16_t kTabWidth = 8;
constexpr uint16_t kLinesPerScreen = 20;

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;

}  // namespace

void TextView::begin_line() {
    column_ = 0;
    ++lines_;
}

PauseAnswer TextView::show_sector(const Fat& fat, uint32_t sector, Cluster cluster, bool pause) {
    // Another cluster is another text; no line break separates them.
    if (cluster != cluster_) {
        lines_ = 0;
        column_ = 0;
        cluster_ = cluster;
    }

    const DriveParams& dp = fat.drive();
    const unsigned size = dp.bytes_per_sector;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        fail(Msg::no_memory_for_sector, Exit::unreadable);
    }
    if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), sector, 1) != 0)
        fail(Msg::sector_unreadable, Exit::unreadable);

    unsigned pos = 0;
    for (;;) {
        // The width and the pause are settled before the end test, so a line
        // or a screenful completed by the sector's last byte is closed before
        // the next sector (or the question about the cluster) follows.
        if (column_ >= kLineWidth) {
            out_char('\n');
            begin_line();
        }
        if (pause && lines_ == kLinesPerScreen) {
            if (pause_screen(cluster, fat.kind()) == PauseAnswer::break_off)
                return PauseAnswer::break_off;
            lines_ = 0;
        }
        if (pos >= size)
            return PauseAnswer::go_on;

        const uint8_t b = buffer[pos];
        // A double-byte character is never joined across two sectors.
        const bool has_next = pos + 1 < size;
        const uint8_t next = has_next ? buffer[pos + 1] : 0;
        if (cp932::is_lead(b) && has_next && cp932::is_trail(next)) {
            out_char(b);
            out_char(next);
            column_ = static_cast<uint16_t>(column_ + 2);
            pos += 2;
            continue;
        }
        if (cp932::is_print_ascii(b) || cp932::is_kana(b)) {
            out_char(b);
            ++column_;
        } else if (b == kCr) {
            if (has_next && next == kLf) {
                out_char(kCr);
                out_char(kLf);
                begin_line();
                pos += 2;
                continue;
            }
            // A CR without its LF is dropped and leaves the column alone.
        } else if (b == kTab) {
            if (column_ > kLastTabColumn) {
                out_char('\n');
                begin_line();
            } else {
                // The console's own tab stops may differ; the count always
                // takes a tab as eight columns.
                out_char(kTab);
                column_ = static_cast<uint16_t>(column_ + kTabWidth);
            }
        } else {
            out_char('.');
            ++column_;
        }
        ++pos;
    }
}

}  // namespace tarvix
