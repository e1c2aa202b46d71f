#include "fat/fat_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/run_state.h"
#include "disk/volume.h"
#include "dos/disk.h"
#include "image_builder.h"
#include "in_process.h"
#include "mounted_drive.h"

namespace tarvix {
namespace {

using test::Geometry;
using test::ImageBuilder;
using test::InProcess;
using test::MountedDrive;

// FAT16, 512-byte sectors (256 entries per FAT sector), the FAT at sector 1
// and 200 sectors long. The last word of every sector of the first copy holds
// that sector's own number, so a window shows which sectors it was read from.
ImageBuilder stamped_fat16_200() {
    Geometry g;
    g.root_entries = 512;
    g.sectors_per_fat = 200;
    g.total_sectors = 51600;
    g.media = 0xF8;
    g.kind = Geometry::Kind::Fat16;
    ImageBuilder b(g);
    for (uint32_t s = 1; s <= 200; ++s) store_le16(&b.bytes()[s * 512 + 510], static_cast<uint16_t>(s));
    return b;
}

uint16_t stamp_of_window_sector(std::span<const uint8_t> window, size_t index) {
    return load_le16(&window[index * 512 + 510]);
}

TEST(FatWindow, SixteenBitWindowsStartAtTheEntrysSectorAndStopAtTheFatsEnd) {
    enum class Window { Main, Alternate };
    struct Case {
        const char* name;
        Window window;
        uint16_t cluster;
        uint32_t sector;   // first sector read
        uint16_t sectors;  // sectors read
        uint16_t first;    // the window's first entry
        uint16_t last;     // the main window's last entry
    };
    // Rows run in order: an alternate row must leave the main bookkeeping of
    // the row before it as it was.
    const Case cases[] = {
        {"cluster 700 in FAT sector 2", Window::Main, 700, 3, 32, 512, 512 + 32 * 256 - 1},
        {"cluster 0", Window::Main, 0, 1, 32, 0, 32 * 256 - 1},
        {"FAT sector 195 of 200: the 5 left", Window::Main, 195 * 256, 196, 5, 195 * 256, 200 * 256 - 1},
        {"last entry of the FAT", Window::Main, 200 * 256 - 1, 200, 1, 199 * 256, 200 * 256 - 1},
        {"beyond the FAT: its last sector", Window::Main, 0xFFFF, 200, 1, 199 * 256, 200 * 256 - 1},
        {"alternate window of cluster 700", Window::Alternate, 700, 3, 1, 512, 0},
        {"alternate window beyond the FAT", Window::Alternate, 0xFFFF, 200, 1, 199 * 256, 0},
    };
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    ASSERT_EQ(rs.fat16, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FatWindow& main = main_fat_window();
        const uint32_t main_sector = main.first_sector();
        const uint16_t main_sectors = main.sector_count();
        const uint16_t main_first = main.first();
        const uint16_t main_last = main.last();
        const std::vector<uint8_t> main_bytes(main.bytes().begin(), main.bytes().end());
        ASSERT_EQ(proc.run([&] {
            if (c.window == Window::Alternate) {
                const AltFatWindowSelected alternate;
                load_fat_window(c.cluster);
            } else {
                load_fat_window(c.cluster);
            }
        }),
                  InProcess::kReturned);
        const FatWindow& window = c.window == Window::Main ? main : alt_fat_window();
        ASSERT_EQ(window.bytes().size(), c.sectors * 512u);
        EXPECT_EQ(stamp_of_window_sector(window.bytes(), 0), c.sector);
        EXPECT_EQ(stamp_of_window_sector(window.bytes(), c.sectors - 1u), c.sector + c.sectors - 1);
        EXPECT_EQ(window.first_sector(), c.sector);
        EXPECT_EQ(window.sector_count(), c.sectors);
        EXPECT_EQ(window.first(), c.first);
        if (c.window == Window::Main) {
            EXPECT_EQ(main.last(), c.last);
        } else {
            EXPECT_EQ(main.first_sector(), main_sector);
            EXPECT_EQ(main.sector_count(), main_sectors);
            EXPECT_EQ(main.first(), main_first);
            EXPECT_EQ(main.last(), main_last);
            EXPECT_TRUE(std::ranges::equal(main.bytes(), main_bytes));
        }
    }
}

TEST(FatWindow, SixteenBitEntriesComeFromTheSelectedWindowAndNeverFromOutsideIt) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    ASSERT_EQ(proc.run([] { position_fat_window(700); }), InProcess::kReturned);
    const FatWindow& main = main_fat_window();
    const std::vector<uint8_t> before(main.bytes().begin(), main.bytes().end());

    EXPECT_EQ(fat_get(8703), 34);      // the window's last entry: FAT sector 34's stamp
    EXPECT_EQ(fat_get(511), 0xFFFF);   // below the window
    EXPECT_EQ(fat_get(8704), 0xFFFF);  // just past it
    fat_set(0x1234, 511);
    fat_set(0x1234, 8704);
    fat_set(0x1234, 0);
    EXPECT_TRUE(std::ranges::equal(main.bytes(), before));
    EXPECT_FALSE(main.dirty());
    fat_set(0x1234, 600);
    EXPECT_EQ(load_le16(&main.bytes()[2 * (600 - 512)]), 0x1234);
    EXPECT_TRUE(main.dirty());

    // While the alternate window is selected, entries come from it alone:
    // entry 200 * 256 - 1 is the stamp of FAT sector 200.
    {
        const AltFatWindowSelected alternate;
        ASSERT_EQ(proc.run([] { load_fat_window(0xFFFF); }), InProcess::kReturned);
        EXPECT_EQ(fat_get(200 * 256 - 1), 200);
        EXPECT_EQ(fat_get(600), 0xFFFF);
    }
    EXPECT_EQ(fat_get(200 * 256 - 1), 0xFFFF);
    EXPECT_EQ(fat_get(600), 0x1234);
}

TEST(FatWindow, HoldsTestsDifferOnlyAtTheWindowsEnds) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    EXPECT_TRUE(main_window_needs_move(512));  // no window yet
    ASSERT_EQ(proc.run([] { position_fat_window(700); }), InProcess::kReturned);
    const FatWindow& main = main_fat_window();
    ASSERT_EQ(main.first(), 512);
    ASSERT_EQ(main.last(), 8703);
    struct Case {
        uint16_t cluster;
        bool holds, holds_inside, needs_move;
    };
    const Case cases[] = {
        {511, false, false, false},  // below: the search moves, an upward walk never gets there
        {512, true, false, false},   // the first entry: the chain writer moves
        {513, true, true, false},   {8702, true, true, false},
        {8703, false, false, true},  // the last entry counts as outside for everyone
        {8704, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cluster);
        EXPECT_EQ(main.holds(c.cluster), c.holds);
        EXPECT_EQ(main.holds_inside(c.cluster), c.holds_inside);
        EXPECT_EQ(main_window_needs_move(c.cluster), c.needs_move);
    }
}

TEST(FatWindow, WriteDropsTheAlternateWindow) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    ASSERT_EQ(proc.run([] {
        {
            const AltFatWindowSelected alternate;
            load_fat_window(700);
        }
        position_fat_window(700);
    }),
              InProcess::kReturned);
    ASSERT_TRUE(alt_fat_window().loaded());
    ASSERT_EQ(proc.run([] { write_fat_window(); }), InProcess::kReturned);
    EXPECT_FALSE(alt_fat_window().loaded());
    EXPECT_TRUE(main_fat_window().loaded());
}

#ifndef NDEBUG
TEST(FatWindowDeathTest, MovingAChangedWindowUnwrittenIsCaught) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    ASSERT_EQ(proc.run([] { position_fat_window(700); }), InProcess::kReturned);
    fat_set(0x1234, 600);
    EXPECT_DEATH(position_fat_window(9000), "moved without being written");
    // Written first, it moves.
    ASSERT_EQ(proc.run([] {
        write_fat_window();
        position_fat_window(9000);
    }),
              InProcess::kReturned);
    EXPECT_EQ(main_fat_window().first(), 9000 / 256 * 256);
}
#endif

TEST(FatWindow, WindowOnAFatLargerThanClusterNumbersReachEndsAtEntry0xFFFF) {
    // 300 FAT sectors hold 76800 entries, more than cluster numbers name: the
    // window of cluster 0xFF00 must not claim entries past 0xFFFF, or its
    // last-entry bookkeeping would wrap below its first.
    Geometry g;
    g.root_entries = 512;
    g.sectors_per_fat = 300;
    g.total_sectors = 8000;
    g.media = 0xF8;
    g.kind = Geometry::Kind::Fat16;
    ImageBuilder b(g);
    InProcess proc;
    MountedDrive drive(proc, b);
    ASSERT_EQ(proc.run([] { position_fat_window(0xFF00); }), InProcess::kReturned);
    EXPECT_EQ(main_fat_window().first_sector(), 1u + 255);
    EXPECT_EQ(main_fat_window().first(), 0xFF00);
    EXPECT_EQ(main_fat_window().last(), 0xFFFF);
    EXPECT_EQ(main_fat_window().bytes().size(), 512u);
}

TEST(FatWindow, TwelveBitFatIsLoadedWholeAndAnEntryMaySpanTwoSectors) {
    // Cluster 341's word lies at byte 341 + 170 = 511: its low nibble ends FAT
    // sector 0 and its high byte begins FAT sector 1. Cluster 340 shares byte
    // 511 with it.
    ImageBuilder b(Geometry::floppy_1440k());
    b.set_fat(340, 0x123);
    b.set_fat(342, 0x456);
    b.set_fat(343, 0xFFF);
    InProcess proc;
    MountedDrive drive(proc, b);
    ASSERT_EQ(rs.fat16, 0);
    {
        const AltFatWindowSelected alternate;  // never consulted with 12-bit entries
        ASSERT_EQ(proc.run([] { load_fat_window(0); }), InProcess::kReturned);
        EXPECT_EQ(fat_get(340), 0x123);
    }
    const FatWindow& main = main_fat_window();
    EXPECT_FALSE(alt_fat_window().loaded());
    EXPECT_EQ(main.first_sector(), 1u);
    EXPECT_EQ(main.sector_count(), 9);
    EXPECT_EQ(main.bytes().size(), 9u * 512);
    EXPECT_EQ(fat_get(340), 0x123);
    EXPECT_EQ(fat_get(341), 0x000);
    EXPECT_EQ(fat_get(342), 0x456);
    // An entry past the FAT's bytes reads as in use and is never stored.
    EXPECT_EQ(fat_get(0xFFFF), 0xFFFF);
    fat_set(0x0ABC, 0xFFFF);
    EXPECT_FALSE(main.dirty());

    fat_set(0xABC, 341);
    EXPECT_EQ(fat_get(341), 0xABC);
    ASSERT_EQ(proc.run([] { write_fat_window(); }), InProcess::kReturned);
    ImageBuilder& after = drive.reread();
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(after.fat_copy(copy, 340), 0x123);
        EXPECT_EQ(after.fat_copy(copy, 341), 0xABC);
        EXPECT_EQ(after.fat_copy(copy, 342), 0x456);
        EXPECT_EQ(after.fat_copy(copy, 343), 0xFFF);
    }
}

TEST(FatWindow, WriteGoesToEveryCopyInOrder) {
    for (uint8_t copies : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}}) {
        SCOPED_TRACE(static_cast<int>(copies));
        Geometry g;
        g.fat_count = copies;
        ImageBuilder b(g);
        InProcess proc;
        MountedDrive drive(proc, b);
        ASSERT_EQ(proc.run([] { load_whole_fat12(); }), InProcess::kReturned);
        fat_set(0x777, 100);
        host::write_log_start();
        ASSERT_EQ(proc.run([] { write_fat_window(); }), InProcess::kReturned);
        std::vector<host::WriteRecord> expected;
        for (uint32_t copy = 0; copy < copies; ++copy)
            expected.push_back({'A', 1 + copy * b.sectors_per_fat(), b.sectors_per_fat(), 0});
        EXPECT_EQ(host::write_log_take(), expected);
        ImageBuilder& after = drive.reread();
        for (int copy = 0; copy < copies; ++copy)
            EXPECT_EQ(after.fat_copy(copy, 100), 0x777) << "copy " << copy;
    }
}

TEST(FatWindow, TransferFailuresEndTheRunWithTheirMessages) {
    // Message 4 (the FAT cannot be read) and message 11 (FAT write error), as
    // code page 932 bytes.
    const std::string fat_unreadable = "\nFAT\x82\xaa\x93\xc7\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1.\n";
    const std::string fat_write_error =
        "\nFAT\x82\xcc\x8f\x91\x8d\x9e\x82\xdd\x83\x47\x83\x89\x81\x5b\x82\xc5\x82\xb7.\n";
    struct Case {
        const char* name;
        int fail_read;
        int fail_write;
        int code;
        const std::string& message;
        const char* line;  // the sector and the reason, before the message
    };
    const Case cases[] = {
        {"the read", 1, 0, 2, fat_unreadable, "tarvix: A: sector 1 (FAT copy 1): Input/output error\n"},
        {"the first copy's write", 0, 1, 1, fat_write_error,
         "tarvix: A: sector 1 (FAT copy 1): Input/output error\n"},
        {"the second copy's write", 0, 2, 1, fat_write_error,
         "tarvix: A: sector 10 (FAT copy 2): Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(Geometry::floppy_1440k());
        InProcess proc;
        MountedDrive drive(proc, b);
        // The counts run from the mount on, which may have read already.
        if (c.fail_read != 0)
            drive.store->fail_read_number = drive.store->reads + c.fail_read;
        if (c.fail_write != 0)
            drive.store->fail_write_number = drive.store->writes + c.fail_write;
        const int code = proc.run([] {
            load_whole_fat12();
            fat_set(0x777, 100);
            write_fat_window();
        });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(proc.output().err, c.line + c.message);
        // Only a failure of the second copy's write leaves the first copy
        // holding the new entry; the second never gets it.
        ImageBuilder& after = drive.reread();
        EXPECT_EQ(after.fat_copy(0, 100), c.fail_write == 2 ? 0x777 : 0);
        EXPECT_EQ(after.fat_copy(1, 100), 0);
    }
}

}  // namespace
}  // namespace tarvix
