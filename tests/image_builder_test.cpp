// The image builder checked by the real judges: fsck.fat must find each image
// clean, and mtools must read the files back. Every other test trusts the
// builder, so its images have to be what real FAT tools accept.
#include "image_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/bytes.h"
#include "files.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// Builds FAT12 and FAT16 volumes in memory with ImageBuilder, writes them to a temporary directory
// and compares what fsck.fat and the mtools programs say about them with what was put in. The
// fixture holds that directory, the mtools configuration and the shell helpers, and
// BuilderGeometry reuses it to run one check over a table of layouts. A volume must be filled
// before it is written, since the tools see only the file. The ImageBuilderRules tests need no
// tools: they check the limits that the builder enforces by throwing.
class ImageBuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("fsck.fat", "mtype");
        write_file(dir_ + "/rc", "mtools_skip_check=1\n");
        // With this second file mtools converts between the UTF-8 names on the command line and
        // code page 932 bytes in directory entries.
        write_file(dir_ + "/rc932", "mtools_skip_check=1\ndefault_codepage=932\n");
    }

    // Writes the volume (without any MBR in front of it) and returns its path.
    std::string write_volume(const ImageBuilder& b, const std::string& name = "vol.img") {
        const std::string path = dir_ + "/" + name;
        const auto& bytes = b.bytes();
        // fsck.fat expects the boot sector at byte 0, so whatever precedes the volume is cut off.
        write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
                             .substr(b.volume_offset()));
        return path;
    }
    ShellResult fsck(const std::string& img) { return shell("fsck.fat -n '" + img + "'"); }
    ShellResult mtools(const std::string& tool, const std::string& img, const std::string& args,
                       const std::string& rc = "rc") {
        // The UTF-8 locale lets mtools decode Japanese names in its arguments. args goes to the
        // shell unquoted, so a caller must quote a name with spaces itself.
        return shell("LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC='" + dir_ + "/" + rc + "' " + tool + " -i '" +
                     img + "' " + args);
    }

    TempDir temp_;
    // Initialised from temp_, so it must stay declared after it.
    std::string dir_ = temp_.path();
};

// Letters cycling from 'A' + seed. The period of 26 does not divide 512 (the remainder is 18), so
// neighbouring sectors differ and a cluster read out of order shows: with seed 7 the first sector
// starts with H, the second with Z.
std::string text_of(size_t n, char seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + (seed + i) % 26));
    return s;
}

TEST_F(ImageBuilderTest, FloppyWithEveryKindOfEntryIsCleanAndReadable) {
    ImageBuilder b;
    b.add_volume_label("TARVIXTEST ");
    const std::string contiguous = text_of(1500, 0);
    const std::string fragmented = text_of(2000, 7);
    b.add_file(0, "README.TXT", contiguous);
    // 2000 bytes need four 512-byte clusters. The chain runs on, jumps back and then forward, so a
    // reader that ignored the FAT would return other bytes.
    b.add_file(0, "FRAG.DAT", fragmented, {40, 41, 30, 60});
    // Long-name slots must stand directly before their short entry and carry a checksum of its 8.3
    // name, so the next call has to add exactly this short name.
    b.add_long_name(0, "A long name.txt", short_name("ALONGN~1.TXT"));
    b.add_file(0, "ALONGN~1.TXT", "long\r\n");
    const uint16_t sub = b.add_dir(0, "SUB");
    b.add_file(sub, "INNER.TXT", "inner file\r\n");
    const int gone = b.add_file(sub, "GONE.TXT", text_of(1100, 3));
    b.delete_entry(sub, gone);
    const int gone_root = b.add_file(0, "OLD.TXT", text_of(700, 1), {50, 51});
    b.delete_entry(0, gone_root);
    b.add_file(0, "EMPTY.TXT", "");

    const std::string img = write_volume(b);
    const ShellResult f = fsck(img);
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_EQ(mtools("mtype", img, "::README.TXT").output, contiguous);
    EXPECT_EQ(mtools("mtype", img, "::FRAG.DAT").output, fragmented);
    EXPECT_EQ(mtools("mtype", img, "::SUB/INNER.TXT").output, "inner file\r\n");
    EXPECT_EQ(mtools("mtype", img, "'::A long name.txt'").output, "long\r\n");
    // mshowfat prints the chain in its own order and joins only consecutive clusters, so 40 and 41
    // form one range.
    EXPECT_EQ(mtools("mshowfat", img, "::FRAG.DAT").output, "::/FRAG.DAT <40-41> <30> <60>\n");
    const ShellResult dir = mtools("mdir", img, "-a ::");
    EXPECT_NE(dir.output.find("TARVIXTEST"), std::string::npos) << dir.output;
    EXPECT_EQ(dir.output.find("OLD"), std::string::npos) << dir.output;

    // The deleted file keeps its size and first cluster; its chain is free in
    // both copies.
    const std::string old = b.entry_bytes(0, gone_root);
    EXPECT_EQ(static_cast<uint8_t>(old[0]), 0xE5);
    // In a 32-byte directory entry the first cluster is at offset 26 and the file size at offset
    // 28, both little-endian.
    EXPECT_EQ(load_le16(reinterpret_cast<const uint8_t*>(old.data()) + 26), 50);
    EXPECT_EQ(load_le32(reinterpret_cast<const uint8_t*>(old.data()) + 28), 700u);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(b.fat_copy(copy, 50), 0);
        EXPECT_EQ(b.fat_copy(copy, 51), 0);
        // Deleting the other files must leave live chains whole: 40 still leads to 41, and 60
        // holds the FAT12 end mark.
        EXPECT_EQ(b.fat_copy(copy, 40), 41);
        EXPECT_EQ(b.fat_copy(copy, 60), 0xFFF);
    }
}

TEST_F(ImageBuilderTest, CodePage932NamesAreStoredAsTheirBytes) {
    ImageBuilder b;
    // 日本語.TXT, and a name whose first byte is the lead byte 0xE5 (蜷, E5 90).
    const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA.TXT";
    b.add_file(0, nihongo, "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n");
    const int e5 = b.add_file(0, "\xE5\x90.TXT", "e5 name\r\n");
    // A first byte of 0xE5 marks a deleted entry, so FAT stores a real leading 0xE5 as 0x05.
    EXPECT_EQ(static_cast<uint8_t>(b.entry_bytes(0, e5)[0]), 0x05);
    // The six name bytes are padded to eight with spaces, and the dot is not stored.
    EXPECT_EQ(b.entry_bytes(0, 0).substr(0, 11), std::string("\x93\xFA\x96\x7B\x8C\xEA\x20\x20TXT"));

    const std::string img = write_volume(b);
    EXPECT_EQ(fsck(img).status, 0) << fsck(img).output;
    EXPECT_EQ(mtools("mtype", img, "::日本語.TXT", "rc932").output,
              "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n");
    EXPECT_EQ(mtools("mtype", img, "::蜷.TXT", "rc932").output, "e5 name\r\n");
}

// The demo floppy: clean for fsck.fat, the same bytes on every run, with
// its deleted files (one with a Japanese name) where the README says.
TEST_F(ImageBuilderTest, DemoImageIsCleanAndDeterministic) {
    const std::string a = dir_ + "/demo1.img";
    const std::string b = dir_ + "/demo2.img";
    ASSERT_EQ(shell(std::string(TARVIX_DEMO_IMAGE_TOOL) + " '" + a + "'").status, 0);
    ASSERT_EQ(shell(std::string(TARVIX_DEMO_IMAGE_TOOL) + " '" + b + "'").status, 0);
    EXPECT_EQ(shell("cmp '" + a + "' '" + b + "'").status, 0);
    EXPECT_EQ(fsck(a).status, 0) << fsck(a).output;
    const std::string image = read_file(a);
    ASSERT_EQ(image.size(), 1474560u);
    // The root directory follows the boot sector and two FATs of 9 sectors (1 + 18 = 19); its 224
    // entries of 32 bytes fill 14 sectors.
    const std::string root = image.substr(19 * 512, 14 * 512);
    // The literal is split because a hex escape takes every hex digit after it, and the E of ETTER
    // is one.
    EXPECT_NE(root.find("\xE5"
                        "ETTER  TXT"),
              std::string::npos);
    // Deletion overwrites only the first byte, so half of the first two-byte character is gone and
    // its trail byte 0xFA remains.
    EXPECT_NE(root.find("\xE5\xFA\x96\x7B\x8C\xEA  TXT"), std::string::npos);
    // The byte after the 11 name bytes is the attribute; 0x10 marks a directory.
    EXPECT_NE(root.find("\xE5"
                        "EMP       \x10"),
              std::string::npos);
    EXPECT_EQ(mtools("mtype", a, "::DOCS/PLAN.TXT").output, "Plan: ship on Monday.\r\n");
}

struct GeometryCase {
    const char* name;
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint8_t fat_count;
    uint16_t root_entries;
    uint32_t total_sectors;
    uint32_t partition_lba;
    bool fat16;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }
};

class BuilderGeometry : public ImageBuilderTest, public ::testing::WithParamInterface<GeometryCase> {};

// fsck.fat reads the same layout that the builder reports, and finds the
// volume clean with a file, a subdirectory and a deleted file on it.
TEST_P(BuilderGeometry, VolumeIsCleanAndLaidOutAsReported) {
    const GeometryCase& c = GetParam();
    Geometry g;
    g.bytes_per_sector = c.bytes_per_sector;
    g.sectors_per_cluster = c.sectors_per_cluster;
    g.fat_count = c.fat_count;
    g.root_entries = c.root_entries;
    g.total_sectors = c.total_sectors;
    g.partition_lba = c.partition_lba;
    g.media = 0xF8;
    ImageBuilder b(g);
    EXPECT_EQ(b.fat16(), c.fat16);
    // Five bytes past two clusters forces a third that is almost empty, whatever the cluster size.
    const std::string contents = text_of(b.cluster_bytes() * 2 + 5, 2);
    b.add_file(0, "FILE.BIN", contents);
    const uint16_t sub = b.add_dir(0, "DIR");
    b.add_file(sub, "X.TXT", "x");
    b.delete_entry(0, b.add_file(0, "DEL.TXT", text_of(b.cluster_bytes() + 1, 4)));

    const std::string img = write_volume(b);
    const ShellResult f = shell("fsck.fat -v -n '" + img + "'");
    EXPECT_EQ(f.status, 0) << f.output;
    const std::string bits = c.fat16 ? "16 bit entries" : "12 bit entries";
    EXPECT_NE(f.output.find(bits), std::string::npos) << f.output;
    EXPECT_NE(f.output.find("(sector " + std::to_string(b.first_data_sector()) + ")"), std::string::npos)
        << f.output;
    // Cluster numbers start at 2, so the count is the highest number less one.
    EXPECT_NE(f.output.find(std::to_string(b.max_cluster() - 1) + " data clusters"), std::string::npos)
        << f.output;

    // mtools reads the file from the partitioned image through the MBR offset.
    std::string whole = dir_ + "/whole.img";
    b.write_file(whole);
    // mtools takes a byte offset after @@; a partition at sector 2048 starts at byte 1048576.
    if (c.partition_lba != 0)
        whole += "@@" + std::to_string(b.volume_offset());
    EXPECT_EQ(mtools("mtype", whole, "::FILE.BIN").output, contents);
    EXPECT_EQ(mtools("mtype", whole, "::DIR/X.TXT").output, "x");
}

// The sums are boot sector, two FATs, root directory and clusters. For 4084 clusters, 4086 entries
// of 12 bits take 6129 bytes, or 12 sectors; for 4086 clusters, 4088 entries of 16 bits take 8176
// bytes, or 16 sectors.
INSTANTIATE_TEST_SUITE_P(
    Geometries, BuilderGeometry,
    ::testing::Values(GeometryCase{"Floppy", 512, 1, 2, 224, 2880, 0, false},
                      // fsck.fat and mtools already take 4085 clusters for FAT16
                      // (DOS does not), so the judges see 4084 here.
                      GeometryCase{"Fat12Of4084Clusters", 512, 1, 2, 512, 1 + 2 * 12 + 32 + 4084, 0, false},
                      GeometryCase{"FirstFat16", 512, 1, 2, 512, 1 + 2 * 16 + 32 + 4086, 0, true},
                      GeometryCase{"Sectors1024OneFat", 1024, 2, 1, 64, 5000, 0, false},
                      GeometryCase{"Sectors2048", 2048, 4, 2, 128, 20000, 0, true},
                      GeometryCase{"Sectors4096BigClusters", 4096, 8, 2, 512, 40000, 0, true},
                      GeometryCase{"Clusters64", 512, 64, 2, 512, 300000, 0, true},
                      GeometryCase{"Fat16InPartition", 512, 4, 2, 512, 65536, 2048, true},
                      GeometryCase{"Fat12InPartition", 512, 1, 2, 224, 2880, 63, false}),
    [](const ::testing::TestParamInfo<GeometryCase>& param) { return std::string(param.param.name); });

TEST(ImageBuilderRules, FatKindFollowsTheClusterCountAndForcingMustAgree) {
    Geometry g;
    g.root_entries = 512;
    // 4085 clusters is the largest count that the builder makes FAT12; one more makes it FAT16.
    g.total_sectors = 1 + 2 * 12 + 32 + 4085;
    EXPECT_EQ(ImageBuilder(g).max_cluster(), 4086);
    EXPECT_FALSE(ImageBuilder(g).fat16());
    g.kind = Geometry::Kind::Fat16;
    // Braces are needed here: as a statement, ImageBuilder(g); would declare a new variable g.
    EXPECT_THROW(ImageBuilder{g}, std::invalid_argument);
    g.kind = Geometry::Kind::Fat12;
    EXPECT_NO_THROW(ImageBuilder{g});
    g.total_sectors = 1 + 2 * 16 + 32 + 4086;
    // The kind is still forced to Fat12, which 4086 clusters contradict.
    EXPECT_THROW(ImageBuilder{g}, std::invalid_argument);
    g.kind = Geometry::Kind::Fat16;
    EXPECT_EQ(ImageBuilder(g).sectors_per_fat(), 16);
    EXPECT_EQ(ImageBuilder(g).max_cluster(), 4087);
}

TEST(ImageBuilderRules, ImpossibleRequestsThrow) {
    Geometry fat32;
    // With one-sector clusters this leaves more clusters than FAT16 can number.
    fat32.total_sectors = 70000;
    EXPECT_THROW(ImageBuilder{fat32}, std::invalid_argument);
    Geometry odd;
    odd.sectors_per_cluster = 3;
    EXPECT_THROW(ImageBuilder{odd}, std::invalid_argument);

    ImageBuilder b;
    // A one-cluster subdirectory of 512 bytes holds 16 slots: "." and ".."
    // and 14 more.
    const uint16_t sub = b.add_dir(0, "SUB");
    for (int i = 0; i < 14; ++i) b.add_file(sub, std::string("F") + std::to_string(i) + ".TXT", "x");
    EXPECT_THROW(b.add_file(sub, "ONEMORE.TXT", "x"), std::invalid_argument);
    // The cluster asked for already belongs to SUB.
    EXPECT_THROW(b.add_file(0, "BUSY.TXT", "x", {sub}), std::invalid_argument);
    // 513 bytes need two clusters, but the list gives one.
    EXPECT_THROW(b.add_file(0, "SMALL.TXT", std::string(513, 'x'), {100}), std::invalid_argument);
    EXPECT_THROW(b.add_file(0, "TOOLONGNAME.TXT", "x"), std::invalid_argument);
}

}  // namespace
}  // namespace tarvix::test
