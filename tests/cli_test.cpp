// The command line: the forms that are refused (through the real binary), the
// run-state words that option groups give, host options, and the usage screen
// of a run without arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame/command_line.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "temp_dir.h"

namespace tarvix {
namespace {

using test::Io;
using test::message_cp932;
using test::run_tarvix;
using test::RunResult;
using test::Session;
using test::SessionOptions;

// After the usage screen of a usage error the host names its own options.
const std::string kUsageHint = "tarvix: host options such as --drive come first; see tarvix --help\n";

// One refused command line and what it must give. message is an index into the message catalogue,
// where 0 is the usage screen, and code is the exit status. The test body adds the host's hint
// line for message 0 alone, so a row does not spell it out.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    int message;
    int code;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name when a case
    // fails, instead of dumping the bytes of the struct.
    friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class CommandLineRefusal : public testing::TestWithParam<Refusal> {};

// Compares standard error as a whole, so a message followed by extra text fails too. For {"-x",
// "FILE"} that is message 2 and nothing after it; for {"-"} it is message 0 plus kUsageHint.
TEST_P(CommandLineRefusal, PrintsItsMessageAndEnds) {
    const RunResult r = run_tarvix(GetParam().args);
    EXPECT_EQ(r.code, GetParam().code);
    EXPECT_EQ(r.err, message_cp932(GetParam().message) + (GetParam().message == 0 ? kUsageHint : ""));
    EXPECT_EQ(r.out, "");
}

// None of these reaches a drive: each is refused before the target is looked at.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineRefusal,
                         testing::Values(Refusal{"SingleOptionGroup", {"-v"}, 0, 1},
                                         Refusal{"LoneMinus", {"-"}, 0, 1},
                                         Refusal{"LoneMinusBeforeATarget", {"-", "A:FILE"}, 0, 1},
                                         Refusal{"FirstOfTwoIsNoOption", {"A:FILE", "-v"}, 0, 1},
                                         Refusal{"ThreeArguments", {"-v", "A:FILE", "A:OTHER"}, 0, 1},
                                         Refusal{"TwoOptionGroupsWithoutTarget", {"-v", "-s"}, 0, 1},
                                         Refusal{"OptionGroupAfterDoubleDash", {"--", "-v"}, 0, 1},
                                         Refusal{"UnknownLetter", {"-x", "FILE"}, 2, 1},
                                         Refusal{"DigitWithoutSlash", {"-v3", "FILE"}, 2, 1},
                                         Refusal{"SlashWithoutManualMode", {"-v/3", "FILE"}, 2, 1},
                                         Refusal{"FiveHexadecimalDigits", {"-m/12345", "FILE"}, 2, 1},
                                         Refusal{"SixDecimalDigits", {"-m/1/123456", "FILE"}, 2, 1},
                                         Refusal{"LetterAfterTheCount", {"-m/1/2x", "FILE"}, 2, 1},
                                         Refusal{"SecondMinusInAGroup", {"-v-", "FILE"}, 2, 1},
                                         Refusal{"BadSecondOptionGroup", {"-v", "-q"}, 2, 1}),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// A refusal by the host side, which has its own exit code and plain text in place of a catalogue
// message. Only the beginning of the line is given, so the wording after the option, path or
// argument can change without touching the table.
struct HostRefusal {
    const char* name;
    std::vector<std::string> args;
    const char* starts;  // the line's beginning after "tarvix: "
    friend void PrintTo(const HostRefusal& c, std::ostream* os) { *os << c.name; }
};

class HostOptionRefusal : public testing::TestWithParam<HostRefusal> {};

// Three checks together define the form: code 4, nothing on standard output, and one line on
// standard error that starts with the program's name and the thing refused.
TEST_P(HostOptionRefusal, PrintsOneLineAndEndsWithCode4) {
    const RunResult r = run_tarvix(GetParam().args);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    const std::string prefix = std::string("tarvix: ") + GetParam().starts;
    // compare() looks at the first prefix.size() bytes only, and a shorter err simply compares
    // unequal. The full text is printed on failure because the prefix alone would not tell what
    // went wrong.
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    // Must stay fatal and ahead of the next check: on an empty string find() gives npos and size()
    // - 1 wraps to the same value, so the one-line check would pass on no output at all.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// The two console=utf-8 rows with accented or yen characters fail while the arguments are
// converted to code page 932, and the line quotes the argument in the UTF-8 it was typed in.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionRefusal,
    testing::Values(HostRefusal{"UnknownHostOption", {"--frobnicate", "A:FILE"}, "--frobnicate"},
                    HostRefusal{"MissingValue", {"--drive"}, "--drive"},
                    HostRefusal{"DriveWithoutLetter", {"--drive", "img", "A:FILE"}, "--drive"},
                    HostRefusal{"ImageThatCannotBeOpened",
                                {"--drive", "A=/nonexistent/disk.img", "A:FILE"},
                                "/nonexistent/disk.img"},
                    HostRefusal{"UnknownConsoleMode", {"--console=ebcdic", "A:FILE"}, "--console"},
                    HostRefusal{"ArgumentCodePage932Lacks", {"--console=utf-8", "-v", "A:CAFÉ"}, "A:CAFÉ"},
                    HostRefusal{"YenSignIsNotABackslash", {"--console=utf-8", "A:¥DIR¥"}, "A:¥DIR¥"}),
    [](const testing::TestParamInfo<HostRefusal>& p) { return std::string(p.param.name); });

// Help that was asked for is a success on standard output, unlike the usage screen of a usage
// error, which goes to standard error with code 1.
TEST(HostOptions, HelpAndVersionGoToStandardOutput) {
    for (const char* option : {"--help", "--version"}) {
        const RunResult r = run_tarvix({option});
        EXPECT_EQ(r.code, 0) << option;
        EXPECT_EQ(r.err, "") << option;
        EXPECT_NE(r.out.find("tarvix"), std::string::npos) << option;
    }
}

TEST(ConsoleMode, Utf8ModeShowsTheMessagesAsTheirText) {
    // Chosen by the option, or by a UTF-8 locale when the mode is auto.
    const RunResult by_option = run_tarvix({"--console=utf-8", "-v"});
    EXPECT_EQ(by_option.code, 1);
    EXPECT_EQ(by_option.err, test::message_utf8(0) + kUsageHint);
    SessionOptions utf8_locale;
    utf8_locale.env = {"LC_ALL=C.UTF-8"};
    // No --console here, so the mode is left to the locale set in the environment.
    const RunResult by_locale = run_tarvix({"-x", "FILE"}, {}, utf8_locale);
    EXPECT_EQ(by_locale.code, 1);
    EXPECT_EQ(by_locale.err, test::message_utf8(2));
    // Same UTF-8 locale as before: an explicit option has to win over it, and the message comes
    // out as code page 932 bytes.
    const RunResult forced = run_tarvix({"--console=cp932", "-x", "FILE"}, {}, utf8_locale);
    EXPECT_EQ(forced.err, message_cp932(2));
}

TEST(ConsoleMode, Utf8RunSeesTheSameDiskAndShowsTheSameText) {
    // A directory named 日本 holding a deleted file named ﾃｽﾄ.TXT: listed once
    // with code page 932 bytes as the argument, and in UTF-8 mode with the
    // name typed in UTF-8, as the target or through --cd.
    test::TempDir dir;
    test::ImageBuilder b;
    const uint16_t sub = b.add_dir(0, "\x93\xfa\x96\x7b");
    // The inner call runs first and its result, the index of the new entry, tells delete_entry
    // which entry of the directory to mark.
    b.delete_entry(sub, b.add_file(sub, "\xc3\xbd\xc4.TXT", "hello"));
    const std::string image = dir.file("a.img");
    b.write_file(image);
    const RunResult cp932_run = run_tarvix({"--drive", "A=" + image, "A:\\\x93\xfa\x96\x7b\\"});
    // This run is the reference for the loop below, so it has to succeed first; otherwise two runs
    // failing alike would count as agreement.
    ASSERT_EQ(cp932_run.code, 0) << cp932_run.both;
    // Deletion loses the first byte of the name, so the listing shows a question mark for it and
    // then the two remaining katakana bytes, 0xBD and 0xC4.
    ASSERT_NE(cp932_run.out.find("?\xbd\xc4"), std::string::npos);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--console=utf-8", "--drive", "A=" + image, "A:\\日本\\"},
          std::vector<std::string>{"--console=utf-8", "--drive", "A=" + image, "--cd", "A:\\日本", "A:"}}) {
        const RunResult r = run_tarvix(args);
        EXPECT_EQ(r.code, 0) << args.back();
        // The reference output is converted to UTF-8 rather than written out again, so both runs
        // are held to the same text and the listing's layout is not fixed here.
        EXPECT_EQ(r.out, test::utf8(cp932_run.out)) << args.back();
        EXPECT_EQ(r.err, test::utf8(cp932_run.err)) << args.back();
    }
}

TEST(ConsoleMode, Utf8RefusalOfCdQuotesThePathAsTyped) {
    test::TempDir dir;
    test::ImageBuilder b;
    const std::string image = dir.file("a.img");
    b.write_file(image);
    // The image opens and is a valid volume without that directory, so the refusal comes from
    // looking up the path and not from the drive option.
    const RunResult r = run_tarvix({"--console=utf-8", "--drive", "A=" + image, "--cd", "A:\\資料", "A:"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "tarvix: --cd A:\\資料: no such directory\n");
}

TEST(HostOptions, AHostFailureInADryRunIsStillOneLine) {
    test::TempDir dir;
    // The temporary directory is new and nothing creates missing.img, so opening it fails with the
    // system's "No such file or directory".
    const RunResult r = run_tarvix({"--dry-run", "--drive", "A=" + dir.file("missing.img"), "A:\\"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "tarvix: " + dir.file("missing.img") + ": No such file or directory\n");
}

TEST(ConsoleMode, AutoFollowsAUtf8LocaleNameEvenWhenItIsNotInstalled) {
    // The expected mode follows from the character set in the name alone: UTF-8 after the dot
    // selects UTF-8, while a bare C or EUC-JP leaves code page 932.
    for (const auto& [locale, utf8] : {std::pair{"xx_XX.UTF-8", true}, std::pair{"C.UTF-8", true},
                                       std::pair{"C", false}, std::pair{"xx_XX.EUC-JP", false}}) {
        SessionOptions options;
        // The character set from LC_CTYPE alone: xx would name a language
        // of its own, and the messages would be English.
        options.env = {"LC_ALL=", "LC_MESSAGES=", "LANG=", std::string("LC_CTYPE=") + locale};
        const RunResult r = run_tarvix({"-"}, {}, options);
        EXPECT_EQ(r.code, 1) << locale;
        EXPECT_EQ(r.err, (utf8 ? std::string(test::message_utf8(0)) : message_cp932(0)) + kUsageHint)
            << locale;
    }
}

// An option group and the complete state it must leave. Words the group does not mention are
// expected at zero or false, so the defaults of RunOptions are checked as well. The count needs 32
// bits: 99999, five digits, does not fit in 16.
struct GroupWords {
    const char* group;
    ManualMode manual_mode;
    bool view_mode, dump_mode, pause_mode;
    uint16_t start_cluster;
    int32_t cluster_count;
};

TEST(OptionGroup, SetsTheRunStateWords) {
    // Order matters within a group. The first of v and s wins, so -vs views and -sv dumps, and p
    // counts only after one of them: -vp pauses, -pv does not. The start cluster is hexadecimal
    // and the count decimal, so -m/1A/20 gives 0x1A and 20. A start of 0 followed by a count
    // searches, as in -m/0/5, but without a count it is exact, as in -m/0. In -m/1/m the second m
    // returns to searching and keeps start cluster 1.
    const GroupWords cases[] = {
        {"-v", ManualMode::off, true, false, false, 0, 0},
        {"-vs", ManualMode::off, true, false, false, 0, 0},
        {"-sv", ManualMode::off, false, true, false, 0, 0},
        {"-pv", ManualMode::off, true, false, false, 0, 0},
        {"-vp", ManualMode::off, true, false, true, 0, 0},
        {"-SP", ManualMode::off, false, true, true, 0, 0},
        {"-m", ManualMode::search, false, false, false, 0, 0},
        {"-m/1A/20", ManualMode::exact, false, false, false, 0x1A, 20},
        {"-m//5", ManualMode::search, false, false, false, 0, 5},
        {"-m/0/5", ManualMode::search, false, false, false, 0, 5},
        {"-m/0", ManualMode::exact, false, false, false, 0, 0},
        {"-m/", ManualMode::exact, false, false, false, 0, 0},
        {"-m/ab", ManualMode::exact, false, false, false, 0xAB, 0},
        {"-M/FFFF/99999", ManualMode::exact, false, false, false, 0xFFFF, 99999},
        {"-vm/2p", ManualMode::exact, true, false, true, 2, 0},
        {"-/v", ManualMode::off, true, false, false, 0, 0},
        {"-m/1/m", ManualMode::search, false, false, false, 1, 0},
    };
    for (const GroupWords& c : cases) {
        test::InProcess ip;
        // The parser gets a writable buffer of its own, and c.group stays intact for the failure
        // messages.
        std::string text = c.group;
        // Fresh for each row, so a word set by one group cannot show up in the next.
        RunOptions options;
        // An accepted group comes back to its caller; a group that ended the run instead would be
        // reported here.
        EXPECT_EQ(ip.run([&] { parse_option_group(text.data(), options); }), test::InProcess::kReturned)
            << c.group;
        EXPECT_EQ(options.manual_mode, c.manual_mode) << c.group;
        EXPECT_EQ(options.view_mode, c.view_mode) << c.group;
        EXPECT_EQ(options.dump_mode, c.dump_mode) << c.group;
        EXPECT_EQ(options.pause_mode, c.pause_mode) << c.group;
        EXPECT_EQ(options.start_cluster, c.start_cluster) << c.group;
        EXPECT_EQ(options.cluster_count, c.cluster_count) << c.group;
        EXPECT_EQ(ip.output().both, "") << c.group;
    }
}

TEST(UsageScreen, RunWithoutArgumentsShowsItThenWaitsForOneKey) {
    const std::string screen = message_cp932(0) + "\n" + message_cp932(1);
    {
        // One pipe for both streams shows the exact order of the writes.
        SessionOptions merged;
        merged.io = Io::Merged;
        Session s({}, merged);
        // Waiting for the prompt before sending the key proves that the screen is complete while
        // the run is still waiting for input.
        s.expect(message_cp932(1));
        EXPECT_EQ(s.both(), screen);
        s.send("k");
        const RunResult r = s.finish();
        // Only the beginning is compared, since the output of the listing follows the screen in
        // the same pipe.
        EXPECT_EQ(r.both.compare(0, screen.size(), screen), 0);
        // The key was taken: the run went on to the listing, not to a forced end.
        EXPECT_EQ(r.both.find(message_cp932(27)), std::string::npos);
        // Code 2 belongs to the forced end, as the next test shows. Other codes are left open
        // because the listing's outcome is not the subject here.
        EXPECT_NE(r.code, 2);
    }
    {
        // The line feed is the only byte on standard output before the key.
        Session s({});
        s.expect(message_cp932(1));
        // With separate pipes the line feed between the two messages is missing here, because it
        // went to standard output.
        EXPECT_EQ(s.err(), message_cp932(0) + message_cp932(1));
        EXPECT_EQ(s.out(), "\n");
        s.send("k");
        s.finish();
    }
}

TEST(UsageScreen, EndOfInputAtTheKeyWaitIsAForcedEnd) {
    SessionOptions merged;
    merged.io = Io::Merged;
    // No arguments and no keys: standard input ends at once, so the key wait meets the end of
    // input. The forced-end message follows the prompt directly.
    const RunResult r = run_tarvix({}, {}, merged);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.both, message_cp932(0) + "\n" + message_cp932(1) + message_cp932(27));
}

}  // namespace
}  // namespace tarvix
