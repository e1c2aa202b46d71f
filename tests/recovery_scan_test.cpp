// Recovery and manual runs up to the entry to rebuild: which entries are
// offered, the questions and their keys, the count and space tests, every
// closing message of the scan, and the driver's refusals. Through the real
// binary, answering each question after it has appeared.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

const std::string kEsc = "\x1b";
const std::string kCtrlC = "\x03";

class RecoveryScan : public ::testing::Test {
  protected:
    // Writes the image and returns the arguments that mount it as A:.
    std::vector<std::string> args(const ImageBuilder& image, std::vector<std::string> program_args) {
        image.write_file(path_);
        original_ = read_file(path_);
        std::vector<std::string> all = {"--console=cp932", "--drive", "A=" + path_};
        all.insert(all.end(), program_args.begin(), program_args.end());
        return all;
    }
    bool image_unchanged() const { return read_file(path_) == original_; }

    TempDir dir_;
    std::string path_ = dir_.file("disk.img");
    std::string original_;
};

// A floppy with README.TXT deleted (first cluster 2, free) and README.DOC
// (cluster 4, free); when asked, also a second deleted README.TXT and a
// deleted OLD.TXT whose first clusters other files took.
ImageBuilder readme_floppy(bool second_in_use) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "README.TXT", std::string(700, 'r'), {2, 3}));
    b.delete_entry(0, b.add_file(0, "README.DOC", "doc", {4}));
    if (second_in_use) {
        b.delete_entry(0, b.add_file(0, "README.TXT", "old", {5}));
        b.add_file(0, "OTHER.TXT", "other", {5});
        b.delete_entry(0, b.add_file(0, "OLD.TXT", "old", {6}));
        b.add_file(0, "NEWER.TXT", "newer", {6});
    }
    return b;
}

const std::string kReadmeLine = "\r?EADME   TXT      700  94-05-17   10:30   002     2 cluster(s)  !\n";

TEST_F(RecoveryScan, OffersTheEntryWhoseNameMatchesFromTheSecondCharacterWithoutCase) {
    Session s(args(readme_floppy(false), {"A:\\xeAdMe.TxT"}));
    s.expect(kReadmeLine + message_cp932(24));
    s.send(kEsc);
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 0);
    // Only README.TXT was offered; README.DOC differs after the first byte.
    EXPECT_EQ(r.out, kReadmeLine);
    EXPECT_EQ(r.err, message_cp932(24));
    EXPECT_TRUE(image_unchanged());
}

TEST_F(RecoveryScan, NoGoesOnToTheNextMatchAndCtrlCEndsTheRun) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "NOTE.TXT", "one", {2}));
    b.delete_entry(0, b.add_file(0, "NOTE.TXT", "two", {3}));
    Session s(args(b, {"A:\\NOTE.TXT"}));
    s.expect("002     1 cluster(s)  !\n" + message_cp932(24));
    s.send("n");
    s.expect("003     1 cluster(s)  !\n" + message_cp932(24));
    s.send(kCtrlC);
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(24) + message_cp932(27));
    EXPECT_TRUE(image_unchanged());
}

TEST_F(RecoveryScan, ACountOfZeroIsRefused) {
    Session s(args(readme_floppy(false), {"A:\\README.TXT"}));
    s.expect(message_cp932(24));
    s.send("y");
    s.expect(message_cp932(33));
    s.send("0\r");
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, kReadmeLine + "y0\n");
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + message_cp932(34));
    EXPECT_TRUE(image_unchanged());
}

// The space test lets exactly the free bytes through; one cluster more leads
// to the shrink question.
TEST_F(RecoveryScan, SpaceTestAtTheFreeBytesAndOneClusterMore) {
    const ImageBuilder b = readme_floppy(false);
    const uint32_t free_clusters = b.free_clusters();
    {
        Session s(args(b, {"A:\\README.TXT"}));
        s.expect(message_cp932(24));
        s.send("y");
        s.expect(message_cp932(33));
        s.send(std::to_string(free_clusters) + "\r");
        const RunResult r = s.finish();
        // Every free cluster goes to the file, README.DOC's first one too,
        // and the run ends as any other whose file was made: the full disk
        // is nobody's concern now.
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find(message_cp932(28)), std::string::npos);
        EXPECT_EQ(r.err.find(message_cp932(30)), std::string::npos);
        EXPECT_NE(
            r.err.find(message_cp932(22) +
                       "tarvix: the chain took cluster 004, the first cluster of the deleted entry "
                       "\"?EADME   DOC\"; from byte 1024 on, the file's content may belong to that file\n" +
                       message_cp932(17)),
            std::string::npos);
    }
    {
        Session s(args(b, {"A:\\README.TXT"}));
        s.expect(message_cp932(24));
        s.send("y");
        s.expect(message_cp932(33));
        s.send(std::to_string(free_clusters + 1) + "\r");
        s.expect(message_cp932(28) + message_cp932(29));
        s.send("n");
        const RunResult r = s.finish();
        // Refused at the shrink question, the entry is passed over.
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + message_cp932(28) + message_cp932(29) +
                             message_cp932(17));
        EXPECT_TRUE(image_unchanged());
    }
}

TEST_F(RecoveryScan, AFullDiskIsRefusedBeforeAnyQuestion) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LOST.TXT", "lost", {2}));
    b.add_file(0, "BIG.DAT", std::string(b.free_clusters() * b.cluster_bytes(), 'b'));
    ASSERT_EQ(b.free_clusters(), 0u);
    const RunResult r = run_tarvix(args(b, {"A:\\LOST.TXT"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message_cp932(30));
}

struct Closing {
    const char* name;
    int message;  // -1: none
    int code;     // the exit code
    std::vector<std::string> program_args;
    std::vector<std::string> answers;  // one per question, after it appears
    friend void PrintTo(const Closing& c, std::ostream* os) { *os << c.name; }
};

class ClosingMessage : public RecoveryScan, public ::testing::WithParamInterface<Closing> {};

TEST_P(ClosingMessage, EndsTheScanWithTheMessageOfItsCase) {
    const Closing& c = GetParam();
    ImageBuilder b;
    if (std::string(c.name) == "no_free_slot_in_the_root") {
        Geometry g;
        g.root_entries = 16;
        b = ImageBuilder(g);
        for (int i = 0; i < 16; ++i) b.add_file(0, std::string("F") + std::to_string(i) + ".TXT", "x");
    } else if (std::string(c.name) == "no_deleted_entry") {
        b.add_file(0, "LIVE.TXT", "live");
    } else {
        b = readme_floppy(true);
    }
    Session s(args(b, c.program_args));
    for (const std::string& answer : c.answers) {
        s.expect("] : ");
        s.send(answer);
    }
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.message >= 0) {
        const std::string expected = message_cp932(c.message);
        ASSERT_GE(r.err.size(), expected.size());
        EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected);
    }
    for (int other : {41, 17, 42, 15, 37, 32}) {
        if (other != c.message) {
            EXPECT_EQ(r.err.find(message_cp932(other)), std::string::npos) << other;
        }
    }
    EXPECT_TRUE(image_unchanged());
}

INSTANTIATE_TEST_SUITE_P(Driver, ClosingMessage,
                         ::testing::Values(
                             // README.TXT at cluster 2 is offered and declined; the later README.TXT
                             // has its first cluster in use.
                             Closing{"offered_then_one_in_use", 41, 0, {"A:\\README.TXT"}, {"n"}},
                             Closing{"offered_and_declined", 17, 0, {"A:\\README.DOC"}, {"n"}},
                             Closing{"only_matches_in_use", 42, 0, {"A:\\OLD.TXT"}, {}},
                             Closing{"no_matching_name", 15, 0, {"A:\\MISSING.TXT"}, {}},
                             Closing{"no_free_slot_in_the_root", 37, 5, {"-m", "NEW.TXT"}, {}},
                             Closing{"no_deleted_entry", 32, 0, {"A:\\LIVE.TXT"}, {}},
                             // The manual file takes a slot but is refused at the shrink question:
                             // the run ends without a closing message, as manual mode's failure.
                             // With no free slot, message 37 and the same failure.
                             Closing{"manual_slot_taken", -1, 5, {"-m/2/99999", "NEW.TXT"}, {"n"}}),
                         [](const ::testing::TestParamInfo<Closing>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(RecoveryScan, DriverRefusals) {
    ImageBuilder b = readme_floppy(false);
    {
        const RunResult r = run_tarvix(args(b, {"A:\\nope\\"}));
        EXPECT_EQ(r.code, 255);
        EXPECT_EQ(r.err, "\n\"A:\\NOPE\"" + message_cp932(12));
    }
    {
        const RunResult r = run_tarvix(args(b, {"X:\\"}));
        EXPECT_EQ(r.code, 255);
        EXPECT_EQ(r.err, message_cp932(13));
    }
    {
        // 13 bytes cannot be an 8.3 name; refused after the first sector was read.
        const RunResult r = run_tarvix(args(b, {"A:\\ABCDEFGH.TXTX"}));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, message_cp932(10));
        EXPECT_TRUE(image_unchanged());
    }
}

}  // namespace
}  // namespace tarvix::test
