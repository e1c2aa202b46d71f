// What a deleted directory claims: its whole chain and everything below it,
// so that --smart walks a file around a deleted tree and --grade counts the
// tree's clusters as claimed; and --grade under --recursive, which grades the
// records of every directory below as those of the directory named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat32_card.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

ImageBuilder::Entry deleted_dir_entry(const std::string& dotted, uint16_t first) {
    ImageBuilder::Entry e;
    e.name11 = short_name(dotted);
    e.name11[0] = '\xE5';
    e.attr = 0x10;
    e.date = dos_date(1994, 5, 17);
    e.time = dos_time(10, 30, 0);
    e.first_cluster = first;
    return e;
}

// MIKE.TXT was written around a tree made and deleted since: SUB (cluster 4)
// grew into cluster 5 when full, and holds the deleted DEEP (6) with
// XRAY.TXT (7) in it. SUB's second cluster also holds a deleted entry naming
// SUB itself, DEEP one naming SUB: loops only a crafted or damaged disk has.
// LAST.TXT went on past the live LIVE.BIN; GONE.TXT's first cluster is
// NEW.BIN's now.
struct AroundATree {
    ImageBuilder b;
    std::string mike;
    AroundATree() {
        const uint32_t cb = b.cluster_bytes();
        mike = pattern(4 * cb, 'A');
        const int m = b.add_file(0, "MIKE.TXT", mike, {2, 3, 8, 9});
        b.add_dir(0, "SUB", {4, 5});
        b.add_dir(4, "DEEP", {6});
        // Thirteen live empty entries fill SUB's first cluster with its dots
        // and DEEP: what follows lies in the cluster it grew into.
        for (int i = 1; i <= 13; ++i) {
            ImageBuilder::Entry e;
            e.name11 = short_name("E" + std::to_string(i) + ".TXT");
            e.date = dos_date(1994, 5, 17);
            b.add_entry(4, e);
        }
        const int last = b.add_file(4, "LAST.TXT", pattern(cb + 100, 'a'), {10, 12});
        b.add_file(0, "LIVE.BIN", pattern(cb, 'l'), {11});
        b.add_entry(4, deleted_dir_entry("LOOP", 4));
        const int x = b.add_file(6, "XRAY.TXT", pattern(cb, 'B'), {7});
        b.add_entry(6, deleted_dir_entry("BACK", 4));
        const int gone = b.add_file(6, "GONE.TXT", pattern(50, 'g'), {13});
        b.delete_entry(6, gone);
        b.delete_entry(6, x);
        b.delete_entry(4, last);
        b.delete_entry(4, 2);  // DEEP
        b.delete_entry(0, m);
        b.delete_entry(0, m + 1);  // SUB
        b.add_file(0, "NEW.BIN", pattern(cb, 'n'), {13});
    }
};

class ClaimsBelow : public ::testing::Test {
  protected:
    RunResult run(std::vector<std::string> args, const std::string& keys = "") {
        std::vector<std::string> all = {"--console=cp932", "--no-undo", "--drive", "A=" + path_};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvix(all, keys);
    }
    TempDir dir_;
    std::string path_ = dir_.file("floppy.img");
};

TEST_F(ClaimsBelow, TheWalkPassesOverTheClustersADeletedTreeGrewInto) {
    TARVIX_NEED_TOOLS("mtype", "fsck.fat");
    const AroundATree disk;
    disk.b.write_file(path_);
    // The plain walk takes SUB's two clusters, the claims-aware one passes
    // over SUB, the cluster it grew into, DEEP and X.TXT.
    const RunResult r = run({"--smart", "A:\\MIKE.TXT"}, "y\n4\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host_lines(r.err),
              "tarvix: ?IKE.TXT: the two walks take different clusters:\n"
              "tarvix:   1 (the next free clusters): 002-005\n"
              "tarvix:   2 (around the other deleted files' clusters): 002-003 008-009\n"
              "tarvix: ?IKE.TXT: walk 2 passes the text check and walk 1 does not (a NUL byte at byte 1036): "
              "walk 2 is taken\n");
    EXPECT_EQ(must("MTOOLS_SKIP_CHECK=1 mtype -i " + path_ + " ::MIKE.TXT"), disk.mike);
    const ShellResult fsck = shell("fsck.fat -n " + path_);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// The same made by mtools as a user makes it: MIKE.TXT written where FILL
// was, around DOCS and DOCS\SUB, whose twenty files made SUB grow past its
// first cluster, then the tree removed with mdeltree and MIKE.TXT deleted.
TEST_F(ClaimsBelow, AFileWrittenAroundATreeMtoolsDeletedComesBackWhole) {
    TARVIX_NEED_TOOLS("mformat", "mcopy", "mmd", "mdel", "mdeltree", "mtype", "fsck.fat");
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
    const std::string mike = pattern(2048, 'A');
    write_file(dir_.file("mike"), mike);
    write_file(dir_.file("fill"), std::string(1024, 'f'));
    std::string make = mtools + "mformat -C -f 1440 -i " + path_ + " :: && " + mtools + "mcopy -i " + path_ +
                       " " + dir_.file("fill") + " ::FILL && " + mtools + "mmd -i " + path_ +
                       " ::DOCS ::DOCS/SUB";
    std::vector<std::string> inside;
    for (int i = 1; i <= 20; ++i) {
        inside.push_back(random_bytes(300, static_cast<unsigned>(i)));
        const std::string file = dir_.file("s" + std::to_string(i));
        write_file(file, inside.back());
        make +=
            " && " + mtools + "mcopy -i " + path_ + " " + file + " ::DOCS/SUB/S" + std::to_string(i) + ".TXT";
    }
    make += " && " + mtools + "mdel -i " + path_ + " ::FILL && " + mtools + "mcopy -i " + path_ + " " +
            dir_.file("mike") + " ::MIKE.TXT && " + mtools + "mdeltree -i " + path_ + " ::DOCS && " + mtools +
            "mdel -i " + path_ + " ::MIKE.TXT";
    must(make);
    const std::string image = read_file(path_);
    const std::string walks =
        "the two walks take different clusters: 1 (the next free clusters) 002-005, 2 (around the other "
        "deleted files' clusters) 002-003 01b-01c";
    const std::string taken =
        "walk 2 passes the text check and walk 1 does not (a NUL byte at byte 1036): walk 2 is taken\n";

    // Alone: DOCS (4), SUB (5), its files and the cluster it grew into (21)
    // are left to the tree; the content check takes walk 2.
    RunResult r = run({"--smart", "A:\\MIKE.TXT"}, "y\n4\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host_lines(r.err),
              "tarvix: ?IKE.TXT: the two walks take different clusters:\n"
              "tarvix:   1 (the next free clusters): 002-005\n"
              "tarvix:   2 (around the other deleted files' clusters): 002-003 01b-01c\n"
              "tarvix: ?IKE.TXT: " +
                  taken);
    EXPECT_EQ(must(mtools + "mtype -i " + path_ + " ::MIKE.TXT"), mike);
    ShellResult fsck = shell("fsck.fat -n " + path_);
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // With --all, then the tree: every file of it comes back whole.
    write_file(path_, image);
    r = run({"--smart", "--all", "A:\\"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "tarvix: A:\\_IKE.TXT: " + walks + "\ntarvix: A:\\_IKE.TXT: " + taken +
                         "tarvix: 2 brought back, 0 skipped\n");
    EXPECT_EQ(must(mtools + "mtype -i " + path_ + " ::_IKE.TXT"), mike);
    r = run({"--smart", "--tree", "A:\\_OCS\\?UB"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "tarvix: 21 brought back, 0 skipped\n");
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(must(mtools + "mtype -i " + path_ + " ::_OCS/_UB/_" + std::to_string(i) + ".TXT"),
                  inside[i - 1]);
    }
    fsck = shell("fsck.fat -n " + path_);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// The records of the directories below carry their grades, found by the
// same rules from their own entries; the listing's grade counts the tree's
// clusters as one claimant.
TEST_F(ClaimsBelow, RecursiveRecordsAreGradedInEveryDirectory) {
    const AroundATree disk;
    disk.b.write_file(path_);
    const RunResult g = run({"--grade", "A:\\"});
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_EQ(g.out.substr(0, g.out.find("\n\n") + 1),
              "\r?IKE     TXT     2048  94-05-17   10:30   002     4 cluster(s)  ! D  crosses ?UB; text: a "
              "NUL byte at byte 1036\n"
              "\r?UB          <DIR>     94-05-17   10:30   004                   ! A\n");
    // In Japanese the claim names the directory as the English does.
    const RunResult ja = run({"--messages=ja", "--grade", "A:\\"});
    ASSERT_EQ(ja.code, 0) << ja.err;
    EXPECT_NE(ja.out.find(" 4 cluster(s)  ! D  " +
                          cp932("?UB のクラスタにかかります。text: 1036 バイト目に NUL バイトがあります\n")),
              std::string::npos)
        << ja.out;
    const RunResult tsv = run({"--grade", "--recursive", "--list-format=tsv", "A:\\"});
    ASSERT_EQ(tsv.code, 0) << tsv.err;
    EXPECT_EQ(tsv.err, "");
    EXPECT_EQ(
        tsv.out,
        "A:\\\t?IKE.TXT\te5494b4520202020545854\t\tA\t2048\t1994-05-17T10:30:00\t2\t4\ttrue\t2-5\tD\tcrosses "
        "?UB; text: a NUL byte at byte 1036\n"
        "A:\\\t?UB\te555422020202020202020\t\tD\t0\t1994-05-17T10:30:00\t4\t0\ttrue\t4-5\tA\t\n"
        "A:\\?UB\t?EEP\te545455020202020202020\t\tD\t0\t1994-05-17T10:30:00\t6\t0\ttrue\t6\tA\t\n"
        "A:\\?UB\t?AST.TXT\te541535420202020545854\t\tA\t612\t1994-05-17T10:30:00\t10\t2\ttrue\t10,"
        "12\tB\tassumed to go on past clusters in use (00b)\n"
        "A:\\?UB\t?OOP\te54f4f5020202020202020\t\tD\t0\t1994-05-17T10:30:00\t4\t0\ttrue\t4-5\tA\t\n"
        "A:\\?UB\\?EEP\t?RAY.TXT\te552415920202020545854\t\tA\t512\t1994-05-17T10:30:00\t7\t1\ttrue\t7\tA\t\n"
        "A:\\?UB\\?EEP\t?ACK\te541434b20202020202020\t\tD\t0\t1994-05-17T10:30:00\t4\t0\ttrue\t4-5\tA\t\n"
        "A:\\?UB\\?EEP\t?ONE.TXT\te54f4e4520202020545854\t\tA\t50\t1994-05-17T10:30:"
        "00\t13\t1\tfalse\t\tE\tits first cluster is in use\n");
    const RunResult json = run({"--grade", "--recursive", "--list-format=json", "A:\\"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find(R"({"dir":"A:\\?UB","name":"?AST.TXT",)"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(
                  R"x("walk":"10,12","grade":"B","reasons":"assumed to go on past clusters in use (00b)"})x"),
              std::string::npos)
        << json.out;
}

}  // namespace
}  // namespace tarvix::test
