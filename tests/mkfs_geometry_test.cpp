// Volumes made by mkfs.fat mount with the geometry that fsck.fat reads from
// them: the host layer and an independent FAT implementation agree on every
// DriveParams field, for floppies, hard disk volumes, large sectors, large
// clusters and a volume inside a partition.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "disk/volume.h"
#include "image_builder.h"
#include "in_process.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// The geometry as `fsck.fat -v -n` prints it.
struct FsckGeometry {
    // Every field starts at zero, the same value field() returns when a line is missing, so an
    // unread field cannot carry a stray number into the comparison.
    uint64_t bytes_per_sector = 0;
    uint64_t bytes_per_cluster = 0;
    uint64_t reserved = 0;
    uint64_t fat_count = 0;
    uint64_t fat_bits = 0;
    uint64_t sectors_per_fat = 0;
    uint64_t first_root_sector = 0;
    uint64_t root_entries = 0;
    uint64_t first_data_sector = 0;
    uint64_t data_clusters = 0;
    uint64_t total_sectors = 0;
};

// Searches for the first match of the pattern and converts its first group, so a pattern needs one
// capturing group of digits. A miss records a failure and returns 0 instead of stopping, so the
// other fields are still read.
uint64_t field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
        ADD_FAILURE() << "fsck.fat printed no match for " << pattern << ":\n" << text;
        return 0;
    }
    return std::stoull(m[1].str());
}

// The -n option keeps fsck.fat from changing the image, which is mounted afterwards. EXPECT_EQ is
// used because the ASSERT macros cannot return from a function with a result.
FsckGeometry fsck_geometry(const std::string& img) {
    const ShellResult r = shell("fsck.fat -v -n '" + img + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string& t = r.output;
    FsckGeometry g;
    g.bytes_per_sector = field(t, R"((\d+) bytes per logical sector)");
    g.bytes_per_cluster = field(t, R"((\d+) bytes per cluster)");
    g.reserved = field(t, R"((\d+) reserved sectors?)");
    g.fat_count = field(t, R"((\d+) FATs, \d+ bit entries)");
    g.fat_bits = field(t, R"(\d+ FATs, (\d+) bit entries)");
    g.sectors_per_fat = field(t, R"(bytes per FAT \(= (\d+) sectors\))");
    // The byte offset is matched but not captured; DriveParams holds sector numbers, so the one in
    // parentheses is taken.
    g.first_root_sector = field(t, R"(Root directory starts at byte \d+ \(sector (\d+)\))");
    g.root_entries = field(t, R"((\d+) root directory entries)");
    g.first_data_sector = field(t, R"(Data area starts at byte \d+ \(sector (\d+)\))");
    g.data_clusters = field(t, R"((\d+) data clusters)");
    g.total_sectors = field(t, R"((\d+) sectors total)");
    return g;
}

void expect_same_geometry(const host::Volume& v, const FsckGeometry& g) {
    const DriveParams& d = v.params;
    EXPECT_EQ(d.bytes_per_sector, g.bytes_per_sector);
    EXPECT_EQ(uint64_t{d.cluster_bytes()}, g.bytes_per_cluster);
    // Compares two DriveParams fields with each other: a shift of 6 needs a mask of 63.
    EXPECT_EQ(1u << d.cluster_shift, d.cluster_mask + 1u);
    EXPECT_EQ(d.first_fat_sector, g.reserved);
    EXPECT_EQ(d.fat_count, g.fat_count);
    EXPECT_EQ(d.sectors_per_fat, g.sectors_per_fat);
    EXPECT_EQ(d.first_root_sector, g.first_root_sector);
    EXPECT_EQ(d.root_entries, g.root_entries);
    EXPECT_EQ(d.first_data_sector, g.first_data_sector);
    // Cluster numbers begin at 2, so the last one is the count plus 1: 2847 clusters are numbered
    // 2 to 2848.
    EXPECT_EQ(d.max_cluster, g.data_clusters + 1);
    EXPECT_EQ(v.total_sectors, g.total_sectors);
    // The program's 12/16-bit decision agrees with the one mkfs.fat made.
    EXPECT_EQ(d.max_cluster - 1 > 4085 ? 16u : 12u, g.fat_bits);
}

class MkfsGeometry : public ::testing::Test {
  protected:
    void SetUp() override { TARVIX_NEED_TOOLS("mkfs.fat", "fsck.fat"); }
    TempDir temp_;
    // Initialised from temp_, so it must stay declared after it.
    std::string dir_ = temp_.path();
};

struct MkfsCase {
    const char* name;
    const char* options;  // for mkfs.fat, before the image and its size in KiB
    unsigned kib;
    // Found by GoogleTest through the argument's type; without it a failing case would be printed
    // as raw bytes.
    friend void PrintTo(const MkfsCase& c, std::ostream* os) { *os << c.name; }
};

class MkfsVolume : public MkfsGeometry, public ::testing::WithParamInterface<MkfsCase> {};

// fsck.fat reads the image before the mount, so its figures describe what mkfs.fat wrote.
TEST_P(MkfsVolume, MountsWithTheGeometryFsckReads) {
    const std::string img = dir_ + "/volume.img";
    const ShellResult made = shell(std::string("mkfs.fat --invariant -C ") + GetParam().options + " '" + img +
                                   "' " + std::to_string(GetParam().kib));
    ASSERT_EQ(made.status, 0) << made.output;
    const FsckGeometry g = fsck_geometry(img);
    InProcess p;
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('D', img, &error, &warning)) << error;
    // A mount can succeed and still warn, so the empty warning is checked separately.
    EXPECT_EQ(warning, "");
    ASSERT_NE(host::volume_letter('D'), nullptr);
    expect_same_geometry(*host::volume_letter('D'), g);
    // Drive indexes count from A as 0, which makes D 3.
    EXPECT_EQ(host::volume_letter('D')->params.drive_index, 3);
}

// The names become test name suffixes, so they must be unique and alphanumeric. Sizes must suit
// the forced FAT width: 8000 KiB in clusters of 2 * 1024 bytes gives under 4000 clusters, within
// 12 bits, while 512000 KiB in 32 KiB clusters gives nearly 16000, which needs 16.
INSTANTIATE_TEST_SUITE_P(
    Volumes, MkfsVolume,
    ::testing::Values(MkfsCase{"Floppy1440", "", 1440}, MkfsCase{"Floppy720", "-F 12", 720},
                      MkfsCase{"Fat16Of32MiB", "-F 16", 32768},
                      MkfsCase{"Fat12Sectors1024OneFat", "-F 12 -S 1024 -s 2 -f 1", 8000},
                      MkfsCase{"Fat16Sectors4096", "-F 16 -S 4096 -s 1", 65536},
                      MkfsCase{"Fat16Clusters32K", "-F 16 -s 64", 512000},
                      MkfsCase{"Fat16ManyRootEntries", "-F 16 -r 1024 -R 8", 16384}),
    [](const ::testing::TestParamInfo<MkfsCase>& param) { return std::string(param.param.name); });

// Does not use fsck_geometry, whose patterns expect a root directory of fixed place and size. The
// fields are checked against each other instead.
TEST_F(MkfsGeometry, Fat32VolumeMountsWithItsOwnGeometry) {
    const std::string img = dir_ + "/fat32.img";
    ASSERT_EQ(shell("mkfs.fat --invariant -F 32 -C '" + img + "' 70000").status, 0);
    InProcess p;
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    const DriveParams& dp = host::volume_letter('A')->params;
    EXPECT_TRUE(dp.fat32);
    EXPECT_EQ(dp.root_cluster, 2u);
    // The root is an ordinary cluster chain here, and cluster 2 is the first of the data area.
    EXPECT_EQ(dp.first_root_sector, dp.first_data_sector);
    // 70000 KiB in 512-byte clusters: 139,000 and more of them, past 65,524.
    EXPECT_GT(dp.max_cluster, 65526u);
    // With no fixed root area, the data follows directly after the reserved sectors and both FATs.
    EXPECT_EQ(uint64_t{dp.first_fat_sector} + 2 * uint64_t{dp.sectors_per_fat}, dp.first_data_sector);
}

// A FAT16 volume at sector 2048 of a disk image, behind an MBR written here:
// mounted as partition 1 and found without a partition number.
TEST_F(MkfsGeometry, PartitionedDiskMountsItsFatPartition) {
    const std::string disk = dir_ + "/disk.img";
    // The offset is in 512-byte sectors and the size in KiB: 31744 KiB is 63488 sectors, and 2048
    // + 63488 = 65536 sectors, exactly the 32 MiB of the disk.
    const ShellResult made = shell("truncate -s 32M '" + disk +
                                   "' && mkfs.fat --invariant -F 16 --offset=2048 '" + disk + "' 31744");
    ASSERT_EQ(made.status, 0) << made.output;
    {
        // Opening for input as well as output keeps the existing contents; output alone would
        // truncate the disk. The enclosing block closes the file, so the MBR is written out before
        // dd and the mounts read it.
        std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<uint8_t> mbr(512);
        mbr[0] = 0xFA;  // cli; hlt
        mbr[1] = 0xF4;
        put_mbr_entry(mbr, 0, 0, 0x06, 2048, 63488);
        f.write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(mbr.size()));
    }
    // fsck.fat reads the volume from a copy of the partition.
    const std::string volume = dir_ + "/partition.img";
    ASSERT_EQ(shell("dd if='" + disk + "' of='" + volume + "' bs=512 skip=2048 status=none").status, 0);
    const FsckGeometry g = fsck_geometry(volume);

    for (const std::string& location : {disk + "@1", disk}) {
        // Names the location in each failure, since both rounds run the same checks.
        SCOPED_TRACE(location);
        InProcess p;
        std::string error, warning;
        ASSERT_TRUE(host::mount_path('C', location, &error, &warning)) << error;
        const host::Volume* v = host::volume_letter('C');
        ASSERT_NE(v, nullptr);
        // The offset is in bytes: 2048 * 512 = 1048576.
        EXPECT_EQ(v->offset, 2048u * 512);
        // The figures come from the copied partition, so the mounted volume's sector numbers must
        // count from its own start, not the disk's.
        expect_same_geometry(*v, g);
    }
    InProcess p;
    std::string error, warning;
    // Only the first MBR entry was filled in, so asking for the second must fail with a message
    // that repeats the location as given.
    EXPECT_FALSE(host::mount_path('C', disk + "@2", &error, &warning));
    EXPECT_EQ(error, disk + "@2: partition 2 does not exist");
}

}  // namespace
}  // namespace tarvix::test
