#include "fat/fat_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"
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
    ImageBuilder b(Geometry::fat16_fat200());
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
    ASSERT_EQ(drive.fat().kind(), FatKind::fat16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FatWindow& main = drive.fat().main_window();
        const uint32_t main_sector = main.first_sector();
        const uint16_t main_sectors = main.sector_count();
        const Cluster main_first = main.first();
        const Cluster main_last = main.last();
        const std::vector<uint8_t> main_bytes(main.bytes().begin(), main.bytes().end());
        ASSERT_EQ(proc.run([&] {
            if (c.window == Window::Alternate)
                drive.fat().hold_directory_link(c.cluster);
            else
                drive.fat().start_at(c.cluster);
        }),
                  InProcess::kReturned);
        const FatWindow& window = c.window == Window::Main ? main : drive.fat().alternate_window();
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
    FatWindow main(FatWindow::Role::main, FatKind::fat16, drive.params());
    ASSERT_EQ(proc.run([&] { main.move_to(700); }), InProcess::kReturned);
    const std::vector<uint8_t> before(main.bytes().begin(), main.bytes().end());

    EXPECT_EQ(main.entry(8703), 34);      // the window's last entry: FAT sector 34's stamp
    EXPECT_EQ(main.entry(511), 0xFFFF);   // below the window
    EXPECT_EQ(main.entry(8704), 0xFFFF);  // just past it
    main.set_entry(511, 0x1234);
    main.set_entry(8704, 0x1234);
    main.set_entry(0, 0x1234);
    EXPECT_TRUE(std::ranges::equal(main.bytes(), before));
    EXPECT_FALSE(main.dirty());
    main.set_entry(600, 0x1234);
    EXPECT_EQ(load_le16(&main.bytes()[2 * (600 - 512)]), 0x1234);
    EXPECT_TRUE(main.dirty());

    // The alternate window's entries come from it alone: entry 200 * 256 - 1
    // is the stamp of FAT sector 200.
    FatWindow alternate(FatWindow::Role::alternate, FatKind::fat16, drive.params());
    ASSERT_EQ(proc.run([&] { alternate.move_to(0xFFFF); }), InProcess::kReturned);
    EXPECT_EQ(alternate.entry(200 * 256 - 1), 200);
    EXPECT_EQ(alternate.entry(600), 0xFFFF);
    EXPECT_EQ(main.entry(200 * 256 - 1), 0xFFFF);
    EXPECT_EQ(main.entry(600), 0x1234);
}

TEST(FatWindow, HoldsTestsDifferOnlyAtTheWindowsEnds) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    EXPECT_TRUE(drive.fat().main_window().walk_needs_move(512));  // no window yet
    ASSERT_EQ(proc.run([&] { drive.fat().start_at(700); }), InProcess::kReturned);
    const FatWindow& main = drive.fat().main_window();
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
        EXPECT_EQ(main.walk_needs_move(c.cluster), c.needs_move);
    }
}

// Each kind of look-up moves the windows by its own rule; the FAT sectors
// each step reads (one transfer per window) and writes (one per copy) show
// which rule held. The main window of cluster c begins at FAT sector c / 256
// and holds 32 sectors.
TEST(FatObject, EachLookUpReadsTheFatSectorsOfItsOwnRule) {
    enum class Op { walk, walk_to, entry_at, start_at, hold_link, link, set, flush };
    struct Step {
        const char* name;
        Op op;
        uint16_t cluster;
        int reads, writes;
        uint32_t main_sector;  // where the main window begins afterwards
    };
    const Step steps[] = {
        {"a walk with no window yet reads one", Op::walk, 700, 1, 0, 3},
        {"a walk inside the window reads nothing", Op::walk, 8702, 0, 0, 3},
        {"a walk at the window's last entry moves it", Op::walk, 8703, 1, 0, 1 + 33},
        {"walk_to a cluster the window holds reads nothing", Op::walk_to, 9000, 0, 0, 1 + 33},
        {"a first cluster at the window's own first sector reads nothing", Op::entry_at, 8448, 0, 0, 1 + 33},
        {"a first cluster elsewhere moves the window", Op::entry_at, 700, 1, 0, 3},
        {"the search moves even inside the window, to the entry's sector", Op::entry_at, 800, 1, 0, 4},
        {"start_at follows the search's rule", Op::start_at, 800, 0, 0, 4},
        {"a walk after it stays", Op::walk, 900, 0, 0, 4},
        {"the directory link reads its own sector", Op::hold_link, 900, 1, 0, 4},
        {"a link in that sector reads nothing", Op::link, 1000, 0, 0, 4},
        {"a link in the next sector reads it", Op::link, 1024, 1, 0, 4},
        {"a set strictly inside the window", Op::set, 1030, 0, 0, 4},
        {"a set at the window's first entry writes it and keeps it", Op::set, 768, 0, 2, 4},
        {"a set beyond it writes it and reads the next", Op::set, 20000, 1, 2, 1 + 78},
        {"the flush writes every copy", Op::flush, 0, 0, 2, 1 + 78},
        {"and drops the directory link's sector", Op::link, 1024, 1, 0, 1 + 78},
    };
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    Fat& fat = drive.fat();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int reads = drive.store->reads;
        const int writes = drive.store->writes;
        ASSERT_EQ(proc.run([&] {
            switch (step.op) {
                case Op::walk:
                    fat.walk_entry(step.cluster);
                    break;
                case Op::walk_to:
                    fat.walk_to(step.cluster);
                    break;
                case Op::entry_at:
                    fat.entry_at(step.cluster);
                    break;
                case Op::start_at:
                    fat.start_at(step.cluster);
                    break;
                case Op::hold_link:
                    fat.hold_directory_link(step.cluster);
                    break;
                case Op::link:
                    fat.directory_link(step.cluster);
                    break;
                case Op::set:
                    fat.set(step.cluster, 0xFFFF);
                    break;
                case Op::flush:
                    fat.flush();
                    break;
            }
        }),
                  InProcess::kReturned);
        EXPECT_EQ(drive.store->reads - reads, step.reads);
        EXPECT_EQ(drive.store->writes - writes, step.writes);
        EXPECT_EQ(fat.main_window().first_sector(), step.main_sector);
    }
    // Every set reached the disk, in both copies.
    ImageBuilder& after = drive.reread();
    for (const uint16_t c : {uint16_t{1030}, uint16_t{768}, uint16_t{20000}}) {
        EXPECT_EQ(after.fat_copy(0, c), 0xFFFF) << c;
        EXPECT_EQ(after.fat_copy(1, c), 0xFFFF) << c;
    }
}

TEST(FatObject, TwelveBitLookUpsReadOnlyTheWholeFatOnce) {
    ImageBuilder b(Geometry::floppy_1440k());
    b.set_fat(700, 0x123);
    InProcess proc;
    MountedDrive drive(proc, b);
    Fat& fat = drive.fat();
    int reads = drive.store->reads;
    ASSERT_EQ(proc.run([&] { fat.load_whole(); }), InProcess::kReturned);
    EXPECT_EQ(drive.store->reads - reads, 1);
    reads = drive.store->reads;
    ASSERT_EQ(proc.run([&] {
        EXPECT_EQ(fat.walk_entry(700), 0x123);
        EXPECT_EQ(fat.entry_at(700), 0x123);
        fat.start_at(2000);
        fat.walk_to(2000);
        fat.hold_directory_link(2000);
        EXPECT_EQ(fat.directory_link(700), 0x123);
        fat.set(2000, 0xFFF);
        fat.set(2, 0xFFF);
    }),
              InProcess::kReturned);
    EXPECT_EQ(drive.store->reads - reads, 0);
    EXPECT_FALSE(fat.alternate_window().loaded());
    const int writes = drive.store->writes;
    ASSERT_EQ(proc.run([&] { fat.flush(); }), InProcess::kReturned);
    // The two changed sectors lie apart (entries 2 and 2000): two writes
    // to each copy.
    EXPECT_EQ(drive.store->writes - writes, 4);
    ImageBuilder& after = drive.reread();
    EXPECT_EQ(after.fat_copy(1, 2000), 0xFFF);
    EXPECT_EQ(after.fat_copy(1, 2), 0xFFF);
}

TEST(FatWindow, WriteDropsTheAlternateWindow) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    ASSERT_EQ(proc.run([&] {
        drive.fat().hold_directory_link(700);
        drive.fat().start_at(700);
    }),
              InProcess::kReturned);
    ASSERT_TRUE(drive.fat().alternate_window().loaded());
    ASSERT_EQ(proc.run([&] { drive.fat().flush(); }), InProcess::kReturned);
    EXPECT_FALSE(drive.fat().alternate_window().loaded());
    EXPECT_TRUE(drive.fat().main_window().loaded());
}

#ifndef NDEBUG
TEST(FatWindowDeathTest, MovingAChangedWindowUnwrittenIsCaught) {
    InProcess proc;
    ImageBuilder b = stamped_fat16_200();
    MountedDrive drive(proc, b);
    ASSERT_EQ(proc.run([&] { drive.fat().start_at(700); }), InProcess::kReturned);
    drive.fat().set(600, 0x1234);
    EXPECT_DEATH(drive.fat().start_at(9000), "moved without being written");
    // Written first, it moves.
    ASSERT_EQ(proc.run([&] {
        drive.fat().flush();
        drive.fat().start_at(9000);
    }),
              InProcess::kReturned);
    EXPECT_EQ(drive.fat().main_window().first(), 9000 / 256 * 256);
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
    ASSERT_EQ(proc.run([&] { drive.fat().start_at(0xFF00); }), InProcess::kReturned);
    EXPECT_EQ(drive.fat().main_window().first_sector(), 1u + 255);
    EXPECT_EQ(drive.fat().main_window().first(), 0xFF00);
    EXPECT_EQ(drive.fat().main_window().last(), 0xFFFF);
    EXPECT_EQ(drive.fat().main_window().bytes().size(), 512u);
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
    ASSERT_EQ(drive.fat().kind(), FatKind::fat12);
    // The directory reader's look-ups come from the whole FAT too.
    ASSERT_EQ(proc.run([&] { drive.fat().load_whole(); }), InProcess::kReturned);
    EXPECT_EQ(drive.fat().directory_link(340), 0x123);
    const FatWindow& main = drive.fat().main_window();
    EXPECT_FALSE(drive.fat().alternate_window().loaded());
    EXPECT_EQ(main.first_sector(), 1u);
    EXPECT_EQ(main.sector_count(), 9);
    EXPECT_EQ(main.bytes().size(), 9u * 512);
    EXPECT_EQ(drive.fat().walk_entry(340), 0x123);
    EXPECT_EQ(drive.fat().walk_entry(341), 0x000);
    EXPECT_EQ(drive.fat().walk_entry(342), 0x456);
    // An entry past the FAT's bytes reads as in use and is never stored.
    EXPECT_EQ(drive.fat().walk_entry(0xFFFF), 0xFFFF);
    drive.fat().set(0xFFFF, 0x0ABC);
    EXPECT_FALSE(main.dirty());

    drive.fat().set(341, 0xABC);
    EXPECT_EQ(drive.fat().walk_entry(341), 0xABC);
    ASSERT_EQ(proc.run([&] { drive.fat().flush(); }), InProcess::kReturned);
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
        ASSERT_EQ(proc.run([&] { drive.fat().load_whole(); }), InProcess::kReturned);
        drive.fat().set(100, 0x777);
        host::write_log_start();
        ASSERT_EQ(proc.run([&] { drive.fat().flush(); }), InProcess::kReturned);
        std::vector<host::WriteRecord> expected;
        // Entry 100 lies in the FAT's first sector, the one that changes.
        for (uint32_t copy = 0; copy < copies; ++copy)
            expected.push_back({'A', 1 + copy * b.sectors_per_fat(), 1, 0});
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
        const int code = proc.run([&] {
            drive.fat().load_whole();
            drive.fat().set(100, 0x777);
            drive.fat().flush();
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
