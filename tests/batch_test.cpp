// --all and --tree: many deleted entries brought back in one run without a
// question, on volumes made by mkfs.fat and mtools and on exact layouts of the
// image builder. Afterwards fsck.fat finds nothing, every file reads back
// with mtools equal to its original, the plan and the lines are exactly as
// written here, and one undo journal puts the whole run back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "mtools_volume.h"
#include "shell.h"
#include "skip_layout.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

class BatchDisk : public MtoolsVolume {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mdeltree", "fsck.fat");
        make_volume();
    }

    // A cluster number as the program writes it: 3 hex digits on a 12-bit
    // FAT, 4 on a 16-bit one.
    std::string hex(unsigned c) const {
        char text[8];
        std::snprintf(text, sizeof text, fat12_ ? "%03x" : "%04x", c);
        return text;
    }
    unsigned clusters_for(size_t size) const {
        return static_cast<unsigned>((size + cluster_bytes_ - 1) / cluster_bytes_);
    }
    // "003-005" for count clusters from first, "008" for one.
    std::string span(unsigned first, unsigned count) const {
        return count == 1 ? hex(first) : hex(first) + "-" + hex(first + count - 1);
    }
    std::string counted(unsigned n) const { return std::to_string(n) + (n == 1 ? " cluster" : " clusters"); }
    // The line of a file brought back from count clusters at first.
    std::string file_line(const std::string& path, unsigned first, unsigned count) const {
        return "file " + path + ": first cluster " + hex(first) + ", " + counted(count) + ": " +
               span(first, count) + "\n";
    }

    RunResult run(const std::vector<std::string>& host_options, const std::string& target) {
        return bring_back(target, "", host_options);
    }
    // The run's journal puts the volume back as it was before the run.
    void expect_undone_to(const std::string& before) {
        ASSERT_FALSE(journal_.empty());
        const RunResult u = run_tarvix({"--undo", journal_});
        EXPECT_EQ(u.code, 0) << u.err;
        EXPECT_TRUE(read_file(img_) == before);
    }
};

// A directory with a mix: an 8.3 name whose '_' form is taken by a live file,
// a long name, two names that lose the same first letter, and a file whose
// first cluster another file has taken since.
TEST_P(BatchDisk, AllBringsBackEveryOfferedFileOfTheDirectoryInPlace) {
    const size_t u = cluster_bytes_;
    const std::string letter = random_bytes(2 * u + 276, 1), long_named = random_bytes(u + 188, 2),
                      amemo = random_bytes(100, 3), bmemo = random_bytes(u + 1, 4),
                      live = random_bytes(90, 5), gone = random_bytes(80, 6), reuse = random_bytes(70, 7);
    must(m("mmd") + "::DOCS");
    put("DOCS/LETTER.TXT", letter);
    put("DOCS/My Long Name.txt", long_named);
    put("DOCS/AMEMO.TXT", amemo);
    put("DOCS/BMEMO.TXT", bmemo);
    put("DOCS/_ETTER.TXT", live);
    put("DOCS/GONE.TXT", gone);
    // GONE.TXT's cluster goes to a file of the root.
    must(m("mdel") + "::DOCS/GONE.TXT");
    put("REUSE.TXT", reuse);
    must(m("mdel") + "::DOCS/LETTER.TXT '::DOCS/My Long Name.txt' ::DOCS/AMEMO.TXT ::DOCS/BMEMO.TXT");
    expect_clean();
    const std::string before = read_file(img_);

    // mtools gives DOCS cluster 2 and every file the next free clusters.
    const unsigned c_letter = 3, c_long = c_letter + clusters_for(letter.size()),
                   c_a = c_long + clusters_for(long_named.size()), c_b = c_a + 1,
                   c_live = c_b + clusters_for(bmemo.size()), c_gone = c_live + 1;
    const std::string names_lines =
        "tarvix: A:\\DOCS\\?ETTER.TXT: the name _ETTER.TXT is taken in A:\\DOCS; it comes back as "
        "0ETTER.TXT\n"
        "tarvix: A:\\DOCS\\?MEMO.TXT: the name _MEMO.TXT is taken in A:\\DOCS; it comes back as 0MEMO.TXT\n"
        "tarvix: A:\\DOCS\\?ONE.TXT: skipped: its first cluster (" +
        hex(c_gone) + ") is in use\n";

    // Out first: the same plan, the files in DIR, the image as it was.
    const std::string to = dir_.file("to");
    must("mkdir " + to);
    const RunResult out = run({"--all", "--to", to}, "A:\\DOCS\\");
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.err, names_lines + "tarvix: written to " + to + "/0ETTER.TXT (" +
                           std::to_string(letter.size()) + " bytes)\ntarvix: written to " + to +
                           "/My Long Name.txt (" + std::to_string(long_named.size()) +
                           " bytes)\ntarvix: written to " + to +
                           "/_MEMO.TXT (100 bytes)\ntarvix: written to " + to + "/0MEMO.TXT (" +
                           std::to_string(bmemo.size()) + " bytes)\ntarvix: 4 brought back, 1 skipped\n");
    EXPECT_TRUE(read_file(img_) == before);
    EXPECT_EQ(read_file(to + "/0ETTER.TXT"), letter);
    EXPECT_EQ(read_file(to + "/My Long Name.txt"), long_named);
    EXPECT_EQ(read_file(to + "/_MEMO.TXT"), amemo);
    EXPECT_EQ(read_file(to + "/0MEMO.TXT"), bmemo);
    EXPECT_EQ(must("ls " + to + " | wc -l"), "4\n");

    const RunResult r = run({"--all", "--long-names"}, "A:\\DOCS\\");
    EXPECT_EQ(r.out, out.out);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, file_line("A:\\DOCS\\0ETTER.TXT", c_letter, clusters_for(letter.size())) +
                         file_line("A:\\DOCS\\MYLONG~1.TXT", c_long, clusters_for(long_named.size())) +
                         file_line("A:\\DOCS\\_MEMO.TXT", c_a, 1) + file_line("A:\\DOCS\\0MEMO.TXT", c_b, 2) +
                         "conflict: cluster " + hex(c_gone) +
                         ", the first cluster of A:\\DOCS\\?ONE.TXT, is in use\n");
    EXPECT_EQ(r.err, names_lines + "tarvix: 4 brought back, 1 skipped\n");
    expect_clean();
    EXPECT_EQ(get("DOCS/0ETTER.TXT"), letter);
    EXPECT_EQ(get("DOCS/My Long Name.txt"), long_named);
    EXPECT_EQ(get("DOCS/_MEMO.TXT"), amemo);
    EXPECT_EQ(get("DOCS/0MEMO.TXT"), bmemo);
    EXPECT_EQ(get("DOCS/_ETTER.TXT"), live);
    EXPECT_EQ(get("REUSE.TXT"), reuse);
    expect_undone_to(before);
}

// A directory deleted with mdeltree, holding files and a subdirectory, all
// with long names: the whole tree comes back under its paths.
TEST_P(BatchDisk, TreeBringsBackADeletedDirectoryAndEverythingBelowIt) {
    const std::string one = random_bytes(3 * cluster_bytes_ / 2, 11), two = random_bytes(40, 12),
                      three = random_bytes(2 * cluster_bytes_, 13), keep = random_bytes(99, 14);
    must(m("mmd") + "'::Old Docs' '::Old Docs/Sub Dir'");
    put("Old Docs/Letter one.txt", one);
    put("Old Docs/Sub Dir/Note two.txt", two);
    put("Old Docs/Sub Dir/Data three.bin", three);
    put("Keep.txt", keep);
    must(m("mdeltree") + "'::Old Docs'");
    expect_clean();

    // Out: the host tree is the original tree, the image as it was.
    const std::string tree = dir_.file("tree"), to = dir_.file("to");
    must("mkdir -p '" + tree + "/Old Docs/Sub Dir' " + to);
    write_file(tree + "/Old Docs/Letter one.txt", one);
    write_file(tree + "/Old Docs/Sub Dir/Note two.txt", two);
    write_file(tree + "/Old Docs/Sub Dir/Data three.bin", three);
    const std::string before = read_file(img_);
    const RunResult out = run({"--tree", "--long-names", "--to", to}, "A:\\Old Docs");
    EXPECT_EQ(out.code, 0) << out.err;
    EXPECT_TRUE(read_file(img_) == before);
    const ShellResult diff = shell("diff -r " + tree + " " + to);
    EXPECT_EQ(diff.status, 0) << diff.output;

    // Old Docs in 2, Sub Dir in 3, then the files in their order.
    const unsigned c_one = 4, c_two = c_one + clusters_for(one.size()), c_three = c_two + 1;
    const RunResult r = run({"--tree", "--long-names"}, "A:\\Old Docs");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "directory A:\\OLDDOC~1: 1 cluster: " + hex(2) +
                         "\n"
                         "directory A:\\OLDDOC~1\\SUBDIR~1: 1 cluster: " +
                         hex(3) + "\n" +
                         file_line("A:\\OLDDOC~1\\LETTER~1.TXT", c_one, clusters_for(one.size())) +
                         file_line("A:\\OLDDOC~1\\SUBDIR~1\\NOTETW~1.TXT", c_two, 1) +
                         file_line("A:\\OLDDOC~1\\SUBDIR~1\\DATATH~1.BIN", c_three, 2));
    EXPECT_EQ(r.err, "tarvix: 5 brought back, 0 skipped\n");
    EXPECT_EQ(r.out, out.out);
    expect_clean();
    EXPECT_EQ(get("Old Docs/Letter one.txt"), one);
    EXPECT_EQ(get("Old Docs/Sub Dir/Note two.txt"), two);
    EXPECT_EQ(get("Old Docs/Sub Dir/Data three.bin"), three);
    EXPECT_EQ(get("Keep.txt"), keep);
}

// --all --tree from the root: the deleted directory and its files come back
// with the root's deleted files; --dry-run prints the same plan and leaves
// the image as it was.
TEST_P(BatchDisk, AllWithTreeGoesIntoDeletedSubdirectoriesAndDryRunWritesNothing) {
    const std::string inner = random_bytes(700, 21), outer = random_bytes(300, 22);
    must(m("mmd") + "'::Old Docs'");
    put("Old Docs/Inner file.txt", inner);
    put("Outer file.txt", outer);
    must(m("mdeltree") + "'::Old Docs'");
    must(m("mdel") + "'::Outer file.txt'");
    const std::string before = read_file(img_);

    const RunResult dry = run({"--all", "--tree", "--dry-run"}, "A:\\");
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_TRUE(read_file(img_) == before);
    const RunResult r = run({"--all", "--tree", "--long-names"}, "A:\\");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, dry.out);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "directory A:\\OLDDOC~1: 1 cluster: " + hex(2));
    EXPECT_EQ(r.err, "tarvix: 3 brought back, 0 skipped\n");
    expect_clean();
    EXPECT_EQ(get("Old Docs/Inner file.txt"), inner);
    EXPECT_EQ(get("Outer file.txt"), outer);
}

INSTANTIATE_TEST_SUITE_P(Judges, BatchDisk, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string("Fat") + param.param;
                         });

// Exact layouts for what mtools does not make: a deleted directory whose
// second cluster another file has taken since.
class BatchLayout : public ::testing::Test {
  protected:
    RunResult run(const std::vector<std::string>& host_options, const std::string& target) {
        b_.write_file(img_);
        std::vector<std::string> args = {"--console=cp932", "--no-undo", "--drive", "A=" + img_};
        args.insert(args.end(), host_options.begin(), host_options.end());
        args.push_back(target);
        return run_tarvix(args);
    }
    void expect_clean() {
        const ShellResult r = shell("fsck.fat -n " + img_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    TempDir dir_;
    std::string img_ = dir_.file("img");
    ImageBuilder b_;
};

TEST_F(BatchLayout, TreeWhoseSecondDirectoryClusterWasReusedBringsBackWhatTheFirstHolds) {
    TARVIX_NEED_TOOLS("fsck.fat");
    // DOCS fills cluster 2 (".", "..", 14 files in 3 to 16) and grew into
    // cluster 20, which holds one more file (in 21).
    const uint16_t docs = b_.add_dir(0, "DOCS", {2, 20});
    std::vector<int> slots;
    for (int i = 0; i < 14; ++i) {
        const uint16_t c = static_cast<uint16_t>(3 + i);
        slots.push_back(b_.add_file(docs, "F" + std::to_string(i) + ".TXT", random_bytes(100, 30 + i), {c}));
    }
    slots.push_back(b_.add_file(docs, "LAST.TXT", random_bytes(100, 50), {21}));
    const int docs_slot = 0;
    for (int slot : slots) b_.delete_entry(docs, slot);
    b_.delete_entry(0, docs_slot);
    // A new file takes cluster 20.
    b_.add_file(0, "NEW.BIN", random_bytes(300, 51), {20});

    const RunResult r = run({"--tree"}, "A:\\DOCS");
    EXPECT_EQ(r.code, 0) << r.err;
    std::string plan = "directory A:\\DOCS: 1 cluster: 002\n";
    for (int i = 0; i < 14; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "file A:\\DOCS\\_%d.TXT: first cluster %03x, 1 cluster: %03x\n", i,
                      3 + i, 3 + i);
        plan += line;
    }
    plan +=
        "conflict: A:\\DOCS goes on past cluster 002, but no free cluster reads as its next one (it may be "
        "in "
        "use now)\n";
    EXPECT_EQ(r.out, plan);
    EXPECT_EQ(r.err, "tarvix: 15 brought back, 0 skipped\n");
    expect_clean();
}

// Each reason to skip an entry, and a name whose --first-char form is
// taken; the entries in the order of their first clusters.
TEST_F(BatchLayout, AllSkipsWhatCannotComeBackAndSaysWhy) {
    TARVIX_NEED_TOOLS("fsck.fat");
    add_all_skip_entries(b_);

    const RunResult r = run({"--all", "--first-char=m"}, "A:\\");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "file A:\\_EMO.TXT: first cluster 003, 1 cluster: 003\n"
              "file A:\\MOTE.TXT: first cluster 004, 2 clusters: 004-005\n"
              "file A:\\MWIN.TXT: first cluster 007, 2 clusters: 007-008\n"
              "conflict: cluster 002, the first cluster of A:\\?NUSE.TXT, is in use\n"
              "conflict: cluster 008 is the first cluster of A:\\?WIN2.TXT and a cluster of A:\\MWIN.TXT\n");
    EXPECT_EQ(r.err,
              "tarvix: A:\\?MPTY.TXT: skipped: its first cluster is 0\n"
              "tarvix: A:\\?NUSE.TXT: skipped: its first cluster (002) is in use\n"
              "tarvix: A:\\?EMO.TXT: the name MEMO.TXT is taken in A:\\; it comes back as _EMO.TXT\n"
              "tarvix: A:\\?WIN2.TXT: skipped: its first cluster (008) goes to A:\\MWIN.TXT\n"
              "tarvix: A:\\?AR.TXT: skipped: its first cluster (ff0) is out of range (the highest is b20)\n"
              "tarvix: 3 brought back, 4 skipped\n");
    expect_clean();
}

// A crafted tree deeper than any path DOS can name: followed 64 levels
// down, the rest skipped with a line.
TEST_F(BatchLayout, TreeStopsAtItsDepthBound) {
    TARVIX_NEED_TOOLS("fsck.fat");
    std::vector<uint16_t> dirs = {0};
    for (int i = 0; i < 65; ++i) dirs.push_back(b_.add_dir(dirs.back(), "D" + std::to_string(i)));
    // Each directory's entry is its parent's first slot after "." and "..".
    for (size_t i = dirs.size() - 1; i >= 1; --i) b_.delete_entry(dirs[i - 1], dirs[i - 1] == 0 ? 0 : 2);

    const RunResult r = run({"--tree"}, "A:\\D0");
    EXPECT_EQ(r.code, 1);
    std::string deepest = "A:\\D0";
    for (int i = 1; i < 63; ++i) deepest += "\\_" + std::to_string(i);
    EXPECT_EQ(r.err,
              "tarvix: " + deepest +
                  "\\?63: skipped: the directories go deeper than 64\ntarvix: 63 brought back, 1 skipped\n");
    expect_clean();
}

// Long names a crafted disk may hold: every file brought out lands inside
// DIR, under a name that is one name there.
TEST_F(BatchLayout, AllToKeepsCraftedLongNamesInsideTheDirectory) {
    const struct {
        const char* long_name;
        const char* short_name;
        const char* host_name;
    } cases[] = {
        {"..", "DOTDOT.TXT", "%2E%2E"},
        {".", "DOT.TXT", "%2E"},
        {"../../x/evil", "EVIL.TXT", "..%2F..%2Fx%2Fevil"},
    };
    uint16_t cluster = 10;
    for (const auto& c : cases) {
        b_.add_long_name(0, c.long_name, short_name(c.short_name));
        b_.delete_entry(0, b_.add_file(0, c.short_name, random_bytes(100, cluster), {cluster}));
        ++cluster;
    }
    const std::string outer = dir_.file("outer"), to = outer + "/to";
    must("mkdir -p " + to);
    const RunResult r = run({"--all", "--to", to}, "A:\\");
    EXPECT_EQ(r.code, 0) << r.err;
    cluster = 10;
    for (const auto& c : cases) EXPECT_EQ(read_file(to + "/" + c.host_name), random_bytes(100, cluster++));
    EXPECT_EQ(must("find " + outer + " -mindepth 1 | sort"),
              outer + "/to\n" + to + "/%2E\n" + to + "/%2E%2E\n" + to + "/..%2F..%2Fx%2Fevil\n");
}

// The command lines --all and --tree refuse, each with one line and the
// exit code of a bad host option, before anything is read.
TEST(BatchOptions, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--all", "-v", "A:\\"},
         "tarvix: --all: takes one target and no -v, -s or -m: it asks no question\n"},
        {{"--tree"}, "tarvix: --tree: takes one target and no -v, -s or -m: it asks no question\n"},
        {{"--first-char=Q", "A:\\"}, "tarvix: --first-char: only with --all or --tree\n"},
        {{"--all", "--first-char=ab", "A:\\"},
         "tarvix: --first-char=ab: expects one character a short name may begin with\n"},
        {{"--all", "--first-char=.", "A:\\"},
         "tarvix: --first-char=.: expects one character a short name may begin with\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tarvix(c.args);
        EXPECT_EQ(r.code, 4) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace tarvix::test
