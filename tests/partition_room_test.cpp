// A volume whose boot sector counts more sectors than its MBR partition holds
// (a damaged boot sector, a table edited after the format): past the
// partition's end lies the next partition, so the volume keeps inside its
// own as it keeps inside a short image. Nothing past the end is read or
// written; a partition too small for the FATs and the root directory is
// refused at mount, the image untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// The volume: FAT12, 400 sectors at sector 8 of the disk. Root: FILE.TXT,
// deleted (clusters 4-6, inside partition 1); SUB at cluster 300, past the
// partition's end, holding GONE.TXT deleted (clusters 12-13).
constexpr uint32_t kVolumeAt = 8;
constexpr uint32_t kPartitionSectors = 250;
constexpr uint16_t kFarSub = 300;

ImageBuilder disk() {
    Geometry g;
    g.root_entries = 64;
    g.total_sectors = 400;
    g.kind = Geometry::Kind::Fat12;
    g.media = 0xF8;
    g.partition_lba = kVolumeAt;
    ImageBuilder b(g);
    b.delete_entry(0, b.add_file(0, "FILE.TXT", std::string(1300, 'f'), {4, 5, 6}));
    b.add_dir(0, "SUB", {kFarSub});
    b.delete_entry(kFarSub, b.add_file(kFarSub, "GONE.TXT", std::string(700, 'g'), {12, 13}));
    return b;
}

struct RoomCase {
    const char* name;
    uint32_t partition_sectors;  // partition 1's count in the MBR
    std::string target;
    std::string keys;
    int code;
    std::string err;
    bool writes;
};

class PartitionRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(PartitionRoom, NothingPastThePartitionIsReadOrWritten) {
    const RoomCase& c = GetParam();
    ImageBuilder b = disk();
    // Partition 2 begins where partition 1 ends, over the last sectors the
    // volume counts (SUB's cluster among them).
    const uint32_t second = kVolumeAt + c.partition_sectors;
    const uint32_t disk_sectors = static_cast<uint32_t>(b.bytes().size() / 512);
    put_mbr_entry(b.bytes(), 0, 0, 0x01, kVolumeAt, c.partition_sectors);
    put_mbr_entry(b.bytes(), 0, 1, 0x01, second, disk_sectors - second);
    TempDir dir;
    const std::string img = dir.file("disk.img");
    b.write_file(img);
    const std::string before = read_file(img);

    SessionOptions options;
    options.cwd = dir.path();
    options.env.push_back("TARVIX_UNDO_DIR=" + dir.file("undo"));
    RunResult r = run_tarvix({"--console=cp932", "--drive", "A=disk.img@1", c.target}, c.keys, options);
    EXPECT_EQ(take_journal_lines(&r, dir.file("undo")).empty(), !c.writes);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, c.err);

    const std::string after = read_file(img);
    ASSERT_EQ(after.size(), before.size());
    const size_t end = size_t{second} * 512;
    EXPECT_TRUE(after.compare(end, std::string::npos, before, end, std::string::npos) == 0)
        << "partition 2 changed";
    if (!c.writes) {
        EXPECT_TRUE(after == before) << "the image changed";
        return;
    }
    EXPECT_TRUE(after != before);
    if (judge_present("fsck.fat")) {
        const ShellResult fsck =
            shell("dd if='" + img + "' of='" + dir.file("volume.img") +
                  "' bs=512 skip=8 status=none && fsck.fat -n '" + dir.file("volume.img") + "'");
        EXPECT_EQ(fsck.status, 0) << fsck.output;
    }
    if (judge_present("mtype")) {
        EXPECT_EQ(must("mtype -i '" + img + "@@4096' ::FILE.TXT"), std::string(1300, 'f'));
    }
}

std::string line(uint32_t present) {
    return "tarvix: disk.img@1: partition 1 is shorter than its volume (" + std::to_string(present) +
           " of 400 sectors); Tarvix reads and writes none of the sectors past its end\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionRoom,
    ::testing::Values(
        // FILE.TXT's clusters and every sector written lie inside the partition.
        RoomCase{"FileInside", kPartitionSectors, "A:\\FILE.TXT", "y3\r", 0,
                 line(kPartitionSectors) + message_cp932(24) + message_cp932(33) + message_cp932(22) +
                     message_cp932(17),
                 true},
        // SUB lies past the end: it cannot be read, and its entry for
        // GONE.TXT is never written into partition 2.
        RoomCase{"DirectoryPastTheEnd", kPartitionSectors, "A:\\SUB\\GONE.TXT", "y2\r", 3,
                 line(kPartitionSectors) +
                     "tarvix: A: sector 307 (cluster 300): past the end of the partition\n" +
                     message_cp932(9),
                 false},
        // The partition ends inside the root directory: nothing could be
        // read whole, so the volume is refused.
        RoomCase{
            "EndsInsideTheRoot", 7, "A:\\FILE.TXT", "y3\r", 4,
            "tarvix: disk.img@1: partition 1: its boot sector, FATs and root directory (4608 bytes) do not "
            "fit in the partition (3584 bytes)\n",
            false}),
    [](const ::testing::TestParamInfo<RoomCase>& p) { return std::string(p.param.name); });

// What users have: two partitions made by mkfs.fat --offset, the first
// volume made larger than its partition, so that the second partition's
// volume lies over its last sectors. A file deleted with mdel in the first
// comes back, mtools reads it, and the second volume is untouched and clean.
TEST(PartitionRoomTools, AVolumeLargerThanItsPartitionRecoversInsideIt) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mtype", "fsck.fat");
    TempDir dir;
    const std::string img = dir.file("disk.img");
    {
        std::vector<uint8_t> mbr(512);
        mbr[0] = 0xFA;  // cli; hlt
        mbr[1] = 0xF4;
        put_mbr_entry(mbr, 0, 0, 0x06, 2048, 8192);
        put_mbr_entry(mbr, 0, 1, 0x06, 10240, 8192);
        write_file(img, std::string(mbr.begin(), mbr.end()));
    }
    const std::string q = "'" + img + "'";
    must("truncate -s 16M " + q + " && mkfs.fat --invariant -F 16 -s 1 --offset=2048 " + q +
         " 5000 && mkfs.fat --invariant -F 16 -s 1 --offset=10240 " + q + " 4096 2>&1");
    write_file(dir.file("a.txt"), "hello\n");
    write_file(dir.file("b.bin"), random_bytes(30000, 7));
    must("mcopy -i " + q + "@@1M '" + dir.file("a.txt") + "' ::A.TXT && mcopy -i " + q + "@@5M '" +
         dir.file("b.bin") + "' ::B.BIN && mdel -i " + q + "@@1M ::A.TXT");
    const std::string before = read_file(img);

    SessionOptions options;
    options.cwd = dir.path();
    options.env.push_back("TARVIX_UNDO_DIR=" + dir.file("undo"));
    RunResult r = run_tarvix({"--console=cp932", "--drive", "A=disk.img@1", "A:\\A.TXT"}, "y1\r", options);
    EXPECT_FALSE(take_journal_lines(&r, dir.file("undo")).empty());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "tarvix: disk.img@1: partition 1 is shorter than its volume (8192 of 9984 sectors); Tarvix reads "
        "and writes none of the sectors past its end\n" +
            message_cp932(24) + message_cp932(33) + message_cp932(22) + message_cp932(17));

    const std::string after = read_file(img);
    ASSERT_EQ(after.size(), before.size());
    const size_t second = size_t{10240} * 512;
    EXPECT_TRUE(after.compare(second, std::string::npos, before, second, std::string::npos) == 0)
        << "partition 2 changed";
    EXPECT_EQ(must("mtype -i " + q + "@@1M ::A.TXT"), "hello\n");
    EXPECT_EQ(must("mtype -i " + q + "@@5M ::B.BIN"), random_bytes(30000, 7));
    const std::string p2 = "'" + dir.file("p2.img") + "'";
    must("dd if=" + q + " of=" + p2 + " bs=512 skip=10240 count=8192 status=none");
    const ShellResult fsck = shell("fsck.fat -n " + p2);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
}  // namespace tarvix::test
