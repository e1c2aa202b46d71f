// Runs that may write and media that fail them. A volume that cannot be
// written ends a recovery before its first question, with the reason and no
// undo journal, while a listing of it still works; a transfer that fails
// names its sector, what the sector holds and the system's reason before the
// program's own message; and a volume whose boot sector carries a partition
// table of its own (mkfs.fat --mbr) mounts as partition 1 of that table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fault_runs.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t entries_in(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// LOST.TXT had clusters 2 and 3; KEEP.TXT lives in 4.
ImageBuilder lost_and_kept() {
    ImageBuilder b;
    const uint32_t cb = b.cluster_bytes();
    b.delete_entry(0, b.add_file(0, "LOST.TXT", pattern(cb + 300, 'l'), {2, 3}));
    b.add_file(0, "KEEP.TXT", pattern(cb, 'k'), {4});
    return b;
}

// Runs tarvix as an ordinary user: root writes any file whatever its mode,
// so a read-only image is read-only only to somebody else.
RunResult run_unprivileged(std::vector<std::string> args, const std::string& keys, SessionOptions options) {
    if (geteuid() == 0) {
        options.program = "/usr/bin/setpriv";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", tarvix_binary()});
    }
    return run_tarvix(args, keys, options);
}

TEST(WriteAccess, AReadOnlyImageEndsEveryRunThatMayWriteBeforeItsFirstQuestion) {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running as root without setpriv: a mode of 0444 stops nobody";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string img = dir.file("ro.img");
    const std::string undo = dir.file("undo");
    std::filesystem::create_directory(undo);
    // Writable by anybody: a run that got as far as its first write would
    // leave its journal here.
    ASSERT_EQ(chmod(undo.c_str(), 0777), 0);
    lost_and_kept().write_file(img);
    ASSERT_EQ(chmod(img.c_str(), 0444), 0);
    const std::string before = file_bytes(img);
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + undo};
    const std::string refusal =
        "tarvix: " + img + ": cannot be written: Permission denied (--dry-run shows what a run would do)\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
    } runs[] = {
        {"recovery", {"A:\\LOST.TXT"}, "y2\r"},
        {"view mode", {"-v", "A:\\LOST.TXT"}, "y2\rxyy"},
        {"every deleted file", {"A:\\*.*"}, "y2\r"},
        {"manual mode", {"-m//2", "NEW.TXT"}, ""},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        std::vector<std::string> args = {"--drive", "A=" + img};
        args.insert(args.end(), run.args.begin(), run.args.end());
        const RunResult r = run_unprivileged(args, run.keys, options);
        EXPECT_EQ(r.code, 4);
        // Nothing asked: no listing line, no question (message 24).
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(entries_in(undo), 0u);
        EXPECT_EQ(file_bytes(img), before);
    }
    // A listing and a dry run read it as before.
    const RunResult list = run_unprivileged({"--drive", "A=" + img, "A:\\"}, "", options);
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.err.find("cannot be written"), std::string::npos) << list.err;
    EXPECT_NE(list.out.find("?OST     TXT"), std::string::npos) << list.out;
    const RunResult dry =
        run_unprivileged({"--dry-run", "--drive", "A=" + img, "A:\\LOST.TXT"}, "y2\r", options);
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_NE(dry.err.find(message_cp932(24)), std::string::npos) << dry.err;
    EXPECT_EQ(dry.err.find("cannot be written"), std::string::npos) << dry.err;
    EXPECT_EQ(entries_in(undo), 0u);
    EXPECT_EQ(file_bytes(img), before);
}

// A failed transfer of the program: the line naming the sector comes right
// before the message of what could not be done, and only once.
TEST(TransferReasons, AFailedReadOrWriteNamesItsSectorWhatItHoldsAndTheReason) {
    const ImageBuilder b = lost_and_kept();
    const uint32_t root = b.first_root_sector();
    const uint32_t fat2 = 1 + b.sectors_per_fat();
    const struct {
        const char* name;
        int write;  // the write that fails (1 = the first); 0: the root cannot be read
        int error;
        std::string line;
        int message;
        int code;
    } cases[] = {
        {"EIO at the first FAT copy", 1, EIO, "sector 1 (FAT copy 1): Input/output error", 11, 1},
        {"EFBIG at the second FAT copy", 2, EFBIG,
         "sector " + std::to_string(fat2) + " (FAT copy 2): File too large", 11, 1},
        {"ENOSPC at the directory sector", 3, ENOSPC,
         "sector " + std::to_string(root) + " (root directory): No space left on device", 16, 255},
        {"EIO reading the root", 0, EIO,
         "sector " + std::to_string(root) + " (root directory): Input/output error", 9, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FaultRun r =
            run_with_medium(b.bytes(), {"A:\\LOST.TXT"}, {"", "y", "2\r"}, [&](MemoryStore& m) {
                m.fail_error = c.error;
                if (c.write != 0) {
                    m.fail_write_number = c.write;
                } else {
                    m.unreadable_begin = uint64_t{root} * 512;
                    m.unreadable_end = m.unreadable_begin + 512;
                }
            });
        EXPECT_EQ(r.code, c.code);
        const std::string tail = "tarvix: A: " + c.line + "\n" + message_cp932(c.message);
        ASSERT_GE(r.err.size(), tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        EXPECT_EQ(r.err.find("tarvix: A: sector"), r.err.size() - tail.size()) << r.err;
    }
}

// The same through the real program on an image file: a file size limit
// below the FAT makes the kernel refuse its write with EFBIG (SIGXFSZ is
// ignored, as a shell's trap leaves it, so the write returns the error).
TEST(TransferReasons, AWriteTheKernelRefusesWithEfbigIsShownBeforeMessage11) {
    TempDir dir;
    const std::string img = dir.file("disk.img");
    lost_and_kept().write_file(img);
    const std::string before = file_bytes(img);
    SessionOptions options;
    options.program = "/bin/sh";
    options.file_size_limit = 512;
    const RunResult r = run_tarvix({"-c", "trap '' XFSZ; exec \"$0\" \"$@\"", tarvix_binary(), "--no-undo",
                                    "--drive", "A=" + img, "A:\\LOST.TXT"},
                                   "y2\r", options);
    EXPECT_EQ(r.code, 1);
    const std::string tail = "tarvix: A: sector 1 (FAT copy 1): File too large\n" + message_cp932(11);
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(file_bytes(img), before);
}

// mkfs.fat --mbr=y writes a one-entry table into the volume's boot sector,
// the entry starting at sector 0: IMG@1 is the volume IMG is.
class MkfsMbr : public ::testing::TestWithParam<const char*> {};

TEST_P(MkfsMbr, TheTableInTheBootSectorNamesTheVolumeAsPartition1) {
    TARVIX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mdel");
    TempDir dir;
    const std::string img = dir.file("v.img");
    const std::string rc = dir.file("rc");
    must("printf 'mtools_skip_check=1\\n' > '" + rc + "'");
    const bool fat12 = std::string(GetParam()) == "12";
    must(std::string("mkfs.fat --mbr=y --invariant -F ") + GetParam() + " -C '" + img + "' " +
         (fat12 ? "1440" : "16384") + " >/dev/null");
    // The table is there: signature, one entry at sector 0.
    const std::string boot = file_bytes(img).substr(0, 512);
    ASSERT_EQ(boot.substr(510), "\x55\xAA");
    ASSERT_EQ(boot.substr(0x1C6, 4), std::string(4, '\0'));
    ASSERT_NE(boot[0x1C2], 0);
    const std::string contents = pattern(1500, 'q');
    std::ofstream(dir.file("in"), std::ios::binary) << contents;
    const std::string mt = "MTOOLSRC='" + rc + "' ";
    must(mt + "mcopy -i '" + img + "' '" + dir.file("in") + "' ::LOST.DAT");
    must(mt + "mdel -i '" + img + "' ::LOST.DAT");

    const RunResult whole = run_tarvix({"--drive", "A=" + img, "A:\\"});
    const RunResult first = run_tarvix({"--drive", "A=" + img + "@1", "A:\\"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, whole.out);
    EXPECT_EQ(first.err, whole.err);
    const RunResult second = run_tarvix({"--drive", "A=" + img + "@2", "A:\\"});
    EXPECT_EQ(second.code, 4);
    EXPECT_EQ(second.err, "tarvix: " + img + "@2: partition 2 does not exist\n");

    const std::string count = fat12 ? "3" : "1";
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + dir.file("undo")};
    const RunResult r =
        run_tarvix({"--drive", "A=" + img + "@1", "A:\\LOST.DAT"}, "y" + count + "\rL", options);
    EXPECT_EQ(r.code, 0) << r.err;
    const ShellResult check = shell("fsck.fat -n '" + img + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    must(mt + "mcopy -n -i '" + img + "' ::LOST.DAT '" + dir.file("out") + "'");
    EXPECT_EQ(file_bytes(dir.file("out")), contents);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MkfsMbr, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string("Fat") + p.param;
                         });

}  // namespace
}  // namespace tarvix::test
