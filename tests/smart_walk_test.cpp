// --smart: a file fragmented around another deleted file comes back with its
// own clusters when the walk leaves the other file its claims; the plain walk
// stays the default and hands over the other file's clusters.
#include <gtest/gtest.h>

#include <cstdio>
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

// --all: without --smart MIKE.TXT's plain walk takes LIMA.TXT's clusters
// and LIMA.TXT is skipped; with it MIKE.TXT walks around them, says so, and
// both come back whole.
TEST_F(Smart, AllTakesTheClaimsWalkAndSaysSo) {
    TARVIX_NEED_TOOLS("mtype", "fsck.fat");
    const MikeLima disk;
    RunResult r = run(disk.b, {"--all", "A:\\"}, "");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err,
              "tarvix: A:\\?IMA.TXT: skipped: its first cluster (004) goes to A:\\_IKE.TXT\n"
              "tarvix: 1 brought back, 1 skipped\n");

    r = run(disk.b, {"--all", "--smart", "A:\\"}, "");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "file A:\\_IKE.TXT: first cluster 002, 4 clusters: 002-003, 006-007\n"
              "file A:\\_IMA.TXT: first cluster 004, 2 clusters: 004-005\n");
    EXPECT_EQ(r.err,
              "tarvix: A:\\_IKE.TXT: the two walks take different clusters: 1 (the next free clusters) "
              "002-005, 2 (around the other deleted files' clusters) 002-003 006-007; --all takes walk 2\n"
              "tarvix: 2 brought back, 0 skipped\n");
    EXPECT_EQ(mtools_read("_IKE.TXT"), disk.mike);
    EXPECT_EQ(mtools_read("_IMA.TXT"), disk.lima);
    expect_clean();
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

// A JPEG made by cjpeg, written around two text files deleted with it: the
// plain walk breaks its markers, the claims walk's clusters parse to its end
// marker at its size, so that walk is taken without the question.
TEST_F(Smart, AJpegInterleavedWithTwoTextFilesIsTakenByItsCheck) {
    TARVIX_NEED_TOOLS("cjpeg", "mtype", "fsck.fat");
    const std::string pixels = random_bytes(40 * 40 * 3, 3);
    write_file(dir_.file("noise.ppm"), "P6\n40 40\n255\n" + pixels);
    must("cjpeg -quality 90 " + dir_.file("noise.ppm") + " > " + dir_.file("noise.jpg"));
    const std::string jpeg = read_file(dir_.file("noise.jpg"));
    ImageBuilder b;
    const uint32_t cb = b.cluster_bytes();
    const auto n = static_cast<uint16_t>((jpeg.size() + cb - 1) / cb);
    ASSERT_GE(n, 3);
    std::vector<uint16_t> clusters = {2, 3};
    for (uint16_t c = 6; clusters.size() < n; ++c) clusters.push_back(c);
    const int pic = b.add_file(0, "PIC.JPG", jpeg, clusters);
    const int a = b.add_file(0, "A.TXT", std::string(cb, 'a'), {4});
    const int t = b.add_file(0, "B.TXT", std::string(cb, 'b'), {5});
    b.delete_entry(0, pic);
    b.delete_entry(0, a);
    b.delete_entry(0, t);
    const RunResult r = run(b, {"--smart", "A:\\PIC.JPG"}, "y\n" + std::to_string(n) + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    char walk2[96];
    std::snprintf(walk2, sizeof walk2,
                  "tarvix:   2 (around the other deleted files' clusters): 002-003 006-%03x\n",
                  clusters.back());
    const std::string expected_head =
        "\ntarvix: ?IC.JPG: the two walks take different clusters:\n"
        "tarvix:   1 (the next free clusters): ";
    EXPECT_NE(r.err.find(walk2), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(expected_head), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarvix: ?IC.JPG: walk 2 passes the JPEG check and walk 1 does not ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("): walk 2 is taken\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("which walk"), std::string::npos) << r.err;
    EXPECT_EQ(mtools_read("PIC.JPG"), jpeg);
    EXPECT_EQ(must("MTOOLS_SKIP_CHECK=1 mdir -b -i " + path_ + " ::"), "::/PIC.JPG\n");
    expect_clean();
}

// A code page 932 text whose first cluster ends with a lead byte, written
// around another text that begins with a line end: the plain walk breaks the
// character, so the claims walk is taken.
TEST_F(Smart, ATextSplitAtALeadByteIsTakenByItsCheck) {
    TARVIX_NEED_TOOLS("mtype");
    ImageBuilder b;
    const uint32_t cb = b.cluster_bytes();
    std::string text;
    while (text.size() + 2 <= cb - 1) text += "\x82\xa0";  // あ
    text += "a\x82";                                       // the cluster ends with a lead byte
    text += "\xa2";
    while (text.size() < 2 * cb + 100) text += "\x82\xa4";
    text.resize(2 * cb + 100);
    const int memo = b.add_file(0, "MEMO.TXT", text, {2, 4, 5});
    const int other = b.add_file(0, "OTHER.TXT", "\r\n" + std::string(cb - 2, 'o'), {3});
    b.delete_entry(0, memo);
    b.delete_entry(0, other);
    const RunResult r = run(b, {"--smart", "A:\\MEMO.TXT"}, "y\n3\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) +
                         "\ntarvix: ?EMO.TXT: the two walks take different clusters:\n"
                         "tarvix:   1 (the next free clusters): 002-004\n"
                         "tarvix:   2 (around the other deleted files' clusters): 002 004-005\n"
                         "tarvix: ?EMO.TXT: walk 2 passes the text check and walk 1 does not (a double-byte "
                         "character broken at byte " +
                         std::to_string(cb - 1) + "): walk 2 is taken\n" + message_cp932(22) +
                         message_cp932(17));
    EXPECT_EQ(mtools_read("MEMO.TXT"), text);
}

}  // namespace
}  // namespace tarvix::test
