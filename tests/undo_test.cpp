// The undo journal and `tarvix --undo`: a recovery and its undo give back the
// image byte for byte; a crash at any write point, of the run or of the undo,
// still undoes to the image before the run; the wrong volume, sectors changed
// since, journals out of order and damaged journals are refused with nothing
// written; a journal that cannot be written stops the writes it would have
// kept; and the modes that make no journal make none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "crash_media.h"
#include "frame/driver.h"
#include "harness.h"
#include "host/drives.h"
#include "host/journal.h"
#include "host/journal_format.h"
#include "host/undo.h"
#include "host/volume.h"
#include "image_builder.h"
#include "in_process.h"
#include "journal_lines.h"
#include "memory_store.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string pattern(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return s;
}

std::string line(const std::string& text) {
    return "tarvix: " + text + "\n";
}
std::string restored_prefix(const std::string& journal) {
    return "tarvix: " + journal + ": restored ";
}
std::string nothing_to_undo(const std::string& journal) {
    return line(journal + ": nothing to undo: the volume holds what it held before the run");
}

// FOO.TXT (2 clusters and 100 bytes) was in clusters 2 to 4; BAR.TXT holds 5.
ImageBuilder foo_and_bar(Geometry g = Geometry{}) {
    ImageBuilder b(g);
    const uint32_t cb = b.cluster_bytes();
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2 * cb + 100, 'f'), {2, 3, 4}));
    b.add_file(0, "BAR.TXT", pattern(cb, 'b'), {5});
    return b;
}

// Two deleted files whose chains share the first FAT sector: AFILE.TXT in
// cluster 2 and BFILE.TXT in 3. Brought back in one run as AFILE.TXT, then
// (the name taken by then) with the first character B.
ImageBuilder two_files() {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "AFILE.TXT", pattern(300, 'a'), {2}));
    b.delete_entry(0, b.add_file(0, "BFILE.TXT", pattern(400, 'b'), {3}));
    b.add_file(0, "LIVE.TXT", pattern(512, 'l'), {4});
    return b;
}
const char* const kTwoFilesKeys = "y1\ry1\rB";

// A FAT16 volume of 1024-byte sectors inside partition 1 of an MBR.
Geometry fat16_partition_1k() {
    Geometry g;
    g.bytes_per_sector = 1024;
    g.kind = Geometry::Kind::Fat16;
    g.total_sectors = 8200;
    g.root_entries = 512;
    g.media = 0xF8;
    g.partition_lba = 64;
    return g;
}

// Runs through the real binary with the journals in a directory of the
// test's own.
class Undo : public ::testing::Test {
  protected:
    RunResult tarvix(std::vector<std::string> args, const std::string& keys = "",
                     std::vector<std::string> env = {}) {
        SessionOptions options;
        options.env = {"TARVIX_UNDO_DIR=" + undo_dir_};
        options.env.insert(options.env.end(), env.begin(), env.end());
        return run_tarvix(std::move(args), keys, options);
    }
    // Writes the image, brings a file back and returns the journal of the
    // run; before_ holds the image as it was.
    std::string recover(const ImageBuilder& b, const std::string& at, std::vector<std::string> program_args,
                        const std::string& keys, std::vector<std::string> host_args = {}) {
        b.write_file(img_);
        before_ = read_bytes(img_);
        return recover_again(at, std::move(program_args), keys, std::move(host_args));
    }
    // Another run on the image as it is.
    std::string recover_again(const std::string& at, std::vector<std::string> program_args,
                              const std::string& keys, std::vector<std::string> host_args = {}) {
        const std::vector<std::string> earlier = journals_in(undo_dir_);
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + img_ + at};
        args.insert(args.end(), host_args.begin(), host_args.end());
        args.insert(args.end(), program_args.begin(), program_args.end());
        const RunResult r = tarvix(args, keys);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> now = journals_in(undo_dir_);
        std::erase_if(now, [&](const std::string& j) {
            return std::find(earlier.begin(), earlier.end(), j) != earlier.end();
        });
        EXPECT_EQ(now.size(), 1u) << r.err;
        if (now.empty())
            return "";
        EXPECT_NE(r.err.find(journal_opened(now[0])), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(journal_closing(now[0])), std::string::npos) << r.err;
        return now[0];
    }
    RunResult undo(const std::string& journal, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--undo", journal};
        args.insert(args.end(), extra.begin(), extra.end());
        return tarvix(args);
    }
    bool as_before() const { return read_bytes(img_) == before_; }
    // fsck.fat -n finds nothing (it reads only volumes at the start of an image).
    void expect_clean(bool partitioned = false) const {
        if (partitioned || !judge_present("fsck.fat"))
            return;
        const ShellResult r = shell("fsck.fat -n " + img_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    TempDir dir_;
    std::string img_ = dir_.file("disk.img");
    std::string undo_dir_ = dir_.file("undo");
    std::vector<uint8_t> before_;
};

// --- Round trip ---------------------------------------------------------------

struct RoundTrip {
    const char* name;
    ImageBuilder image;
    std::string at;  // "" or "@N"
    std::vector<std::string> args;
    std::string keys;
    std::vector<std::string> host_args;
};

TEST_F(Undo, ARecoveryUndoneGivesTheImageBackByteForByte) {
    ImageBuilder fragmented;
    const int lost = fragmented.add_file(0, "LOST.TXT", pattern(3 * 512 + 17, 'x'), {2, 4, 6, 8});
    fragmented.add_file(0, "LIVE.TXT", pattern(3 * 512, 'K'), {3, 5, 7});
    fragmented.delete_entry(0, lost);
    ImageBuilder subdir;
    const uint16_t sub = subdir.add_dir(0, "SUB", {2});
    subdir.delete_entry(sub, subdir.add_file(sub, "INNER.TXT", pattern(900, 'i'), {3, 4}));
    // Cluster 341's 12-bit entry has its low byte at the end of the first
    // FAT sector and its high nibble at the start of the second.
    ImageBuilder across;
    across.delete_entry(0, across.add_file(0, "ACROSS.TXT", pattern(700, 'c'), {341, 342}));
    ImageBuilder manual;
    manual.add_file(0, "LIVE.TXT", pattern(1024, 'L'), {2, 3});
    const RoundTrip cases[] = {
        {"FAT12 floppy", foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r", {}},
        {"FAT16 at @1 with 1024-byte sectors", foo_and_bar(fat16_partition_1k()), "@1", {"A:\\FOO.TXT"}, "y3\r", {}},
        {"a fragmented file", fragmented, "", {"A:\\LOST.TXT"}, "y4\r", {}},
        {"a subdirectory", subdir, "", {"A:\\SUB\\INNER.TXT"}, "y2\r", {}},
        {"two files whose chains share a FAT sector", two_files(), "", {"A:\\AFILE.TXT"}, kTwoFilesKeys, {}},
        {"a FAT12 entry across two sectors", across, "", {"A:\\ACROSS.TXT"}, "y2\r", {}},
        {"manual mode", manual, "", {"-m/a/3", "NEW.TXT"}, "", {"--cd", "A:\\"}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string journal = recover(c.image, c.at, c.args, c.keys, c.host_args);
        ASSERT_FALSE(journal.empty());
        ASSERT_FALSE(as_before());
        RunResult r = undo(journal);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind(restored_prefix(journal), 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(as_before());
        expect_clean(!c.at.empty());
        r = undo(journal);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, nothing_to_undo(journal));
        EXPECT_TRUE(as_before());
    }
}

TEST_F(Undo, AMkfsVolumeFilledByMtoolsComesBackAfterItsUndo) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mtype", "fsck.fat");
    const std::string rc = dir_.file("rc");
    ASSERT_EQ(shell("printf 'mtools_skip_check=1\\n' > " + rc).status, 0);
    const std::string m = "MTOOLSRC=" + rc + " ";
    ASSERT_EQ(shell("mkfs.fat -F 12 --invariant -C " + img_ + " 1440 >/dev/null").status, 0);
    write_bytes(dir_.file("a"), std::vector<uint8_t>(5000, 'a'));
    write_bytes(dir_.file("b"), std::vector<uint8_t>(3000, 'b'));
    ASSERT_EQ(shell(m + "mcopy -i " + img_ + " " + dir_.file("a") + " ::A.TXT && " + m + "mcopy -i " + img_ + " " +
                    dir_.file("b") + " ::B.TXT && " + m + "mdel -i " + img_ + " ::A.TXT")
                  .status,
              0);
    before_ = read_bytes(img_);
    const std::string journal = recover_again("", {"A:\\A.TXT"}, "y10\r");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(shell(m + "mtype -i " + img_ + " ::A.TXT").output, std::string(5000, 'a'));
    EXPECT_EQ(shell("fsck.fat -n " + img_).status, 0);
    const RunResult r = undo(journal);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(as_before());
    const ShellResult check = shell("fsck.fat -n " + img_);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(shell(m + "mtype -i " + img_ + " ::B.TXT").output, std::string(3000, 'b'));
}

}  // namespace
}  // namespace tarvix::test
