// Listing the deleted files of a directory, through the real binary on built
// images, output compared byte for byte with a code page 932 console.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "image_builder.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// An entry written directly, already deleted, for the cases a real deletion
// does not produce (a damaged first cluster, an odd date, a label).
ImageBuilder::Entry deleted(const std::string& name11, uint16_t first_cluster, uint32_t size,
                            uint8_t attr = 0x20, uint16_t date = dos_date(1994, 5, 17),
                            uint16_t time = dos_time(10, 30, 0)) {
    ImageBuilder::Entry e;
    e.name11 = name11;
    e.name11[0] = '\xE5';
    e.attr = attr;
    e.first_cluster = first_cluster;
    e.size = size;
    e.date = date;
    e.time = time;
    return e;
}

std::string heading(const std::string& dir) {
    return message_cp932(21) + "  " + dir + "    \n\n";
}

std::string summary_out(int listed, int recoverable) {
    std::string s = std::string("\n") + std::string(7 - std::to_string(listed).size(), ' ') + " " +
                    std::to_string(listed) + " ";
    if (recoverable != 0)
        s += "   !" + std::string(3 - std::to_string(recoverable).size(), ' ') + " " +
             std::to_string(recoverable) + " ";
    return s;
}

class Listing : public ::testing::Test {
  protected:
    RunResult list(const ImageBuilder& image, const std::string& target = "A:\\", Io io = Io::Pipes) {
        const std::string path = dir_.file("disk.img");
        image.write_file(path);
        SessionOptions options;
        options.io = io;
        return run_tarvix({"--console=cp932", "--drive", "A=" + path, target}, {}, options);
    }
    TempDir dir_;
};

TEST_F(Listing, ShowsEveryKindOfDeletedEntryOnA12BitFat) {
    ImageBuilder b;  // 1.44 MB floppy: clusters up to 0xB21
    b.delete_entry(0, b.add_file(0, "README.TXT", std::string(1234, 'r')));  // clusters 2-4, free again
    b.delete_entry(0, b.add_file(0, "OLD.TXT", "old", {5}));
    b.add_file(0, "NEW.TXT", "new", {5});  // takes the old file's cluster
    b.add_dir(0, "TEMP", {6});
    b.delete_entry(0, 3);
    b.add_entry(0, deleted(short_name("LABEL"), 0, 0, 0x08, dos_date(1995, 1, 2), dos_time(23, 59, 58)));
    b.add_entry(0, deleted(short_name("EMPTY.DAT"), 0, 0));
    b.add_entry(0, deleted(short_name("FAR.DAT"), 0x0FF0, 10));
    b.add_entry(
        0, deleted(short_name("CENTURY.TXT"), 7, 513, 0x20, (20 << 9) | (12 << 5) | 31, dos_time(0, 5, 0)));

    const RunResult r = list(b);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "\r?EADME   TXT     1234  94-05-17   10:30   002     3 cluster(s)  !\n"
              "\r?LD      TXT        3  94-05-17   10:30   005     1 cluster(s)   \n"
              "\r?EMP         <DIR>     94-05-17   10:30   006                   !\n"
              "\r?ABEL        <VOL>     95-01-02   23:59   000                    \n"
              "\r?MPTY    DAT        0  94-05-17   10:30   000     0 cluster(s)   \n"
              "\r?AR      DAT       10  94-05-17   10:30   ff0     1 cluster(s)   \n"
              "\r?ENTURY  TXT      513  100-12-31    0:05   007     2 cluster(s)  !\n" +
                  summary_out(7, 3));
    EXPECT_EQ(r.err, heading("A:\\") + message_cp932(26) + message_cp932(40));
    // On one console the streams interleave: the heading before the lines,
    // the counts on standard output each completed by its message.
    const RunResult merged = list(b, "A:\\", Io::Merged);
    EXPECT_EQ(merged.both, heading("A:\\") + r.out.substr(0, r.out.size() - summary_out(7, 3).size()) +
                               "\n       7 " + message_cp932(26) + "   !   3 " + message_cp932(40));
}

TEST_F(Listing, ShowsFourHexDigitsOnA16BitFat) {
    ImageBuilder b(Geometry::fat16_32m());
    ASSERT_TRUE(b.fat16());
    b.delete_entry(0, b.add_file(0, "DATA.BIN", std::string(5000, 'd'), {2, 3, 4}));
    b.add_dir(0, "SUB", {5});
    b.delete_entry(0, 1);

    const RunResult r = list(b);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(b.cluster_bytes(), 2048u);
    EXPECT_EQ(r.out,
              "\r?ATA     BIN     5000  94-05-17   10:30   0002     3 cluster(s)  !\n"
              "\r?UB          <DIR>     94-05-17   10:30   0005                   !\n" +
                  summary_out(2, 2));
}

TEST_F(Listing, SummaryHasNoMarkLineWhenNoFirstClusterIsFree) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "GONE.TXT", "gone", {2}));
    b.add_file(0, "HERE.TXT", "here", {2});

    const RunResult r = list(b);
    EXPECT_EQ(r.out,
              "\r?ONE     TXT        4  94-05-17   10:30   002     1 cluster(s)   \n" + summary_out(1, 0));
    EXPECT_EQ(r.err, heading("A:\\") + message_cp932(26));
}

TEST_F(Listing, DirectoryWithoutDeletedFilesGivesTheHeadingAndMessage32) {
    ImageBuilder b;
    b.add_file(0, "LIVE.TXT", "live");
    const RunResult r = list(b);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, heading("A:\\") + message_cp932(32));
}

TEST_F(Listing, AnEntryBeginningWithZeroEndsTheScan) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "FIRST.TXT", "1", {2}));
    const int gap = b.add_file(0, "GAP.TXT", "2", {3});
    b.delete_entry(0, b.add_file(0, "LATER.TXT", "3", {4}));
    b.set_entry_bytes(0, gap, std::string(32, '\0'));

    const RunResult r = list(b);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "\r?IRST    TXT        1  94-05-17   10:30   002     1 cluster(s)  !\n" + summary_out(1, 1));
}

TEST_F(Listing, ListsASubdirectoryAcrossItsClusters) {
    ImageBuilder b;
    const uint16_t docs = b.add_dir(0, "DOCS", {10, 20});  // 32 slots over two clusters
    for (int i = 0; i < 20; ++i) b.add_file(docs, std::string("F") + std::to_string(i) + ".TXT", "x");
    b.delete_entry(docs, 21);  // the last file, in the second cluster

    const RunResult r = list(b, "A:\\docs\\");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, heading("A:\\DOCS").size()), heading("A:\\DOCS"));
    EXPECT_NE(r.out.find("\r?19      TXT        1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - summary_out(1, 1).size()), summary_out(1, 1));
}

}  // namespace
}  // namespace tarvix::test
