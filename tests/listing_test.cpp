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
    RunResult list(const ImageBuilder& image, const std::string& target = "A:\\", Io io = Io::Pipes,
                   const std::string& console = "--console=cp932") {
        const std::string path = dir_.file("disk.img");
        image.write_file(path);
        SessionOptions options;
        options.io = io;
        return run_tarvix({console, "--drive", "A=" + path, target}, {}, options);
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
              "\r?ENTURY  TXT      513  00-12-31    0:05   007     2 cluster(s)  !\n" +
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

TEST_F(Listing, YearShowsItsLastTwoDigitsOverTheWholeRangeOfTheDateWord) {
    struct Case {
        unsigned year, month, day;
        const char* shown;
    };
    // The first and last years a date word can hold, and the turn of the
    // century between them.
    const Case cases[] = {{1980, 1, 1, "80-01-01"},
                          {1999, 12, 31, "99-12-31"},
                          {2000, 1, 1, "00-01-01"},
                          {2026, 12, 20, "26-12-20"},
                          {2107, 12, 31, "07-12-31"}};
    ImageBuilder b;
    for (const Case& c : cases) {
        b.add_entry(0, deleted(short_name(std::string("Y") + std::to_string(c.year) + ".TXT"), 0, 1, 0x20,
                               dos_date(c.year, c.month, c.day), dos_time(9, 5, 0)));
    }
    const RunResult r = list(b);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string expected;
    for (const Case& c : cases) {
        // Every line keeps the width of a twentieth-century one.
        expected += "\r?" + std::to_string(c.year) + "    TXT        1  " + c.shown +
                    "    9:05   000     1 cluster(s)   \n";
    }
    EXPECT_EQ(r.out, expected + summary_out(5, 0));
}

// Name bytes from a crafted or damaged disk. Control bytes must never reach
// the terminal: a name holding ESC ] 0 ; ... BEL would retitle the window, one
// holding CR or BS could redraw the line, a question included.
struct HostileName {
    const char* what;
    std::string name11;  // as stored, the first byte 0xE5
    std::string shown;   // the name column in code page 932 mode
};

std::string all_control_bytes() {
    std::string s;
    for (int b = 1; b < 0x20; ++b) s.push_back(static_cast<char>(b));
    s.push_back('\x7F');
    return s;  // 32 bytes
}

const HostileName kHostileNames[] = {
    {"a terminal title sequence", "\xE5\x1B]0;pwned\x07", "??]0;pwn ed?"},
    {"C0 bytes 01-0A", "\xE5" + all_control_bytes().substr(0, 10), "???????? ???"},
    {"C0 bytes 0B-14", "\xE5" + all_control_bytes().substr(10, 10), "???????? ???"},
    {"C0 bytes 15-1E", "\xE5" + all_control_bytes().substr(20, 10), "???????? ???"},
    {"1F, DEL and text",
     "\xE5\x1F\x7F"
     "AB\x1B[2"
     "X\x7F\x08",
     "???AB?[2 X??"},
    // Bytes 0x80-0x9F are the C1 controls of Latin-1; in code page 932 they
    // are lead bytes (0x80 none), so they pass unchanged there and the UTF-8
    // console must not turn them into U+0080-U+009F.
    {"bytes of the C1 range", "\xE5\x80\x85\x90\x9B\x9F\x84\x8D\x8E\x9D\x9C",
     "?\x80\x85\x90\x9B\x9F\x84\x8D \x8E\x9D\x9C"},
    {"C1 range before blanks and digits",
     "\xE5\x9B"
     "1 \x90   "
     "\x9B  ",
     "?\x9B"
     "1 \x90    \x9B  "},
    {"no characters in code page 932", "\xE5\xA0\xFD\xFE\xFF\x80\x81\x7F\xFD\x0D\x0A",
     "?\xA0\xFD\xFE\xFF\x80\x81? \xFD??"},
};

// Whether text is well-formed UTF-8 holding no control character but the line
// ends and the carriage returns that begin each listing line.
::testing::AssertionResult only_printable_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\r' && b != '\n') || b == 0x7F)
                return ::testing::AssertionFailure() << "control byte " << int(b) << " at " << i;
            ++i;
            continue;
        }
        const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > text.size())
            return ::testing::AssertionFailure() << "bad UTF-8 lead " << int(b) << " at " << i;
        char32_t c = b & (0x3F >> (len - 1));
        for (int k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                return ::testing::AssertionFailure() << "bad UTF-8 continuation at " << i + k;
            c = (c << 6) | (t & 0x3F);
        }
        if (c >= 0x80 && c <= 0x9F)
            return ::testing::AssertionFailure()
                   << "C1 control U+00" << std::hex << unsigned(c) << " at " << i;
        i += len;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(Listing, ControlBytesInNamesNeverReachTheTerminal) {
    ImageBuilder b;
    for (const HostileName& n : kHostileNames) {
        ASSERT_EQ(n.name11.size(), 11u) << n.what;
        ASSERT_EQ(n.shown.size(), 12u) << n.what;
        b.add_entry(0, deleted(n.name11, 0, 1));
    }
    const RunResult r = list(b);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string expected;
    for (const HostileName& n : kHostileNames)
        expected += "\r" + n.shown + "        1  94-05-17   10:30   000     1 cluster(s)   \n";
    EXPECT_EQ(r.out, expected + summary_out(8, 0));

    const RunResult u = list(b, "A:\\", Io::Pipes, "--console=utf-8");
    EXPECT_EQ(u.code, 0) << u.err;
    EXPECT_TRUE(only_printable_utf8(u.out));
    // The line of the title sequence is plain ASCII, shown exactly.
    const std::string title_line = "\r??]0;pwn ed?        1  94-05-17   10:30   000     1 cluster(s)   \n";
    EXPECT_EQ(u.out.substr(0, title_line.size()), title_line);
    for (const char c : {'\x1B', '\x07', '\x08'}) {
        EXPECT_EQ(u.out.find(c), std::string::npos) << int(c);
        EXPECT_EQ(r.out.find(c), std::string::npos) << int(c);
    }
}

}  // namespace
}  // namespace tarvix::test
