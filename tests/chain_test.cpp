#include "fat/chain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "disk/volume.h"
#include "dos/disk.h"
#include "fat/fat_window.h"
#include "image_builder.h"
#include "in_process.h"
#include "mounted_drive.h"

namespace tarvix {
namespace {

using test::Geometry;
using test::ImageBuilder;
using test::InProcess;
using test::MountedDrive;

Geometry fat16_small(uint8_t fat_count = 2) {
    Geometry g;
    g.root_entries = 512;
    g.total_sectors = 12000;  // 47 FAT sectors of 256 entries each
    g.media = 0xF8;
    g.fat_count = fat_count;
    g.kind = Geometry::Kind::Fat16;
    return g;
}

TEST(MarkCluster, SetsTheClustersBitAndIgnoresClustersPastTheBitmap) {
    InProcess proc;
    ClusterBitmap bitmap(3);
    bitmap.mark(17);
    EXPECT_EQ(bitmap.words()[1], 0x0002);
    bitmap.mark(16);
    bitmap.mark(16);
    EXPECT_EQ(bitmap.words()[1], 0x0003);
    bitmap.mark(47);
    bitmap.mark(48);
    bitmap.mark(0xFFFF);
    EXPECT_EQ(bitmap.words(), (std::vector<uint16_t>{0, 0x0003, 0x8000}));
}

TEST(WriteChain, LinksTheMarkedClustersFromTheFirstClusterUpwardThenFromTheLowest) {
    struct Case {
        const char* name;
        bool fat16;
        uint16_t first;
        std::vector<uint16_t> marked;
        std::map<uint16_t, uint16_t> entries;  // every entry that changes
        std::vector<uint16_t> chain;
    };
    const Case cases[] = {
        {"ascending, 16-bit",
         true,
         0x120,
         {0x120, 0x121, 0x125},
         {{0x120, 0x121}, {0x121, 0x125}, {0x125, 0xFFFF}},
         {0x120, 0x121, 0x125}},
        {"only the first cluster, 16-bit", true, 0x300, {0x300}, {{0x300, 0xFFFF}}, {0x300}},
        {"only the first cluster, 12-bit", false, 0x155, {0x155}, {{0x155, 0xFFF}}, {0x155}},
        {"wrapped past the highest cluster, 12-bit",
         false,
         0x1F0,
         {0x005, 0x006, 0x1F0, 0x1F2},
         {{0x005, 0x006}, {0x006, 0xFFF}, {0x1F0, 0x1F2}, {0x1F2, 0x005}},
         {0x1F0, 0x1F2, 0x005, 0x006}},
        {"first cluster the highest, 12-bit", false, 9, {3, 4, 9}, {{3, 4}, {4, 0xFFF}, {9, 3}}, {9, 3, 4}},
        {"first cluster the highest, 16-bit", true, 9, {3, 4, 9}, {{3, 4}, {4, 0xFFFF}, {9, 3}}, {9, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(c.fat16 ? fat16_small() : Geometry::floppy_1440k());
        // Neighbours in use, so that a link written into the wrong entry or
        // the wrong half of a shared 12-bit byte shows.
        const std::set<uint16_t> marked(c.marked.begin(), c.marked.end());
        for (uint16_t m : c.marked) {
            for (uint16_t n : {uint16_t(m - 1), uint16_t(m + 1)}) {
                if (n >= 2 && marked.count(n) == 0)
                    b.set_fat(n, b.end_mark());
            }
        }
        const ImageBuilder before = b;
        InProcess proc;
        MountedDrive drive(proc, b);
        ASSERT_EQ(drive.fat().kind(), c.fat16 ? FatKind::fat16 : FatKind::fat12);
        for (uint16_t m : c.marked) drive.bitmap.mark(m);
        const std::vector<uint16_t> bitmap = drive.bitmap.words();
        // The clusters a chosen file is handed over with, in the order the
        // chain written here links them.
        const std::vector<Cluster> chain = chain_clusters(drive.bitmap, c.first);
        EXPECT_EQ(chain, std::vector<Cluster>(c.chain.begin(), c.chain.end()));
        const int code = proc.run([&] {
            drive.fat().load_whole();
            drive.fat().start_at(c.first);
            write_chain(drive.fat(), chain);
        });
        ASSERT_EQ(code, InProcess::kReturned);

        const ImageBuilder& after = drive.reread();
        EXPECT_EQ(after.chain(c.first), c.chain);
        for (uint32_t cluster = 2; cluster <= after.max_cluster(); ++cluster) {
            const auto n = static_cast<uint16_t>(cluster);
            const auto it = c.entries.find(n);
            const uint16_t expected = it != c.entries.end() ? it->second : before.fat(n);
            ASSERT_EQ(after.fat_copy(0, n), expected) << "cluster " << n;
            ASSERT_EQ(after.fat_copy(1, n), expected) << "cluster " << n;
        }
        EXPECT_EQ(drive.bitmap.words(), bitmap);
    }
}

TEST(WriteChain, SixteenBitChainAcrossWindowsWritesEachWindowItLeaves) {
    // A (the first cluster) lies in the window of FAT sector 1 (clusters 256
    // to 8447), B only in the window of FAT sector 34. The collection left the
    // window on B.
    constexpr uint16_t A = 0x110;
    constexpr uint16_t B = 8714;
    for (uint8_t copies : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(copies));
        ImageBuilder b(fat16_small(copies));
        InProcess proc;
        MountedDrive drive(proc, b);
        const int writes_per_window = copies == 2 ? 2 : 1;
        drive.bitmap.mark(A);
        drive.bitmap.mark(B);
        ASSERT_EQ(proc.run([&] { drive.fat().start_at(B); }), InProcess::kReturned);
        const int writes_before = drive.store->writes;

        host::write_log_start();
        ASSERT_EQ(proc.run([&] { write_chain(drive.fat(), chain_clusters(drive.bitmap, A)); }),
                  InProcess::kReturned);
        // B's window is left unchanged and writes nothing; then A's window
        // holding A -> B is written, then B's window again with B's end
        // mark, each as its one changed sector: the chain writer leaves
        // nothing unwritten.
        EXPECT_EQ(drive.store->writes - writes_before, 2 * writes_per_window);
        EXPECT_EQ(drive.fat().main_window().first_sector(), 1u + 34);
        std::vector<uint32_t> window_sectors;
        for (const host::WriteRecord& w : host::write_log_take()) {
            if (w.first < 1u + b.sectors_per_fat()) {
                window_sectors.push_back(w.first);
                EXPECT_EQ(w.count, 1u);
            }
        }
        EXPECT_EQ(window_sectors, (std::vector<uint32_t>{1u + 1, 1u + 34}));
        const ImageBuilder& after = drive.reread();
        EXPECT_EQ(after.chain(A), (std::vector<uint16_t>{A, B}));
        for (int copy = 0; copy < copies; ++copy) EXPECT_EQ(after.fat_copy(copy, B), 0xFFFF);
    }
}

TEST(WriteChain, WindowMovesUnlessTheEntryIsStrictlyInsideIt) {
    // The window loaded at 0x200 holds clusters 512 to 8703.
    struct Case {
        const char* name;
        uint16_t a, b;
        int changed_windows;  // the windows the chain writer writes
        uint32_t final_window_sector;
    };
    // At the window's first entry the window moves to the one that begins
    // at that entry's sector: itself, unchanged, so it writes nothing then.
    const Case cases[] = {
        {"entries inside", 0x300, 0x301, 1, 3},
        {"first cluster at the window's first entry", 512, 513, 1, 3},
        {"last cluster at the window's last entry", 8702, 8703, 2, 1 + 8703 / 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(fat16_small());
        InProcess proc;
        MountedDrive drive(proc, b);
        drive.bitmap.mark(c.a);
        drive.bitmap.mark(c.b);
        ASSERT_EQ(proc.run([&] { drive.fat().start_at(0x200); }), InProcess::kReturned);
        ASSERT_EQ(drive.fat().main_window().last(), 8703);
        const int writes_before = drive.store->writes;
        ASSERT_EQ(proc.run([&] { write_chain(drive.fat(), chain_clusters(drive.bitmap, c.a)); }),
                  InProcess::kReturned);
        // Each window left with a change is written to both copies, and the
        // last one at the end.
        EXPECT_EQ(drive.store->writes - writes_before, 2 * c.changed_windows);
        EXPECT_EQ(drive.fat().main_window().first_sector(), c.final_window_sector);
        const ImageBuilder& after = drive.reread();
        EXPECT_EQ(after.chain(c.a), (std::vector<uint16_t>{c.a, c.b}));
        EXPECT_EQ(after.fat_copy(1, c.b), 0xFFFF);
    }
}

}  // namespace
}  // namespace tarvix
