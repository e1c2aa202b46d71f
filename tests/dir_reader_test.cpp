/*
 * Checks the directory cursor on FAT images built in memory, one sector per call. A test lays out
 * an image, mounts it as a drive and calls read through a runner that hands back either kReturned
 * or the code the run ended with. Directory 0 means the root, and another number is the first
 * cluster of a subdirectory. The cursor keeps its place between calls, so the order and number of
 * reads decide what the next call returns and where a write lands. The store's read and write
 * counters show disk access that the returned bytes alone would not reveal.
 */
#include "recover/dir_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "fat/fat_window.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "mounted_drive.h"

namespace tarvix {
namespace {

using test::Geometry;
using test::ImageBuilder;
using test::InProcess;
using test::MountedDrive;

// Message 5 (invalid cluster number) and message 9 (the directory cannot be
// read) as code page 932 bytes.
const std::string kInvalidCluster = test::message_cp932(5);
const std::string kDirUnreadable = test::message_cp932(9);

// Fills sectors first..last of the image with bytes no two sectors share, so
// a buffer shows which sector it came from.
void stamp_sectors(ImageBuilder& b, uint32_t first, uint32_t last) {
    for (uint32_t s = first; s <= last; ++s) {
        for (uint32_t i = 0; i < 512; ++i)
            b.bytes()[s * 512 + i] = static_cast<uint8_t>(s * 7 + i + (s >> 8));
    }
}

TEST(DirReader, RootDirectoryIsReadSectorBySectorUpToTheDataArea) {
    ImageBuilder b(Geometry::floppy_1440k());
    ASSERT_EQ(b.first_root_sector(), 19u);
    ASSERT_EQ(b.first_data_sector(), 33u);
    stamp_sectors(b, 19, 32);
    InProcess proc;
    MountedDrive drive(proc, b);
    DirCursor cursor(drive.scan_drive);
    // The root has no chain to follow, so its end comes from the layout alone: 14 sectors, 19 to
    // 32. more() turns false together with the last sector, not on a further call.
    for (uint32_t s = 19; s <= 32; ++s) {
        SCOPED_TRACE(s);
        std::vector<uint8_t> buffer;
        ASSERT_EQ(proc.run([&] { buffer = cursor.read(0); }), InProcess::kReturned);
        EXPECT_EQ(buffer, drive.sector(s));
        EXPECT_EQ(cursor.sector(0), s);
        EXPECT_EQ(cursor.more(), s != 32);
    }
    // The first call also loaded the whole 12-bit FAT for the run.
    EXPECT_EQ(drive.fat().main_window().bytes().size(), 9u * 512);
    // A directory entry takes 32 bytes, so a 512-byte sector holds 16.
    EXPECT_EQ(cursor.entries_per_sector(), 16);
}

TEST(DirReader, OneSectorRootDirectoryEndsAtItsFirstSector) {
    Geometry g;
    // 16 entries of 32 bytes fill exactly one 512-byte sector. The first read is then also the
    // last, so the end has to be noticed on the call that starts the directory.
    g.root_entries = 16;
    ImageBuilder b(g);
    ASSERT_EQ(b.first_root_sector() + 1, b.first_data_sector());
    stamp_sectors(b, b.first_root_sector(), b.first_root_sector());
    InProcess proc;
    MountedDrive drive(proc, b);
    DirCursor cursor(drive.scan_drive);
    std::vector<uint8_t> buffer;
    ASSERT_EQ(proc.run([&] { buffer = cursor.read(0); }), InProcess::kReturned);
    EXPECT_EQ(buffer, drive.sector(b.first_root_sector()));
    EXPECT_FALSE(cursor.more());
}

// Larger clusters mean fewer FAT entries and so a shorter FAT, which moves the root and data areas
// forward. Tests therefore take sector numbers from the builder or assert them first.
Geometry floppy_with_clusters_of(uint8_t sectors) {
    Geometry g = Geometry::floppy_1440k();
    g.sectors_per_cluster = sectors;
    return g;
}

TEST(DirReader, SubdirectoryIsReadAlongItsChainLookingUpTheNextClusterAtEachClustersLastSector) {
    struct Case {
        const char* name;
        Geometry geometry;
        std::vector<uint16_t> chain;
    };
    const Case cases[] = {
        {"12-bit, 4 sectors per cluster", floppy_with_clusters_of(4), {0x50, 0x51}},
        {"16-bit, 4 sectors per cluster", Geometry::fat16_four_sector_clusters(), {0x50, 0x51}},
        {"12-bit, 1 sector per cluster", floppy_with_clusters_of(1), {0x30, 0x31, 0x35}},
        // Entries in FAT sectors 1, 2 and 16: the alternate window follows.
        {"16-bit, a chain across FAT sectors",
         Geometry::fat16_four_sector_clusters(),
         {0x1FF, 0x200, 0x1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(c.geometry);
        b.link_chain(c.chain);
        const uint32_t spc = c.geometry.sectors_per_cluster;
        // Cluster numbers start at 2, so cluster 2 begins at the first data sector. With 4 sectors
        // per cluster, cluster 0x50 begins 78 * 4 = 312 sectors into the data area.
        auto sector_of = [&](uint16_t cluster, uint32_t i) {
            return b.first_data_sector() + (cluster - 2) * spc + i;
        };
        for (uint16_t cluster : c.chain) stamp_sectors(b, sector_of(cluster, 0), sector_of(cluster, spc - 1));
        InProcess proc;
        MountedDrive drive(proc, b);
        DirCursor cursor(drive.scan_drive);
        // With a 16-bit FAT the main window stays where the search left it.
        if (drive.fat().kind() == FatKind::fat16) {
            // The entry of cluster 4000 is in FAT sector 15, counted from 0, while the chains here
            // have theirs in sectors 0, 1, 2 and 16. The main window is thus parked away from what
            // the cursor looks up, and a lookup that moved it would show in the comparison below.
            ASSERT_EQ(proc.run([&] { drive.fat().start_at(4000); }), InProcess::kReturned);
        }
        // A copy, so that the reference stays as it was even if the window's own bytes change
        // during the reads.
        const std::vector<uint8_t> main_window(drive.fat().main_window().bytes().begin(),
                                               drive.fat().main_window().bytes().end());
        const uint32_t main_window_sector = drive.fat().main_window().first_sector();

        const auto calls = static_cast<uint32_t>(c.chain.size() * spc);
        // Matches no FAT sector, so the first cluster is expected to cost a FAT read.
        uint32_t fat_sector_held = 0xFFFFFFFF;
        for (uint32_t n = 0; n < calls; ++n) {
            SCOPED_TRACE(n + 1);
            // With 4 sectors per cluster, n = 5 is sector 1 of the chain's second cluster.
            const uint16_t cluster = c.chain[n / spc];
            const bool last_of_cluster = n % spc == spc - 1;
            const bool last = n + 1 == calls;
            const int reads_before = drive.store->reads;
            std::vector<uint8_t> buffer;
            ASSERT_EQ(proc.run([&] { buffer = cursor.read(c.chain[0]); }), InProcess::kReturned);
            // sector() names the sector just read, even when cluster() has already moved on to the
            // next link at the end of a cluster.
            EXPECT_EQ(cursor.sector(c.chain[0]), sector_of(cluster, n % spc));
            EXPECT_EQ(buffer, drive.sector(sector_of(cluster, n % spc)));
            EXPECT_EQ(cursor.more(), !last);
            // Used only at a cluster's last sector, where (n + 1) / spc is the index of the
            // following cluster. After the final sector there is none, and cluster() is expected
            // to hold the end mark.
            const uint16_t next = last ? b.end_mark() : c.chain[(n + 1) / spc];
            EXPECT_EQ(cursor.cluster(), last_of_cluster ? next : cluster);
            if (drive.fat().kind() == FatKind::fat16) {
                // The call that begins a cluster reads the FAT sector of the
                // cluster's entry first, unless the window holds it already;
                // the others only their directory sector.
                const uint32_t fat_sector = cluster / (b.geometry().bytes_per_sector / 2u);
                // Clusters 0x50 and 0x51 share FAT sector 0, so their 8 calls make 9 reads. The
                // chain 0x1FF, 0x200, 0x1000 changes FAT sector at each cluster, so its 12 calls
                // make 15.
                const bool reads_fat = n % spc == 0 && fat_sector != fat_sector_held;
                if (n % spc == 0)
                    fat_sector_held = fat_sector;
                EXPECT_EQ(drive.store->reads - reads_before, reads_fat ? 2 : 1);
                EXPECT_TRUE(std::ranges::equal(drive.fat().main_window().bytes(), main_window));
                EXPECT_EQ(drive.fat().main_window().first_sector(), main_window_sector);
            }
        }
    }
}

// The reader keeps its copy of a FAT sector between calls; a write of the FAT
// in between (a rebuilt file's chain) makes it read the sector again.
TEST(DirReader, KeptFatSectorIsReadAgainAfterTheFatIsWritten) {
    ImageBuilder b(Geometry::fat16_four_sector_clusters());
    b.set_fat(0x50, 0x51);  // 0x51 is free: a damaged chain
    InProcess proc;
    MountedDrive drive(proc, b);
    DirCursor cursor(drive.scan_drive);
    // Four calls use up cluster 0x50 and leave the cursor on 0x51. Both entries are in FAT sector
    // 0, so the copy kept from these calls still shows 0x51 as free.
    ASSERT_EQ(proc.run([&] {
        for (int i = 0; i < 4; ++i) cursor.read(0x50);
    }),
              InProcess::kReturned);
    ASSERT_EQ(cursor.cluster(), 0x51);
    // The chain writer ends a new file in cluster 0x51.
    ASSERT_EQ(proc.run([&] {
        // The window is placed on the cluster before its entry is set, and the flush puts the
        // change on the disk, where the cursor's next FAT read finds it.
        drive.fat().start_at(0x51);
        drive.fat().set(0x51, 0xFFFF);
        drive.fat().flush();
    }),
              InProcess::kReturned);
    // The fifth read begins cluster 0x51 and is the one that must fetch the FAT sector anew. With
    // the old copy the chain would lead to cluster 0 and more() would stay true after the eighth
    // read.
    ASSERT_EQ(proc.run([&] {
        for (int i = 0; i < 4; ++i) cursor.read(0x50);
    }),
              InProcess::kReturned);
    EXPECT_FALSE(cursor.more());
}

TEST(DirReader, BrokenOrLoopingSubdirectoryChainEndsTheRunAfterTheSectorsReadSoFar) {
    struct Case {
        const char* name;
        Geometry geometry;
        std::vector<std::pair<uint16_t, uint16_t>> links;  // FAT entries
        // A bad link does not spoil the cluster that holds it: the sectors up to there are still
        // returned, and the call after them fails. In the last case 0x50, 0x51 and 0x52 give 3 * 4
        // = 12 sectors before the link back to 0x51 is refused.
        int good_calls;                                    // sectors returned before the run ends
    };
    const Case cases[] = {
        {"link to cluster 0", floppy_with_clusters_of(1), {{0x50, 0x51}, {0x51, 0}}, 2},
        {"link past the highest cluster", floppy_with_clusters_of(1), {{0x50, 0xFF0}}, 1},
        {"link to cluster 1, 16-bit", Geometry::fat16_four_sector_clusters(), {{0x50, 1}}, 4},
        {"cluster leading to itself", floppy_with_clusters_of(1), {{0x50, 0x50}}, 1},
        {"loop back to the start, 12-bit", floppy_with_clusters_of(4), {{0x50, 0x51}, {0x51, 0x50}}, 8},
        {"loop into the middle, 16-bit",
         Geometry::fat16_four_sector_clusters(),
         {{0x50, 0x51}, {0x51, 0x52}, {0x52, 0x51}},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(c.geometry);
        for (const auto& [cluster, value] : c.links) b.set_fat(cluster, value);
        InProcess proc;
        MountedDrive drive(proc, b);
        DirCursor cursor(drive.scan_drive);
        int calls = 0;
        int reads_before_last = 0;
        const int code = proc.run([&] {
            // The limit of 100 stops the test if a loop goes unnoticed; the run then returns
            // normally and the check of the code fails. calls is raised only after a read that
            // came back, so it counts the good ones.
            for (; calls < 100; ++calls) {
                reads_before_last = drive.store->reads;
                cursor.read(0x50);
                // more() is still true before the failing call: a broken chain must not look like
                // a directory that ended properly.
                ASSERT_TRUE(cursor.more());
            }
        });
        EXPECT_EQ(code, 1);
        EXPECT_EQ(calls, c.good_calls);
        EXPECT_EQ(proc.output().err, kInvalidCluster);
        // The failing call reads no directory sector (with a 16-bit FAT and one
        // sector per cluster it has read the FAT sector of the link only).
        const bool looks_up = drive.fat().kind() == FatKind::fat16 && c.geometry.sectors_per_cluster == 1;
        EXPECT_EQ(drive.store->reads - reads_before_last, looks_up ? 1 : 0);
    }
}

TEST(DirReader, ManualStartClusterPastTheDriveIsRefusedBeforeAnythingIsRead) {
    ImageBuilder b(Geometry::floppy_1440k());
    InProcess proc;
    MountedDrive drive(proc, b);
    // The second argument sets the cluster to start from, here one past the highest. The refusal
    // ends the run with code 5, whereas a bad link met along a chain gives 1 with the same
    // message.
    DirCursor cursor(drive.scan_drive, static_cast<uint16_t>(drive.params().max_cluster + 1));
    const int reads_before = drive.store->reads;
    EXPECT_EQ(proc.run([&] { cursor.read(0); }), 5);
    EXPECT_EQ(proc.output().err, kInvalidCluster);
    EXPECT_EQ(drive.store->reads, reads_before);

    // The other side of the limit: the highest cluster itself is accepted.
    DirCursor last_cluster(drive.scan_drive, drive.params().max_cluster);
    EXPECT_EQ(proc.run([&] { last_cluster.read(0); }), InProcess::kReturned);
}

TEST(DirReader, UnreadableDirectorySectorEndsTheRunWithMessage9) {
    ImageBuilder b(Geometry::floppy_1440k());
    InProcess proc;
    MountedDrive drive(proc, b);
    DirCursor cursor(drive.scan_drive);
    // This read takes sector 19 and gets the FAT loading out of the way, so the failure set next
    // hits the directory's sector 20 and not the FAT.
    ASSERT_EQ(proc.run([&] { cursor.read(0); }), InProcess::kReturned);
    drive.store->fail_read_number = drive.store->reads + 1;
    EXPECT_EQ(proc.run([&] { cursor.read(0); }), 3);
    EXPECT_EQ(proc.output().err,
              "tarvix: A: sector 20 (root directory): Input/output error\n" + kDirUnreadable);
}

TEST(DirReader, WriteBackGoesToTheSectorLastRead) {
    struct Case {
        const char* name;
        uint16_t directory;
        int reads;
        uint32_t sector;
        const char* region;
    };
    // The floppy with 4-sector clusters: root at 7..20, data from 21;
    // cluster 0x50 at 21 + 0x4E * 4.
    const uint32_t c50 = 21 + 0x4E * 4;
    const Case cases[] = {
        {"third root sector", 0, 3, 7 + 2, "root directory"},
        // The fourth read looked up cluster 0x51, but the sector read was
        // still 0x50's last.
        {"last sector of a subdirectory's first cluster", 0x50, 4, c50 + 3, "cluster 80"},
        {"first sector of its second cluster", 0x50, 5, c50 + 4, "cluster 81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry g = floppy_with_clusters_of(4);
        // 224 entries fill 14 sectors, which gives the root at 7 to 20 that the expected sector
        // numbers rest on.
        g.root_entries = 224;
        ImageBuilder b(g);
        ASSERT_EQ(b.first_root_sector(), 7u);
        ASSERT_EQ(b.first_data_sector(), 21u);
        b.link_chain({0x50, 0x51});
        InProcess proc;
        MountedDrive drive(proc, b);
        DirCursor cursor(drive.scan_drive);
        std::vector<uint8_t> buffer;
        for (int i = 0; i < c.reads; ++i) {
            ASSERT_EQ(proc.run([&] { buffer = cursor.read(c.directory); }), InProcess::kReturned);
        }
        const std::vector<uint8_t> before = *drive.image;
        // Changing the first and the last byte shows that the whole sector is written, not just
        // its start.
        buffer[0] = 0xE5;
        buffer[511] = 0x5A;
        int16_t result = 0;
        ASSERT_EQ(proc.run([&] { result = cursor.write(buffer, c.directory); }), InProcess::kReturned);
        EXPECT_EQ(result, 0);
        // The entire image is compared, so a stray write to the FAT or to a neighbouring sector
        // would fail the test as well.
        std::vector<uint8_t> expected = before;
        std::copy(buffer.begin(), buffer.end(),
                  expected.begin() + static_cast<std::ptrdiff_t>(c.sector * 512));
        EXPECT_TRUE(*drive.image == expected);

        // The same write again, now failing. A write leaves the cursor where it was, so the same
        // sector is named. Unlike a failed read, it does not end the run but returns -1 to the
        // caller.
        drive.store->fail_write_number = drive.store->writes + 1;
        ASSERT_EQ(proc.run([&] { result = cursor.write(buffer, c.directory); }), InProcess::kReturned);
        EXPECT_EQ(result, -1);
        // The sector and the reason; the caller prints the message.
        EXPECT_EQ(proc.output().err, "tarvix: A: sector " + std::to_string(c.sector) + " (" + c.region +
                                         "): Input/output error\n");
    }
}

}  // namespace
}  // namespace tarvix
