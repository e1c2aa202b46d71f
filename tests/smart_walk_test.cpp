// --smart: a file fragmented around another deleted file comes back with its
// own clusters when the walk leaves the other file its claims; the plain walk
// stays the default and hands over the other file's clusters.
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

class Smart : public ::testing::Test {
  protected:
    RunResult run(const ImageBuilder& b, std::vector<std::string> args, const std::string& keys) {
        b.write_file(path_);
        std::vector<std::string> all = {"--console=cp932", "--no-undo", "--drive", "A=" + path_};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvix(all, keys);
    }
    // The file as mtools reads it back.
    std::string mtools_read(const std::string& name) {
        return must("MTOOLS_SKIP_CHECK=1 mtype -i " + path_ + " ::" + name);
    }
    void expect_clean() {
        const ShellResult r = shell("fsck.fat -n " + path_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    TempDir dir_;
    std::string path_ = dir_.file("floppy.img");
};

// MIKE.TXT was written around LIMA.TXT (clusters 4 and 5), and both were
// deleted.
struct MikeLima {
    ImageBuilder b;
    std::string mike, lima;
    MikeLima() {
        const uint32_t cb = b.cluster_bytes();
        mike = random_bytes(4 * cb, 7);
        lima = random_bytes(2 * cb, 8);
        const int m = b.add_file(0, "MIKE.TXT", mike, {2, 3, 6, 7});
        const int l = b.add_file(0, "LIMA.TXT", lima, {4, 5});
        b.delete_entry(0, m);
        b.delete_entry(0, l);
    }
};

const std::string kWalks =
    "\ntarvix: ?IKE.TXT: the two walks take different clusters:\n"
    "tarvix:   1 (the next free clusters): 002-005\n"
    "tarvix:   2 (around the other deleted files' clusters): 002-003 006-007\n"
    "tarvix: which walk? [1/2/ESC] : ";

TEST_F(Smart, TheClaimsWalkGivesBackTheFragmentedFileAndThePlainWalkDoesNot) {
    TARVIX_NEED_TOOLS("mtype", "fsck.fat");
    const MikeLima disk;
    // The default: the next free clusters, LIMA.TXT's among them.
    RunResult r = run(disk.b, {"A:\\MIKE.TXT"}, "y\n4\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("which walk"), std::string::npos);
    EXPECT_NE(mtools_read("MIKE.TXT"), disk.mike);
    EXPECT_EQ(mtools_read("MIKE.TXT"), disk.mike.substr(0, 1024) + disk.lima);

    // --smart, asked: walk 2.
    r = run(disk.b, {"--smart", "A:\\MIKE.TXT"}, "y\n4\n2");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              message_cp932(24) + message_cp932(33) + kWalks + "2\n" + message_cp932(22) + message_cp932(17));
    EXPECT_EQ(mtools_read("MIKE.TXT"), disk.mike);
    expect_clean();

    // Walk 1 is the plain walk's result; ESC ends the run with nothing written.
    r = run(disk.b, {"--smart", "A:\\MIKE.TXT"}, "y\n4\n1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(mtools_read("MIKE.TXT"), disk.mike.substr(0, 1024) + disk.lima);
    const std::string before = [&] {
        disk.b.write_file(path_);
        return read_file(path_);
    }();
    r = run(disk.b, {"--smart", "A:\\MIKE.TXT"}, "y\n4\n\x1b");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find(kWalks + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path_), before);

    // LIMA.TXT's own walk crosses nobody's claim: nothing to choose.
    r = run(disk.b, {"--smart", "A:\\LIMA.TXT"}, "y\n2\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("walk"), std::string::npos) << r.err;
    EXPECT_EQ(mtools_read("LIMA.TXT"), disk.lima);
}

TEST_F(Smart, ViewModeShowsTheClaimsWalksClusters) {
    TARVIX_NEED_TOOLS("mtype");
    const MikeLima disk;
    // -v: the first cluster acknowledged, then 3, 6 and 7 offered and taken
    // (4 and 5 are LIMA.TXT's and not shown); no walk question.
    const RunResult r = run(disk.b, {"--smart", "-v", "A:\\MIKE.TXT"}, "y\n4\n yy yy yy");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("walk"), std::string::npos);
    EXPECT_NE(r.both.find("(006)"), std::string::npos) << r.both;
    EXPECT_EQ(r.both.find("(004)"), std::string::npos) << r.both;
    EXPECT_EQ(r.both.find("(005)"), std::string::npos) << r.both;
    EXPECT_EQ(mtools_read("MIKE.TXT"), disk.mike);
}

}  // namespace
}  // namespace tarvix::test
