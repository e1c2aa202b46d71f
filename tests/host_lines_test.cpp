// The host's own lines where a newcomer gets stuck: no drive mounted, which
// of several partitions was mounted, a GPT disk, FAT copies that differ, and
// the cursor left inside a question's line at the end of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// A disk whose first partition holds ONE.TXT and whose second TWO.TXT, both
// deleted.
std::vector<uint8_t> two_partition_disk(uint8_t second_type = 0x01) {
    Geometry g;
    g.partition_lba = 63;
    ImageBuilder first(g);
    first.delete_entry(0, first.add_file(0, "ONE.TXT", "1", {2}));
    ImageBuilder second;
    second.delete_entry(0, second.add_file(0, "TWO.TXT", "2", {2}));
    std::vector<uint8_t> disk = first.bytes();
    const auto second_lba = static_cast<uint32_t>(disk.size() / 512);
    disk.insert(disk.end(), second.bytes().begin(), second.bytes().end());
    put_mbr_entry(disk, 0, 1, second_type, second_lba, static_cast<uint32_t>(second.bytes().size() / 512));
    return disk;
}

TEST(HostLines, NoDriveMountedNamesDriveBeforeTheProgramsMessage) {
    const std::string hint = "tarvix: no drive is mounted: name a disk image or device with --drive L=PATH\n";
    // The program's own message and exit code stay as they were; the hint
    // comes first.
    for (const char* target : {"A:\\", "LETTER.TXT"}) {
        SCOPED_TRACE(target);
        const RunResult r = run_tarvix({target});
        EXPECT_EQ(r.code, 255);
        EXPECT_EQ(r.err, hint + message_cp932(13));
        EXPECT_EQ(r.out, "");
    }
    // Where the program reports something else first, the hint still leads.
    const RunResult deeper = run_tarvix({"A:\\DOCS\\LETTER.TXT"});
    EXPECT_EQ(deeper.err.substr(0, hint.size()), hint);
    EXPECT_EQ(deeper.err.find("tarvix:", hint.size()), std::string::npos);
    // A drive letter that is not mounted, when another one is, is the
    // program's business alone.
    TempDir dir;
    ImageBuilder().write_file(dir.file("a.img"));
    const RunResult other = run_tarvix({"--drive", "A=" + dir.file("a.img"), "B:\\"});
    EXPECT_EQ(other.code, 255);
    EXPECT_EQ(other.err, message_cp932(13));
}

TEST(HostLines, SayWhichOfSeveralFatPartitionsWasMounted) {
    TempDir dir;
    const std::string img = dir.file("disk.img");
    write_bytes(img, two_partition_disk());
    const RunResult r = run_tarvix({"--drive", "C=" + img, "C:\\"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string line = "tarvix: " + img + ": mounted partition 1, the first of 2 FAT partitions (" +
                             img + "@N mounts partition N)\n";
    EXPECT_EQ(r.err.substr(0, line.size()), line);
    EXPECT_EQ(r.err.find("tarvix:", line.size()), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("?NE      TXT"), std::string::npos) << r.out;

    // Named with @N, or the only FAT partition of its disk: no line.
    const RunResult chosen = run_tarvix({"--drive", "C=" + img + "@2", "C:\\"});
    EXPECT_EQ(chosen.err.find("tarvix:"), std::string::npos) << chosen.err;
    EXPECT_NE(chosen.out.find("?WO      TXT"), std::string::npos) << chosen.out;
    write_bytes(img, two_partition_disk(0x83));
    const RunResult single = run_tarvix({"--drive", "C=" + img, "C:\\"});
    EXPECT_EQ(single.code, 0);
    EXPECT_EQ(single.err.find("tarvix:"), std::string::npos) << single.err;
}

TEST(HostLines, GptDiskIsRefusedByName) {
    TempDir dir;
    const std::string img = dir.file("gpt.img");
    // A protective MBR as GPT tools write it, with a FAT volume in the first
    // GPT partition where an MBR reader would never find it.
    std::vector<uint8_t> disk(4096 * 512, 0);
    put_mbr_entry(disk, 0, 0, 0xEE, 1, 4095);
    const std::vector<uint8_t> volume = ImageBuilder().bytes();
    std::copy(volume.begin(), volume.begin() + 512 * 100, disk.begin() + 2048 * 512);
    write_bytes(img, disk);
    for (const std::string& location : {img, img + "@1"}) {
        SCOPED_TRACE(location);
        const RunResult r = run_tarvix({"--drive", "C=" + location, "C:\\"});
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err, "tarvix: " + location + ": GPT partition tables are not supported\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(HostLines, FatCopiesThatDifferAreNamedBeforeAnyQuestion) {
    TempDir dir;
    const std::string img = dir.file("a.img");
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", "dear", {5}));
    // Sector 3 of the second copy of a 9-sector FAT: volume sector 1 + 9 + 3.
    b.bytes()[(1 + 9 + 3) * 512 + 100] = 0x42;
    b.write_file(img);
    // One pipe for both streams, so that "before" is the order of the writes.
    SessionOptions merged;
    merged.io = Io::Merged;
    const RunResult r = run_tarvix({"--drive", "A=" + img, "A:\\LETTER.TXT"}, "n", merged);
    EXPECT_EQ(r.code, 0);
    const std::string warning = "tarvix: " + img +
                                ": the FAT copies differ, first in sector 13 (sector 3 of copy 2); Tarvix "
                                "reads copy 1 and writes what it changes to every copy\n";
    EXPECT_EQ(r.both.substr(0, warning.size()), warning);
    EXPECT_NE(r.both.find(message_cp932(24)), std::string::npos) << r.both;
    if (judge_present("fsck.fat")) {
        EXPECT_NE(shell("fsck.fat -n " + img).output.find("FATs differ"), std::string::npos);
    }

    // Equal copies pass without a word.
    ImageBuilder same;
    same.delete_entry(0, same.add_file(0, "LETTER.TXT", "dear", {5}));
    same.write_file(img);
    EXPECT_EQ(run_tarvix({"--drive", "A=" + img, "A:\\"}).err.find("tarvix:"), std::string::npos);
}

// A question left by ESC, or a forced end at it, ends on its own line on a
// terminal; through pipes the bytes stay as the program wrote them.
TEST(HostLines, CursorMovesToANewLineAtExitOnATerminal) {
    TempDir dir;
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "FOO.TXT", "hello"));
    b.write_file(dir.file("a.img"));
    const std::vector<std::string> args = {"--drive", "A=" + dir.file("a.img"), "A:\\FOO.TXT"};
    const std::string question = message_cp932(24);

    SessionOptions pty;
    pty.io = Io::Pty;
    Session s(args, pty);
    s.expect(question);
    s.send("\x1b");
    const RunResult terminal = s.finish();
    EXPECT_EQ(terminal.code, 0);
    ASSERT_GE(terminal.out.size(), question.size() + 2);
    EXPECT_EQ(terminal.out.substr(terminal.out.size() - question.size() - 2), question + "\r\n");

    // A run that ends on a line feed gets no second one.
    Session listing({"--drive", "A=" + dir.file("a.img"), "A:\\"}, pty);
    const RunResult listed = listing.finish();
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out.substr(listed.out.size() - 3), ".\r\n");
    EXPECT_NE(listed.out.substr(listed.out.size() - 4), "\r\n\r\n");

    SessionOptions merged;
    merged.io = Io::Merged;
    const RunResult piped = run_tarvix(args, "\x1b", merged);
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.out.substr(piped.out.size() - question.size()), question);
}

}  // namespace
}  // namespace tarvix::test
