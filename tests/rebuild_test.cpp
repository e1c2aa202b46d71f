// Bringing a deleted file back on built images, through the real binary with
// the keys on standard input: the clusters taken (used ones stepped over, the
// wrap past the highest cluster, fewer free clusters than promised), the size
// written, the first character given back, the cluster dialogues of view and
// dump mode with their exact banners, manual mode, the end of input at every
// question, and writes that fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "built_image.h"
#include "fault_runs.h"
#include "files.h"
#include "frame/driver.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "journal_lines.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

const std::string kEsc = "\x1b";
const std::string kCtrlC = "\x03";

std::string hex(unsigned value, bool fat16) {
    char text[8];
    std::snprintf(text, sizeof text, fat16 ? "%04x" : "%03x", value);
    return text;
}

std::string take_banner(unsigned c, bool fat16) {
    return cp932(std::string("\r   *------------------------------ 番号 ") + hex(c, fat16) +
                 " のクラスタを割り当てます ------*   \n");
}
std::string skip_banner(unsigned c, bool fat16) {
    return cp932(std::string("\r   *----------------------------- 番号 ") + hex(c, fat16) +
                 " のクラスタはスキップします -----*   \n");
}
// The first cluster of a file rebuilt in recovery mode, acknowledged with a key.
std::string notice(unsigned c, bool fat16) {
    return cp932(std::string("\nクラスタ番号 (") + hex(c, fat16) + ") | ") + message_cp932(25) +
           take_banner(c, fat16) + "\n";
}
// The question about one cluster, answered y or n (standard error only).
std::string taken(unsigned c, bool fat16) {
    return message_cp932(36) + take_banner(c, fat16) + "\n";
}
std::string skipped(unsigned c, bool fat16) {
    return message_cp932(36) + skip_banner(c, fat16) + "\n";
}
// The closing question with its echoed answer.
std::string closing(const std::string& answer) {
    return std::string("\n") + message_cp932(38) + answer;
}
std::string second_question(unsigned c, bool fat16, const std::string& answer) {
    return std::string("\n") + cp932(std::string("\rクラスタ番号 ") + hex(c, fat16) + " ") +
           message_cp932(39) + answer;
}

const std::string kOpening = message_cp932(24) + message_cp932(33);
const std::string kDone = message_cp932(22) + message_cp932(17);

// A FAT12 volume of 36 clusters (2 to 37) and a one-sector root directory.
Geometry tiny() {
    Geometry g;
    g.total_sectors = 40;
    g.root_entries = 16;
    return g;
}

// Runs in code page 932: the host's options, then the program's.
class Rebuild : public BuiltImage {
  protected:
    RunResult run(const ImageBuilder& b, std::vector<std::string> program_args, const std::string& keys,
                  std::vector<std::string> host_args = {}) {
        std::vector<std::string> all = {"--console=cp932"};
        all.insert(all.end(), host_args.begin(), host_args.end());
        all.insert(all.end(), program_args.begin(), program_args.end());
        return run_on(b, all, keys);
    }
};

// --- Which clusters a file gets -----------------------------------------

TEST_F(Rebuild, UsedClustersInBetweenAreSteppedOverAndTheFileReadsBackWhole) {
    for (bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
        ImageBuilder b(fat16 ? fat16_small() : Geometry{});
        const uint32_t cb = b.cluster_bytes();
        const std::string lost = pattern(3 * cb + 17, 'a');
        const std::string live = pattern(3 * cb, 'K');
        // The lost file's clusters alternate with a live file's.
        const int lost_index = b.add_file(0, "LOST.TXT", lost, {2, 4, 6, 8});
        b.add_file(0, "LIVE.TXT", live, {3, 5, 7});
        b.delete_entry(0, lost_index);
        const RunResult r = run(b, {"A:\\LOST.TXT"}, "y4\r");
        EXPECT_EQ(r.code, 0) << r.err;
        // LIVE.TXT's clusters lie where the old size would have had LOST.TXT
        // go on: what follows them may be another file's.
        EXPECT_EQ(r.err, kOpening + message_cp932(22) +
                             "tarvix: the chain stepped over 3 clusters in use (the first " +
                             (fat16 ? "0003" : "003") + ") inside its old size; from byte " +
                             std::to_string(cb) + " on, the file's content may belong to another file\n" +
                             message_cp932(17));
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.chain(2), (std::vector<uint16_t>{2, 4, 6, 8}));
        EXPECT_EQ(a.entry_bytes(0, lost_index).substr(0, 11), short_name("LOST.TXT"));
        // Exactly the clusters its old size needs: the old size is kept.
        EXPECT_EQ(size_of(a, 0, lost_index), lost.size());
        std::string contents;
        for (uint16_t c : a.chain(2)) contents += a.read_cluster(c);
        EXPECT_EQ(contents.substr(0, lost.size()), lost);
        EXPECT_EQ(a.chain(3), (std::vector<uint16_t>{3, 5, 7}));
        expect_clean();
    }
}

TEST_F(Rebuild, TheWalkWrapsPastTheHighestClusterToClusterTwo) {
    for (bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
        ImageBuilder b(fat16 ? fat16_small() : Geometry{});
        const uint16_t top = b.max_cluster();
        const std::string lost = pattern(4 * b.cluster_bytes(), 'w');
        const int index = b.add_file(0, "WRAP.TXT", lost, {static_cast<uint16_t>(top - 1), top, 2, 3});
        b.add_file(0, "LIVE.TXT", "live", {4});
        b.delete_entry(0, index);
        const RunResult r = run(b, {"A:\\WRAP.TXT"}, "y4\r");
        EXPECT_EQ(r.code, 0) << r.err;
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.chain(static_cast<uint16_t>(top - 1)),
                  (std::vector<uint16_t>{static_cast<uint16_t>(top - 1), top, 2, 3}));
        // The reserved entries 0 and 1 are as they were.
        EXPECT_EQ(a.fat(0), b.fat(0));
        EXPECT_EQ(a.fat(1), b.fat(1));
        expect_clean();
    }
}

TEST_F(Rebuild, AnotherCountGetsWholeClustersAndADirectoryOnlyItsFirstCluster) {
    // A deleted directory NOTE and a deleted file NOTE. The directory comes
    // back with its first cluster and size 0, without a count question; the
    // file, given three clusters where it had two, steps over the directory's
    // cluster, and as NOTE exists by then its first character is asked: M.
    ImageBuilder b;
    b.add_dir(0, "NOTE", {4});
    const int file = b.add_file(0, "NOTE", pattern(700, 'n'), {2, 3});
    b.delete_entry(0, 0);
    b.delete_entry(0, file);
    const RunResult r = run(b, {"A:\\NOTE"}, "yy3\rM");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(22) + kOpening + "\n\"NOTE\" " + message_cp932(23) +
                         message_cp932(18) + kDone);
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.entry_bytes(0, 0).substr(0, 11), short_name("NOTE"));
    EXPECT_EQ(a.chain(4), (std::vector<uint16_t>{4}));
    EXPECT_EQ(size_of(a, 0, 0), 0u);
    EXPECT_EQ(a.entry_bytes(0, file).substr(0, 11), short_name("MOTE"));
    EXPECT_EQ(a.chain(2), (std::vector<uint16_t>{2, 3, 5}));
    EXPECT_EQ(size_of(a, 0, file), 3u * 512);
    expect_clean();
}

// A tiny volume: LIVE.TXT in clusters 2 to 21, a deleted directory DATA in 22
// and a deleted file DATA in 23 to 25; 16 clusters free. The directory's
// cluster counts towards the space the run has given away, so the file
// cannot have all 16 clusters the free-space figure showed.
ImageBuilder two_datas() {
    ImageBuilder b(tiny());
    b.add_file(0, "LIVE.TXT", pattern(20 * 512, 'L'));
    b.add_dir(0, "DATA", {22});
    b.add_file(0, "DATA", pattern(3 * 512, 'd'), {23, 24, 25});
    b.delete_entry(0, 1);
    b.delete_entry(0, 2);
    return b;
}

TEST_F(Rebuild, ADirectoryBroughtBackLeavesALaterFileOfTheRunItsClusterLess) {
    // The file asks for all 16 clusters the free-space figure showed, but the
    // directory has taken one of them: the space question, and n leaves the
    // file deleted. (The walk would otherwise have found a cluster fewer
    // than the size the test let through.)
    const ImageBuilder b = two_datas();
    ASSERT_EQ(b.free_clusters(), 16u);
    const RunResult r = run(b, {"A:\\DATA"}, "yy16\rn");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(22) + kOpening + message_cp932(28) +
                         message_cp932(29) + message_cp932(17));
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.chain(22), (std::vector<uint16_t>{22}));
    EXPECT_EQ(static_cast<uint8_t>(a.entry_bytes(0, 2)[0]), 0xE5);
    EXPECT_EQ(a.free_clusters(), 15u);
    expect_clean();
}

TEST_F(Rebuild, AFirstByteOfE5IsStoredAsItsStandIn) {
    // 0xE5 0x40 is a double-byte character whose lead byte is the deleted mark.
    ImageBuilder b;
    const int index = b.add_file(0,
                                 "\xE5\x40"
                                 "AB.TXT",
                                 "kanji", {2});
    b.delete_entry(0, index);
    const RunResult r = run(b,
                            {"A:\\\xE5\x40"
                             "AB.TXT"},
                            "y1\r");
    EXPECT_EQ(r.code, 0) << r.err;
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.entry_bytes(0, index).substr(0, 11),
              "\x05\x40"
              "AB    TXT");
    EXPECT_EQ(a.chain(2), (std::vector<uint16_t>{2}));
    expect_clean();
    // It no longer reads as deleted.
    const RunResult listing = run(a, {"A:\\"}, "");
    EXPECT_NE(listing.err.find(message_cp932(32)), std::string::npos) << listing.err;
}

TEST_F(Rebuild, AFirstClusterInTheReservedEntriesIsInUse) {
    // A damaged FAT whose entry 1 reads free, and a deleted entry that names
    // cluster 1: offered by the search, refused by the collection (message 6);
    // the reserved entries are never linked into a chain.
    ImageBuilder b;
    b.set_fat(1, 0);
    b.delete_entry(0, b.add_entry(0, {short_name("ODD.TXT"), 0x20, 0, 0, 1, 100}));
    const RunResult r = run(b, {"A:\\ODD.TXT"}, "y1\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, kOpening + message_cp932(6) + message_cp932(17));
    EXPECT_TRUE(unchanged());
}

// --- The first character --------------------------------------------------

TEST_F(Rebuild, TheFirstCharacterIsAskedWhileTheNameExistsOrCannotStand) {
    // A live NOTE.TXT takes the typed name; then '+' cannot begin a name
    // (message 20); the half-width katakana ｱ can, and is echoed.
    ImageBuilder b;
    b.add_file(0, "NOTE.TXT", "live", {2});
    const int index = b.add_file(0, "XOTE.TXT", "lost", {3});
    b.delete_entry(0, index);
    const RunResult r = run(b, {"A:\\note.txt"}, "y1\r+\xB1");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, kOpening + "\n\"NOTE.TXT\" " + message_cp932(23) + message_cp932(18) +
                         message_cp932(20) + message_cp932(18) + kDone);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "+\xB1");
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.entry_bytes(0, index).substr(0, 11), "\xB1OTE    TXT");
    expect_clean();
}

TEST_F(Rebuild, ADoubleByteFirstCharacterGivesItsLeadByteAndIsNotEchoed) {
    // The entry still holds 0x5C, the trail byte of the lost ソ (0x83 0x5C);
    // a live ソ.TXT takes the typed name. A single-byte character cannot
    // stand before that trail byte (message 19); 表 (0x95 0x5C) typed as two
    // keys gives its lead byte, and its trail byte is drained.
    ImageBuilder b;
    const int index = b.add_file(0, "\x83\x5C.TXT", "so", {2});
    b.delete_entry(0, index);
    b.add_file(0, "\x83\x5C.TXT", "live", {3});
    const RunResult r = run(b, {"A:\\\x83\x5C.TXT"}, "y1\rA\x95\x5C");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, kOpening + "\n\"\x83\x5C.TXT\" " + message_cp932(23) + message_cp932(18) +
                         message_cp932(19) + message_cp932(18) + kDone);
    EXPECT_EQ(r.out.substr(r.out.size() - 1), "A");
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.entry_bytes(0, index).substr(0, 11), "\x95\x5C      TXT");
    // fsck.fat is not asked: it takes the trail byte 0x5C for a backslash and
    // calls the live name bad as well.
}

// Ctrl-C at the first-character question: nothing is written. With a 16-bit
// FAT the collection is shown once more first (in view mode with its
// first-cluster notice); with a 12-bit FAT the run ends at once.
TEST_F(Rebuild, CtrlCAtTheFirstCharacterQuestion) {
    for (bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
        ImageBuilder b(fat16 ? fat16_small() : Geometry{});
        b.add_file(0, "NOTE.TXT", "live", {3});
        b.delete_entry(0, b.add_file(0, "XOTE.TXT", "lost", {2}));
        const RunResult r = run(b, {"-v", "A:\\NOTE.TXT"}, "y1\rx\x03x");
        EXPECT_EQ(r.code, 2) << r.err;
        const std::string asked = "\n\"NOTE.TXT\" " + message_cp932(23) + message_cp932(18);
        EXPECT_EQ(r.err,
                  kOpening + notice(2, fat16) + asked + (fat16 ? notice(2, true) : "") + message_cp932(27));
        EXPECT_TRUE(unchanged());
    }
}

// --- View and dump mode -------------------------------------------------------

// FOO.TXT (2 clusters and 100 bytes) was in clusters 2 to 4; BAR.TXT holds 5.
ImageBuilder foo_and_bar(bool fat16) {
    ImageBuilder b(fat16 ? fat16_small() : Geometry{});
    const uint32_t cb = b.cluster_bytes();
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2 * cb + 100, 'f'), {2, 3, 4}));
    b.add_file(0, "BAR.TXT", pattern(cb, 'b'), {5});
    return b;
}

struct DialogueCase {
    const char* name;
    bool fat16;
    std::string mode;
    std::string keys;      // after "y3\r"
    std::string dialogue;  // standard error after the count question
    int code;
    std::vector<uint16_t> chain;  // empty: nothing written
    uint32_t clusters;            // of the size written; 0: the old size
    friend void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
};

class ClusterDialogue : public Rebuild, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(ClusterDialogue, TakesTheClustersTheUserChose) {
    const DialogueCase& c = GetParam();
    const ImageBuilder b = foo_and_bar(c.fat16);
    const RunResult r = run(b, {c.mode, "A:\\FOO.TXT"}, "y3\r" + c.keys);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, kOpening + c.dialogue);
    if (c.chain.empty()) {
        EXPECT_TRUE(unchanged());
        return;
    }
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.chain(2), c.chain);
    EXPECT_EQ(size_of(a, 0, 0),
              c.clusters == 0 ? 2 * b.cluster_bytes() + 100 : c.clusters * b.cluster_bytes());
    EXPECT_EQ(a.chain(5), (std::vector<uint16_t>{5}));
    expect_clean();
}

const std::string kDumpGap = "\n\n";  // the dump's blank lines around each sector heading

INSTANTIATE_TEST_SUITE_P(
    Keys, ClusterDialogue,
    ::testing::Values(
        DialogueCase{"YesYes12",
                     false,
                     "-v",
                     "xyy",
                     notice(2, false) + taken(3, false) + taken(4, false) + kDone,
                     0,
                     {2, 3, 4},
                     0},
        DialogueCase{"YesYes16",
                     true,
                     "-v",
                     "xyy",
                     notice(2, true) + taken(3, true) + taken(4, true) + kDone,
                     0,
                     {2, 3, 4},
                     0},
        DialogueCase{"NoThenTheNextFree",
                     false,
                     "-v",
                     "xnyy",
                     notice(2, false) + skipped(3, false) + taken(4, false) + taken(6, false) + kDone,
                     0,
                     {2, 4, 6},
                     0},
        DialogueCase{
            "EscYesThenNoAtTheSecondQuestion",
            true,
            "-v",
            "x\x1byn",
            notice(2, true) + message_cp932(36) + closing("y") + second_question(3, true, "n") + "\n" + kDone,
            0,
            {2},
            1},
        DialogueCase{"EscYesThenYesAtTheSecondQuestion",
                     false,
                     "-v",
                     "x\x1byy",
                     notice(2, false) + message_cp932(36) + closing("y") + second_question(3, false, "y") +
                         "\n" + kDone,
                     0,
                     {2, 3},
                     2},
        DialogueCase{"EscOnTheLastNeededCluster",
                     false,
                     "-v",
                     "xy\x1by",
                     notice(2, false) + taken(3, false) + message_cp932(36) + closing("y") + "\n" + kDone,
                     0,
                     {2, 3, 4},
                     0},
        DialogueCase{"EscThenNoBreaksOff",
                     false,
                     "-v",
                     "x\x1bn",
                     notice(2, false) + message_cp932(36) + closing("n") + "\n",
                     1,
                     {},
                     0},
        DialogueCase{"OtherKeysAskAgain",
                     false,
                     "-v",
                     "xq\x01yy",
                     notice(2, false) + message_cp932(36) + message_cp932(36) + taken(3, false) +
                         taken(4, false) + kDone,
                     0,
                     {2, 3, 4},
                     0},
        DialogueCase{"CtrlCAtTheNotice",
                     true,
                     "-v",
                     "\x03",
                     cp932("\nクラスタ番号 (0002) | ") + message_cp932(25) + message_cp932(27) + "\n",
                     1,
                     {},
                     0},
        DialogueCase{"CtrlCAtTheQuestion",
                     false,
                     "-v",
                     "x\x03",
                     notice(2, false) + message_cp932(36) + message_cp932(27) + "\n",
                     1,
                     {},
                     0},
        DialogueCase{
            "DumpMode",
            false,
            "-s",
            "xyy",
            kDumpGap + notice(2, false) + kDumpGap + taken(3, false) + kDumpGap + taken(4, false) + kDone,
            0,
            {2, 3, 4},
            0}),
    [](const ::testing::TestParamInfo<DialogueCase>& p) { return std::string(p.param.name); });

TEST_F(Rebuild, TheWalkComesBackToTheSkippedCluster) {
    // Only 2, 5 and 7 are free. After n at 5 and 7 the walk wraps round to 5:
    // message 45 and the closing question. Yes ends the file with what was
    // taken, or takes 5 too when it is exactly the cluster still missing.
    struct Case {
        const char* name;
        uint32_t old_size;
        std::string count;
        std::vector<uint16_t> old_clusters;
        std::vector<uint16_t> chain;
        std::string said;  // between message 22 and message 17
    };
    // A file that ends with its first cluster stepped over nothing; 5 taken
    // after 3 and 4 makes the line.
    const Case cases[] = {
        {"two clusters still missing", 2 * 512 + 1, "3", {2, 5, 7}, {2}, ""},
        {"one cluster still missing",
         512 + 1,
         "2",
         {2, 5},
         {2, 5},
         "tarvix: the chain stepped over 2 clusters in use (the first 003) inside its old size; "
         "from byte 512 on, the file's content may belong to another file\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(tiny());
        std::vector<uint16_t> live;
        for (uint16_t cl = 3; cl <= 37; ++cl) {
            if (cl != 5 && cl != 7)
                live.push_back(cl);
        }
        b.add_file(0, "LIVE.TXT", pattern(live.size() * 512, 'L'), live);
        b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(c.old_size, 'f'), c.old_clusters));
        const RunResult r = run(b, {"-v", "A:\\FOO.TXT"}, "y" + c.count + "\rxnny");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, kOpening + notice(2, false) + skipped(5, false) + skipped(7, false) +
                             message_cp932(45) + closing("y") + "\n" + message_cp932(22) + c.said +
                             message_cp932(17));
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.chain(2), c.chain);
        expect_clean();
    }
}

TEST_F(Rebuild, ASkipForOneFileIsForgottenForTheNextFileOfTheRun) {
    // ?OO.TXT twice: FOO.TXT from cluster 2 with two clusters, GOO.TXT from
    // cluster 3 with one. The first file turns 3 down and takes 4; the
    // second starts at 3, which it must be offered as any first cluster
    // (not met as the cluster the walk came back to), and takes it.
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2 * 512, 'f'), {2, 5}));
    b.delete_entry(0, b.add_file(0, "GOO.TXT", pattern(512, 'g'), {3}));
    // Yes, two clusters, a key at 2, n at 3, y at 4; yes, one cluster, a key
    // at 3, G as the first character.
    const std::string first = "y2\rxny", second = "y1\rxG";
    const RunResult r = run(b, {"-v", "A:\\FOO.TXT"}, first + second);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, kOpening + notice(2, false) + skipped(3, false) + taken(4, false) + message_cp932(22) +
                         kOpening + notice(3, false) + "\n\"FOO.TXT\" " + message_cp932(23) +
                         message_cp932(18) + kDone);
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.entry_bytes(0, 0).substr(0, 11), short_name("FOO.TXT"));
    EXPECT_EQ(a.chain(2), (std::vector<uint16_t>{2, 4}));
    EXPECT_EQ(a.entry_bytes(0, 1).substr(0, 11), short_name("GOO.TXT"));
    EXPECT_EQ(a.chain(3), (std::vector<uint16_t>{3}));
    expect_clean();
}

// --- Manual mode ------------------------------------------------------------

TEST_F(Rebuild, ManualModeLinksFreeClustersIntoANewFileOfTheRoot) {
    struct Case {
        const char* option;
        uint16_t first;
        uint32_t clusters;
    };
    // Without n2 the file takes every free cluster, and the run ends as with
    // space left.
    const Case cases[] = {{"-m/a/3", 0xA, 3}, {"-m//3", 4, 3}, {"-m/a", 0xA, 0}, {"-m", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ImageBuilder b;
        b.add_file(0, "LIVE.TXT", pattern(2 * 512, 'L'), {2, 3});
        const uint32_t free_clusters = b.free_clusters();
        const uint32_t clusters = c.clusters != 0 ? c.clusters : free_clusters;
        const RunResult r = run(b, {c.option, "new.txt"}, "", {"--cd", "A:\\"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, message_cp932(22));
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.entry_bytes(0, 1).substr(0, 12), short_name("NEW.TXT") + "\x20");
        EXPECT_EQ(first_of(a, 0, 1), c.first);
        EXPECT_EQ(size_of(a, 0, 1), clusters * 512);
        const std::vector<uint16_t> chain = a.chain(c.first);
        ASSERT_EQ(chain.size(), clusters);
        // Upward from the first cluster, wrapping round past the highest.
        EXPECT_EQ(chain.back(), c.first == 4 || c.clusters != 0 ? c.first + clusters - 1 : c.first - 1);
        EXPECT_EQ(a.chain(2), (std::vector<uint16_t>{2, 3}));
        expect_clean();
    }
}

TEST_F(Rebuild, AManualFirstClusterInUseIsRefusedWithNothingWritten) {
    // -m/n1 names the file's first cluster exactly: one in use (LIVE.TXT's 2
    // and 3) or a reserved one is refused before any question, the image
    // left as it was to the byte.
    struct Case {
        const char* option;
        bool fat16;
    };
    const Case cases[] = {{"-m/3", false}, {"-m/2/1", false}, {"-vm/3", false}, {"-sm/3/2", false},
                          {"-m/1", false}, {"-m/3", true},    {"-m/0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.fat16 ? " FAT16" : " FAT12"));
        ImageBuilder b(c.fat16 ? fat16_small() : Geometry{});
        b.add_file(0, "LIVE.TXT", pattern(2 * b.cluster_bytes(), 'L'), {2, 3});
        const RunResult r = run(b, {c.option, "NEW.TXT"}, "yyy", {"--cd", "A:\\"});
        EXPECT_EQ(r.err, message_cp932(6));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(unchanged());
    }
}

TEST_F(Rebuild, AManualFileEndedBeforeAnyClusterEndsWithExitCode5) {
    ImageBuilder b;
    const RunResult r = run(b, {"-vm//3", "NEW.TXT"}, "\x1byn", {"--cd", "A:\\"});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.err, message_cp932(36) + closing("y") + second_question(2, false, "n") + "\n");
    EXPECT_TRUE(unchanged());
}

// --- Ends without a write -------------------------------------------------

TEST_F(Rebuild, EndOfInputAtEveryQuestionIsAForcedEndWithNothingWritten) {
    struct Script {
        const char* name;
        ImageBuilder image;
        std::vector<std::string> args;
        std::string keys;  // the whole run's answers
    };
    ImageBuilder named;
    named.add_file(0, "NOTE.TXT", "live", {2});
    named.delete_entry(0, named.add_file(0, "XOTE.TXT", "lost", {3}));
    const Script scripts[] = {
        {"recovery", named, {"A:\\NOTE.TXT"}, "y1\rM"},
        {"view mode", foo_and_bar(false), {"-v", "A:\\FOO.TXT"}, "y3\rxy\x1by"},
        {"manual view mode", ImageBuilder{}, {"-vm//2", "NEW.TXT"}, "yy"},
    };
    for (const Script& s : scripts) {
        {
            // The whole script completes the run.
            const RunResult r = run(s.image, s.args, s.keys, {"--cd", "A:\\"});
            EXPECT_EQ(r.code, 0) << s.name << r.err;
            EXPECT_FALSE(unchanged()) << s.name;
        }
        for (size_t k = 0; k < s.keys.size(); ++k) {
            SCOPED_TRACE(std::string(s.name) + " after " + std::to_string(k) + " keys");
            const RunResult r = run(s.image, s.args, s.keys.substr(0, k), {"--cd", "A:\\"});
            EXPECT_TRUE(r.code == 1 || r.code == 2) << r.code;
            const std::string forced = message_cp932(27);
            EXPECT_NE(r.err.rfind(forced), std::string::npos) << r.err;
            EXPECT_GE(r.err.rfind(forced) + forced.size() + 1, r.err.size()) << r.err;
            EXPECT_TRUE(unchanged());
        }
    }
}

TEST_F(Rebuild, ADryRunHasTheWholeDialogueAndLeavesTheImageAsItWas) {
    const ImageBuilder b = foo_and_bar(false);
    const RunResult r = run(b, {"-v", "A:\\FOO.TXT"}, "y3\rxyy", {"--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The FAT sector that holds the chain, in both copies, and the
    // directory sector.
    EXPECT_EQ(r.err, kOpening + notice(2, false) + taken(3, false) + taken(4, false) + kDone +
                         "tarvix: dry run: 3 sectors not written\n");
    EXPECT_TRUE(unchanged());
}

// A write that fails at each write point, in process on a medium that refuses
// the k-th write: the first FAT copy, the second, the directory sector; and a
// medium that refuses every write. The message and exit code, and afterwards
// fsck.fat finds nothing worse than lost clusters.
TEST(RebuildWrites, AFailedWriteEndsTheRunAndLeavesNoWorseThanLostClusters) {
    struct Case {
        const char* name;
        int fail_write;  // 0: a read-only medium
        int message;
        int code;
        bool lost_clusters;
    };
    const Case cases[] = {{"first FAT copy", 1, 11, 1, false},
                          {"second FAT copy", 2, 11, 1, true},
                          {"directory sector", 3, 16, InProcess::kReturned, true},
                          {"read-only medium", 0, 11, 1, false}};
    for (bool fat16 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fat16 ? ", FAT16" : ", FAT12"));
            const ImageBuilder b = foo_and_bar(fat16);
            InProcess p;
            auto bytes = b.shared_bytes();
            MemoryStore* store = p.mount('A', bytes);
            if (c.fail_write == 0) {
                store->read_only = true;
            } else {
                store->fail_write_number = c.fail_write;
            }
            const RunOptions options{.list_mode = ListMode::requested, .bare_path_arg = true};
            p.keys({"", "y", "3\r"});
            char target[] = "A:\\FOO.TXT";
            int16_t result = 0;
            EXPECT_EQ(p.run([&] { result = recover_directory(target, options); }), c.code);
            if (c.code == InProcess::kReturned) {
                EXPECT_EQ(result, -1);
            }
            const std::string err = p.output().err;
            const std::string expected = message_cp932(c.message);
            ASSERT_GE(err.size(), expected.size());
            EXPECT_EQ(err.substr(err.size() - expected.size()), expected);
            EXPECT_EQ(err.find(message_cp932(22)), std::string::npos);
            if (!c.lost_clusters) {
                EXPECT_EQ(*bytes, b.bytes());
                continue;
            }
            ImageBuilder a = b;
            a.bytes() = *bytes;
            EXPECT_EQ(a.chain(5), (std::vector<uint16_t>{5}));
            EXPECT_EQ(a.read_cluster(5), b.read_cluster(5));
            if (!judge_present("fsck.fat"))
                continue;
            TempDir dir;
            a.write_file(dir.file("img"));
            // Checked without writing: only lost clusters (and FAT copies
            // that differ); repaired, the volume is clean.
            const ShellResult check = shell("fsck.fat -n " + dir.file("img"));
            EXPECT_EQ(check.status, 1) << check.output;
            EXPECT_NE(check.output.find("Reclaimed"), std::string::npos) << check.output;
            const ShellResult repair =
                shell("fsck.fat -a " + dir.file("img") + " >/dev/null; fsck.fat -n " + dir.file("img"));
            EXPECT_EQ(repair.status, 0) << repair.output;
        }
    }
}

}  // namespace
}  // namespace tarvix::test
