// The cluster viewers on sectors of chosen bytes: the dump lines and their
// character column, the text view's width, tab and line rules, the pauses of
// both, and their failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/disk.h"
#include "fat/fat_window.h"
#include "fat/scan_drive.h"
#include "frame/driver.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "view/viewer.h"

namespace tarvix {
namespace {

using test::cp932;
using test::Geometry;
using test::ImageBuilder;
using test::InProcess;
using test::MemoryStore;

std::string hex(unsigned long value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*lx", digits, value);
    return text;
}

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// One sector: head, then fill up to the sector's size. The text view drops a
// CR that no LF follows, so '\r' fills a sector without adding to the text.
std::string sector(const std::string& head, char fill, size_t size = 512) {
    EXPECT_LE(head.size(), size);
    std::string s = head;
    s.resize(size, fill);
    return s;
}

// What a pause answered with a key leaves on the console: the prompt on
// standard error, then its line blanked on standard output.
std::string pause_prompt(const std::string& cluster_digits) {
    return cp932("クラスタ番号 (" + cluster_digits + ") | ") + test::message_cp932(1);
}
std::string pause_answered(const std::string& cluster_digits) {
    return pause_prompt(cluster_digits) + "\r" + std::string(46, ' ') + "\r";
}

std::string dump_heading(const std::string& sector_digits) {
    return cp932("      ---------  セクタ番号 (" + sector_digits + ")  --------\n");
}
// The blank line (standard error), heading and blank line that open each
// dumped sector.
std::string dump_opening(const std::string& sector_digits) {
    return std::string("\n") + dump_heading(sector_digits) + "\n";
}

// Dump lines of a run of zero bytes, offsets from..to (exclusive).
std::string zero_lines(unsigned from, unsigned to) {
    std::string out;
    for (unsigned p = from; p < to; p += 16) {
        out += hex(p, 4) + "  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00    ................\n";
    }
    return out;
}

class Viewers : public ::testing::Test {
  protected:
    Viewers() { restart(); }

    // A fresh run state and console, for each case of a table.
    void restart() {
        run_.reset();
        run_.emplace();
        text_ = TextView{};
        modes_ = ViewModes{};
    }

    // Mounts the image as A: and reads its geometry and FAT kind as the
    // recovery driver does before any cluster is shown.
    MemoryStore* mount(ImageBuilder& image) {
        MemoryStore* store = run_->mount('A', std::make_shared<std::vector<uint8_t>>(image.bytes()));
        drive_.take(read_drive_params(1).value());
        return store;
    }

    // show_cluster inside the run; the test fails if the run ends instead.
    PauseAnswer show(uint16_t cluster) {
        PauseAnswer result = PauseAnswer::go_on;
        EXPECT_EQ(run_->run([&] { result = show_cluster(drive_.fat(), cluster, text_, modes_); }),
                  InProcess::kReturned);
        return result;
    }

    std::optional<InProcess> run_;
    ScanDrive drive_;  // the drive as the scan holds it: its parameters and its FAT
    TextView text_;    // the text view of the run, as the scan holds it
    ViewModes modes_;  // -v, -s and p of the run
};

Geometry with_cluster_sectors(uint8_t sectors) {
    Geometry g;
    g.sectors_per_cluster = sectors;
    return g;
}

// --- Sector dump ------------------------------------------------------------

TEST_F(Viewers, DumpLineShowsOffsetTwoGroupsOfEightBytesAndTheCharacters) {
    ImageBuilder image;
    image.write_cluster(2, std::string(16, '\0') + "ABCDEFGHIJKLMNOP");
    mount(image);
    modes_.dump = true;

    EXPECT_EQ(show(2), PauseAnswer::go_on);
    // A 12-bit FAT drive shows the sector number with four digits.
    EXPECT_EQ(run_->output().both,
              dump_opening(hex(image.first_data_sector(), 4)) + zero_lines(0, 0x10) +
                  "0010  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50    ABCDEFGHIJKLMNOP\n" +
                  zero_lines(0x20, 0x200) + "\n");
}

TEST_F(Viewers, DumpCharacterColumnKeepsDoubleByteCharactersWhole) {
    struct Case {
        const char* name;
        std::string bytes;  // from offset 0
        std::string lines;  // the first dump lines they give
    };
    const Case cases[] = {
        {"single-byte classes",
         std::string("\x00\x1F\x20\x7E\x7F\x80\xA0\xA1\xDF\xE0\x20\xFD\xFE\xFF\x81\x7F", 16),
         "0000  00 1F 20 7E 7F 80 A0 A1  DF E0 20 FD FE FF 81 7F    .. ~..\xA0\xA1\xDF. .....\n"},
        {"pairs with trail bytes 40, 80, 5C and FC",
         "\xFC\x40\x81\x80\xE0\x5C\x9F\xFC\x88\x9F"
         "A\xA5\xA6\r\n\t",
         "0000  FC 40 81 80 E0 5C 9F FC  88 9F 41 A5 A6 0D 0A 09    "
         "\xFC\x40\x81\x80\xE0\x5C\x9F\xFC\x88\x9F"
         "A\xA5\xA6...\n"},
        // The pair begun at the sixteenth position takes a seventeenth; the
        // next line still starts 16 bytes on, with "." for the trail byte.
        {"character crossing into the next line", std::string(15, '\0') + "\x95\x5C" + "A",
         "0000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 95    ..............." +
             std::string("\x95\x5C\n") +
             "0010  5C 41 00 00 00 00 00 00  00 00 00 00 00 00 00 00    .A..............\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ImageBuilder image;
        image.write_cluster(2, c.bytes);
        mount(image);
        modes_.dump = true;
        EXPECT_EQ(show(2), PauseAnswer::go_on);
        const std::string out = run_->output().out;
        const std::string heading = dump_heading(hex(image.first_data_sector(), 4));
        EXPECT_EQ(out.substr(0, heading.size() + c.lines.size()), heading + c.lines);
    }
}

TEST_F(Viewers, DumpNeverJoinsACharacterAcrossTwoSectors) {
    ImageBuilder image(with_cluster_sectors(2));
    image.write_cluster(2, sector("", '\0', 511) + "\x95" +
                               "\x5C"
                               "A");
    mount(image);
    modes_.dump = true;

    EXPECT_EQ(show(2), PauseAnswer::go_on);
    const uint32_t first = image.first_data_sector();
    EXPECT_EQ(run_->output().both,
              dump_opening(hex(first, 4)) + zero_lines(0, 0x1F0) +
                  "01f0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 95    ................\n"
                  "\n" +
                  dump_opening(hex(first + 1, 4)) +
                  "0000  5C 41 00 00 00 00 00 00  00 00 00 00 00 00 00 00    \\A..............\n" +
                  zero_lines(0x10, 0x200) + "\n");
}

TEST_F(Viewers, DumpOfA1024ByteSectorPausesAfterLines20And40And60) {
    Geometry g;
    g.bytes_per_sector = 1024;
    g.root_entries = 512;
    g.total_sectors = 8192;
    ImageBuilder image(g);
    mount(image);
    ASSERT_EQ(drive_.fat().kind(), FatKind::fat16);
    modes_.dump = true;
    modes_.pause = true;
    run_->keys({"abc"});

    // A fourth pause would read the end of the keys as Ctrl-C.
    EXPECT_EQ(show(2), PauseAnswer::go_on);
    // With sectors larger than 512 bytes even a 16-bit FAT drive shows four
    // digits.
    EXPECT_EQ(run_->output().both, dump_opening(hex(image.first_data_sector(), 4)) + zero_lines(0, 320) +
                                       pause_answered("0002") + zero_lines(320, 640) +
                                       pause_answered("0002") + zero_lines(640, 960) +
                                       pause_answered("0002") + zero_lines(960, 1024) + "\n");
}

TEST_F(Viewers, DumpHeadingOfA16BitFatDriveShowsTheWholeSectorNumber) {
    Geometry g;
    g.sectors_per_cluster = 2;
    g.root_entries = 512;
    g.total_sectors = 70000;
    g.media = 0xF8;
    ImageBuilder image(g);
    const uint32_t first = image.first_data_sector();
    const auto high = static_cast<uint16_t>(2 + (0x10000 - first) / 2 + 1);
    const uint32_t high_sector = first + (high - 2) * 2u;
    ASSERT_GT(high_sector, 0xFFFFu);
    image.write_cluster(2, "LOW");
    image.write_cluster(high, "HIGH");
    mount(image);
    ASSERT_EQ(drive_.fat().kind(), FatKind::fat16);
    modes_.dump = true;

    EXPECT_EQ(show(2), PauseAnswer::go_on);
    std::string both = run_->output().both;
    EXPECT_EQ(both.substr(0, dump_opening(hex(first, 6)).size() + 75),
              dump_opening(hex(first, 6)) +
                  "0000  4C 4F 57 00 00 00 00 00  00 00 00 00 00 00 00 00    LOW.............\n");

    EXPECT_EQ(show(high), PauseAnswer::go_on);
    both = run_->output().both;
    EXPECT_EQ(both.substr(0, dump_opening(hex(high_sector, 6)).size() + 75),
              dump_opening(hex(high_sector, 6)) +
                  "0000  48 49 47 48 00 00 00 00  00 00 00 00 00 00 00 00    HIGH............\n");
    EXPECT_NE(both.find(dump_opening(hex(high_sector + 1, 6))), std::string::npos);
}

TEST_F(Viewers, DumpHeadingOfA12BitFatDriveShowsTheLow16BitsOfTheSectorNumber) {
    ImageBuilder image;
    mount(image);
    // The heading comes before the read, which fails past the end of the
    // volume.
    EXPECT_EQ(run_->run([&] { dump_sector(drive_.fat(), 0x12345, 2, false); }), 1);
    const test::ConsoleCapture shown = run_->output();
    EXPECT_EQ(shown.out, dump_heading("2345"));
    EXPECT_EQ(shown.err, "\n\ntarvix: A: sector 74565 (past the last cluster): outside the volume\n" +
                             test::message_cp932(44));
}

// --- Text view ---------------------------------------------------------------

TEST_F(Viewers, TextViewPrintsCharactersBreaksLinesAndCountsColumns) {
    struct Case {
        const char* name;
        std::string bytes;  // from the start of the sector, the rest CR
        std::string shown;
        uint16_t column;
        uint16_t lines;
    };
    const std::string a = "a";
    const Case cases[] = {
        {"CR LF, lone CR, lone LF, a pair with trail byte 5C", std::string("AB\tC\r\nD\rE\x95\x5C\n\0", 13),
         "AB\tC\r\nDE\x95\x5C..", 6, 1},
        {"100 printable bytes", repeat(a, 100), repeat(a, 78) + "\n" + repeat(a, 22), 22, 1},
        {"tab at column 70 is printed", repeat(a, 70) + "\tZ", repeat(a, 70) + "\t\nZ", 1, 1},
        {"tab at column 71 ends the line", repeat(a, 71) + "\tZ", repeat(a, 71) + "\nZ", 1, 1},
        {"pair at column 77 stays whole", repeat(a, 77) + "\x88\x9FZ", repeat(a, 77) + "\x88\x9F\nZ", 1, 1},
        {"line filled by the last byte is ended", std::string(434, '\r') + repeat(a, 78),
         repeat(a, 78) + "\n", 0, 1},
        {"bytes shown as dots", "\x7F\x80\xA0\xA1\xDF\xE0 \x81\x7F\n\x01~", "...\xA1\xDF. ....~", 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ImageBuilder image;
        image.write_cluster(2, sector(c.bytes, '\r'));
        mount(image);
        modes_.view = true;
        EXPECT_EQ(show(2), PauseAnswer::go_on);
        EXPECT_EQ(run_->output().both, c.shown);
        EXPECT_EQ(text_.column(), c.column);
        EXPECT_EQ(text_.lines(), c.lines);
    }
}

TEST_F(Viewers, TextViewRunsOnAcrossTheSectorsOfACluster) {
    struct Case {
        const char* name;
        std::string first, second;
        std::string shown;
    };
    // One long text wraps at the same width across the sector boundary; the
    // lead byte at the end of the first sector is not joined with the 0x5C
    // that opens the second.
    std::string wrapped;
    const std::string text = std::string(511, 'a') + ".\\" + std::string(511, 'b');
    for (size_t at = 0; at < text.size(); at += 78)
        wrapped += std::string(at > 0 ? "\n" : "") + text.substr(at, 78);
    const Case cases[] = {
        {"wrapping text and a split pair", std::string(511, 'a') + "\x95", "\x5C" + std::string(511, 'b'),
         wrapped},
        {"CR ending one sector, LF opening the next", sector("", '\r'), sector("\nA", '\r'), ".A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ImageBuilder image(with_cluster_sectors(2));
        image.write_cluster(2, c.first + c.second);
        mount(image);
        modes_.view = true;
        EXPECT_EQ(show(2), PauseAnswer::go_on);
        EXPECT_EQ(run_->output().both, c.shown);
    }
}

TEST_F(Viewers, TextViewPausesAfterTwentyLineBreaksOfEveryKind) {
    ImageBuilder image(with_cluster_sectors(2));
    // Eight CR LF and two breaks at the width in the first sector; nine tabs
    // past column 70 and one CR LF in the second.
    const std::string tab_line = repeat("\t", 8) + repeat("a", 7);
    image.write_cluster(2, sector(repeat("x\r\n", 8) + repeat("a", 156), '\r') +
                               sector(repeat(tab_line + "\t", 9) + "y\r\nz", '\r'));
    mount(image);
    modes_.view = true;
    modes_.pause = true;
    run_->keys({"  "});

    EXPECT_EQ(show(2), PauseAnswer::go_on);
    // The pause between the sectors leaves the counts running.
    EXPECT_EQ(run_->output().both, repeat("x\r\n", 8) + repeat("a", 78) + "\n" + repeat("a", 78) + "\n" +
                                       pause_answered("002") + repeat(tab_line + "\n", 9) + "y\r\n" +
                                       pause_answered("002") + "z");
}

TEST_F(Viewers, ClusterOfFourSectorsStopsThreeTimesBetweenItsSectors) {
    ImageBuilder image(with_cluster_sectors(4));
    const std::string line = "l\r\n";
    image.write_cluster(2, repeat(sector(repeat(line, 15), '\r'), 4));
    mount(image);
    const std::string p = pause_answered("002");

    // Text view: the stops of the viewer fall after lines 20, 40 and 60 of
    // the cluster, the last one with the last line of the last sector.
    modes_.view = true;
    modes_.pause = true;
    run_->keys({"123456"});
    EXPECT_EQ(show(2), PauseAnswer::go_on);
    EXPECT_EQ(run_->output().both, repeat(line, 15) + p + repeat(line, 5) + p + repeat(line, 10) + p +
                                       repeat(line, 10) + p + repeat(line, 5) + p + repeat(line, 15) + p);

    // Dump of the zeros of the next cluster: a stop after line 20 of each
    // sector besides the three between.
    modes_.view = false;
    modes_.dump = true;
    run_->keys({"1234567"});
    EXPECT_EQ(show(3), PauseAnswer::go_on);
    const std::string q = pause_answered("003");
    std::string expected;
    for (uint32_t i = 0; i < 4; ++i) {
        if (i > 0)
            expected += q;
        expected += dump_opening(hex(image.first_data_sector() + 4 + i, 4)) + zero_lines(0, 320) + q +
                    zero_lines(320, 512) + "\n";
    }
    EXPECT_EQ(run_->output().both, expected);
}

TEST_F(Viewers, TextViewStartsAgainForAnotherClusterAndContinuesForTheSame) {
    ImageBuilder image;
    const std::string line = "l\r\n";
    image.write_cluster(2, sector(repeat(line, 15) + repeat("a", 70), '\r'));
    image.write_cluster(3, sector(repeat("b", 10) + repeat(line, 15), '\r'));
    mount(image);
    modes_.view = true;
    modes_.pause = true;
    run_->keys({" "});

    EXPECT_EQ(show(2), PauseAnswer::go_on);
    EXPECT_EQ(show(3), PauseAnswer::go_on);
    // No line break and no pause: column and line count began again at 0.
    EXPECT_EQ(run_->output().both, repeat(line, 15) + repeat("a", 70) + repeat("b", 10) + repeat(line, 15));

    EXPECT_EQ(show(3), PauseAnswer::go_on);
    EXPECT_EQ(run_->output().both,
              repeat("b", 10) + repeat(line, 5) + pause_answered("003") + repeat(line, 10));
}

// --- Ctrl-C and failures ------------------------------------------------------

TEST_F(Viewers, CtrlCAtAPauseEndsTheDisplayWithMinusOne) {
    ImageBuilder image(with_cluster_sectors(2));
    const std::string line = "x\r\n";
    image.write_cluster(2, sector(repeat(line, 25), '\r'));
    image.write_cluster(4, sector("a", '\r'));
    mount(image);
    const auto stop = [](const std::string& cluster_digits) {
        return pause_prompt(cluster_digits) + test::message_cp932(27);
    };
    modes_.pause = true;

    // At a stop of the text view, in the middle of a sector.
    modes_.view = true;
    run_->keys({"\x03"});
    EXPECT_EQ(show(2), PauseAnswer::break_off);
    EXPECT_EQ(run_->output().both, repeat(line, 20) + stop("002"));

    // At the stop between two sectors; the end of the keys reads as Ctrl-C.
    run_->keys({});
    EXPECT_EQ(show(4), PauseAnswer::break_off);
    EXPECT_EQ(run_->output().both, std::string("a") + stop("004"));

    // At a stop of the dump.
    modes_.view = false;
    modes_.dump = true;
    run_->keys({});
    EXPECT_EQ(show(3), PauseAnswer::break_off);
    EXPECT_EQ(run_->output().both,
              dump_opening(hex(image.first_data_sector() + 2, 4)) + zero_lines(0, 320) + stop("003"));
}

TEST_F(Viewers, UnreadableSectorEndsTheRunWithMessage44AndTheViewersExitCode) {
    struct Case {
        const char* name;
        bool dump;
        bool truncated;  // else the read itself fails
        int exit_code;
    };
    const Case cases[] = {
        {"dump, failed read", true, false, 1},
        {"dump, image cut short", true, true, 1},
        {"text view, failed read", false, false, 3},
        {"text view, image cut short", false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        ImageBuilder image;
        const uint16_t cluster = 100;
        const uint32_t first = image.first_data_sector() + cluster - 2;
        if (c.truncated)
            image.truncate(first * 512);
        MemoryStore* store = mount(image);
        if (!c.truncated)
            store->fail_read_number = store->reads + 1;
        (c.dump ? modes_.dump : modes_.view) = true;

        EXPECT_EQ(run_->run([&] { show_cluster(drive_.fat(), cluster, text_, modes_); }), c.exit_code);
        const test::ConsoleCapture shown = run_->output();
        // The dump has printed its heading before the read; the text view
        // prints nothing.
        EXPECT_EQ(shown.out, c.dump ? dump_heading(hex(first, 4)) : "");
        const std::string line = "tarvix: A: sector " + std::to_string(first) + " (cluster 100): " +
                                 (c.truncated ? "past the end of the image" : "Input/output error") + "\n";
        EXPECT_EQ(shown.err, std::string(c.dump ? "\n\n" : "") + line + test::message_cp932(44));
    }
}

TEST_F(Viewers, NoControlByteOfTheSectorReachesTheTerminal) {
    // The attacks a name could carry, then every byte value, each after a
    // blank and again after each lead byte so that it also stands as a
    // would-be trail byte.
    std::string bytes =
        "\x1B]0;pwned\x07\x1B[2J\x9B"
        "2J\x08\x08\r \x0D\x1B";
    for (int b = 0; b < 0x100; ++b) bytes += std::string(" ") + static_cast<char>(b);
    for (const int lead : {0x81, 0x9B, 0x9F, 0xE0, 0xFC})
        for (const int t : {0x00, 0x07, 0x0A, 0x0D, 0x1B, 0x7F, 0x80, 0x9B, 0x9F})
            bytes += {static_cast<char>(lead), static_cast<char>(t)};
    ASSERT_LE(bytes.size(), 1024u);
    const host::ConsoleMode modes[] = {host::ConsoleMode::Cp932, host::ConsoleMode::Utf8};
    for (const bool dump : {true, false}) {
        for (const host::ConsoleMode mode : modes) {
            SCOPED_TRACE(std::string(dump ? "dump" : "text view") +
                         (mode == host::ConsoleMode::Utf8 ? ", utf-8" : ", cp932"));
            restart();
            ImageBuilder image(with_cluster_sectors(2));
            image.write_cluster(2, sector(bytes, ' ', 1024));
            mount(image);
            host::console_set_mode(mode);
            (dump ? modes_.dump : modes_.view) = true;
            EXPECT_EQ(show(2), PauseAnswer::go_on);
            const std::string shown = run_->output().both;
            // The viewers' own layout uses line feeds and the text view
            // passes a tab and a CR LF pair; nothing else below 0x20.
            for (size_t i = 0; i < shown.size(); ++i) {
                const auto c = static_cast<unsigned char>(shown[i]);
                const bool layout =
                    c == '\n' ||
                    (!dump && (c == '\t' || (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')));
                ASSERT_TRUE((c >= 0x20 && c != 0x7F) || layout) << "byte " << int(c) << " at " << i;
                if (mode == host::ConsoleMode::Utf8 && c == 0xC2 && i + 1 < shown.size()) {
                    const auto n = static_cast<unsigned char>(shown[i + 1]);
                    ASSERT_FALSE(n >= 0x80 && n <= 0x9F) << "C1 control at " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarvix
