// The keyboard dialogues driven by scripted keys: which keys typed ahead they
// drop, what they echo, and how Ctrl-C and the end of the keys end them.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "console/prompts.h"
#include "frame/command_line.h"
#include "harness.h"
#include "in_process.h"

namespace tarvix {
namespace {

using test::cp932;
using test::InProcess;
using test::message_cp932;

// The explicit length keeps the leading zero byte, which a plain C string would end at. An
// extended key is that zero followed by a scan code.
const std::string kExtendedUp("\0\x48", 2);

// One scripted run. Each string in keys is a burst that is waiting all at once, and the next burst
// counts as typed only later, so a leading "" means that nothing was typed ahead. Characters
// echoed by the dialogue are expected in out, prompts and messages in err.
struct DialogueCase {
    const char* name;
    std::vector<std::string> keys;
    bool shrink_prompt;
    int result;  // the dialogue's result, or the exit code when it ends the run
    bool ends_run;
    std::string out;
    std::string err;
    size_t keys_left;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest accepts only letters, digits and underscores here, and each name must be unique
// within its suite.
std::string case_name(const testing::TestParamInfo<DialogueCase>& p) {
    return p.param.name;
}

class YesNoEsc : public testing::TestWithParam<DialogueCase> {};

// Runs a dialogue on the case's keys and checks its result or the exit code
// it ended the run with, what it wrote, and which keys it left.
void check_dialogue(const DialogueCase& c, const std::function<int()>& dialogue) {
    InProcess ip;
    ip.keys(c.keys);
    int result = 0;
    const int code = ip.run([&] { result = dialogue(); });
    const test::ConsoleCapture out = ip.output();
    // run gives either the exit code or kReturned. When the run ends inside the dialogue, the
    // lambda never assigns result, so only the code is compared.
    if (c.ends_run) {
        EXPECT_EQ(code, c.result);
    } else {
        EXPECT_EQ(code, InProcess::kReturned);
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(out.out, c.out);
    EXPECT_EQ(out.err, c.err);
    EXPECT_EQ(ip.keys_left(), c.keys_left);
}

TEST_P(YesNoEsc, Answers) {
    const Question question = GetParam().shrink_prompt ? Question::shrink : Question::allocate_file;
    check_dialogue(GetParam(), [&] { return static_cast<int>(ask_yes_no_esc(question)); });
}

const std::string q24 = message_cp932(24);

// Yes gives 0, No 1 and Esc -1. The question drops what was typed ahead: with {"y", "n"} the y is
// lost and n answers, giving 1. Yes and Esc also drop the rest of their own burst, while "Nab"
// leaves a and b, hence 2 keys left. The extended key brings up the question only once more, so
// its two bytes count as one key.
INSTANTIATE_TEST_SUITE_P(
    Cases, YesNoEsc,
    testing::Values(
        DialogueCase{"TypedAheadYesIsDiscarded", {"y", "n"}, false, 1, false, "", q24, 0},
        DialogueCase{"YesIsEchoedAndDiscardsTheRest", {"", "yab"}, false, 0, false, "y", q24, 0},
        DialogueCase{"UpperCaseYes", {"", "Y"}, false, 0, false, "Y", q24, 0},
        DialogueCase{"NoLeavesFurtherKeysWaiting", {"", "Nab"}, false, 1, false, "", q24, 2},
        DialogueCase{"EscDiscardsTheRest",
                     {"",
                      "\x1b"
                      "ab"},
                     false,
                     -1,
                     false,
                     "",
                     q24,
                     0},
        DialogueCase{"OtherKeyAsksAgainOnTheSameLine", {"", "q", "y"}, false, 0, false, "y", q24 + q24, 0},
        DialogueCase{"ExtendedKeyAsksAgain", {"", kExtendedUp, "n"}, false, 1, false, "", q24 + q24, 0},
        DialogueCase{"ShrinkQuestion", {"", "n"}, true, 1, false, "", message_cp932(29), 0},
        DialogueCase{"CtrlCEndsTheRun", {"", "\x03y"}, false, 2, true, "", q24 + message_cp932(27), 1},
        DialogueCase{"EndOfKeysEndsTheRun", {}, false, 2, true, "", q24 + message_cp932(27), 0}),
    case_name);

class ClusterCount : public testing::TestWithParam<DialogueCase> {};

TEST_P(ClusterCount, Entry) {
    check_dialogue(GetParam(), [] { return static_cast<int>(ask_cluster_count()); });
}

const std::string q33 = message_cp932(33);

// Unlike the yes/no question, this entry keeps keys typed ahead: {"42\r"} gives 42. In "12\b3\r"
// the backspace echoes "\b \b" to wipe the 2, leaving 13. The fifth digit ends the entry by
// itself, so the Enter after 99999 stays unread. In "1\x1b23" the Esc throws away the waiting 23
// but keeps the 1, and the later 4 makes 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterCount,
    testing::Values(
        DialogueCase{"BackspaceErasesTheLastDigit", {"", "12\b3\r"}, false, 13, false, "12\b \b3\n", q33, 0},
        DialogueCase{"FiveDigitsEndTheEntry", {"", "99999\r"}, false, 99999, false, "99999\n", q33, 1},
        DialogueCase{"EnterAloneGivesZero", {"", "\r"}, false, 0, false, "\n", q33, 0},
        DialogueCase{"BackspaceOnAnEmptyEntryDoesNothing", {"", "\b7\r"}, false, 7, false, "7\n", q33, 0},
        DialogueCase{"TypedAheadKeysAreKept", {"42\r"}, false, 42, false, "42\n", q33, 0},
        DialogueCase{"OtherKeyIsIgnoredAndDropsWaitingKeys",
                     {"",
                      "1\x1b"
                      "23",
                      "4\r"},
                     false,
                     14,
                     false,
                     "14\n",
                     q33,
                     0},
        DialogueCase{
            "LetterIsEchoedThenRefused", {"", "1a\r"}, false, 2, true, "1a", q33 + message_cp932(35), 0},
        DialogueCase{"CtrlCEndsTheRun", {"", "1\x03"}, false, 2, true, "1", q33 + message_cp932(27), 0},
        DialogueCase{"EndOfKeysEndsTheRun", {"", "12"}, false, 2, true, "12", q33 + message_cp932(27), 0}),
    case_name);

// Here a result of -1 means that Ctrl-C or the end of the keys was handed back to the caller,
// whereas the other dialogues end the run with exit code 2.
struct PauseCase {
    const char* name;
    uint16_t fat16;
    uint16_t cluster;
    std::vector<std::string> keys;
    int result;
    std::string line;  // the pause line before message 1
    bool blanked;
    friend void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }
};

class Pause : public testing::TestWithParam<PauseCase> {};

TEST_P(Pause, Line) {
    const PauseCase& c = GetParam();
    InProcess ip;
    // Only the address is handed over, so the keys have to live until the run is over.
    test::ScriptedKeys keys(c.keys);
    host::set_key_source(&keys);
    int result = 0;
    const FatKind kind = c.fat16 != 0 ? FatKind::fat16 : FatKind::fat12;
    EXPECT_EQ(ip.run([&] { result = static_cast<int>(pause_screen(c.cluster, kind)); }),
              InProcess::kReturned);
    EXPECT_EQ(result, c.result);
    const test::ConsoleCapture out = ip.output();
    // Message 27 is printed even though the run goes on and returns to the caller.
    EXPECT_EQ(out.err, c.line + message_cp932(1) + (c.result == -1 ? message_cp932(27) : ""));
    // After an ordinary key the line is blanked with 46 spaces between two carriage returns, and
    // this goes to the other stream than the prompt. A forced end leaves the line standing.
    EXPECT_EQ(out.out, c.blanked ? "\r" + std::string(46, ' ') + "\r" : "");
    EXPECT_EQ(keys.keys_left(), 0u);
}

// The FAT kind sets the width of the hex cluster number: 0x2A shows as 02a on FAT12 and 002a on
// FAT16. A key typed ahead is accepted as the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pause,
    testing::Values(
        PauseCase{
            "TwelveBitFatShowsThreeDigits", 0, 0x2A, {"", "x"}, 0, cp932("クラスタ番号 (02a) | "), true},
        PauseCase{
            "SixteenBitFatShowsFourDigits", 1, 0x2A, {"", "x"}, 0, cp932("クラスタ番号 (002a) | "), true},
        PauseCase{"KeyTypedAheadAnswersAtOnce", 0, 0xFF6, {"x"}, 0, cp932("クラスタ番号 (ff6) | "), true},
        PauseCase{"CtrlCIsReportedToTheCaller",
                  1,
                  0xFFF6,
                  {"", "\x03"},
                  -1,
                  cp932("クラスタ番号 (fff6) | "),
                  false},
        PauseCase{"EndOfKeysIsReportedToTheCaller", 0, 2, {}, -1, cp932("クラスタ番号 (002) | "), false}),
    [](const testing::TestParamInfo<PauseCase>& p) { return std::string(p.param.name); });

// Only the burst already waiting goes: "abc" is dropped, and "d", which arrives later, remains as
// the 1 key left.
TEST(DrainKeys, DropsOnlyTheKeysAlreadyTyped) {
    InProcess ip;
    test::ScriptedKeys keys({"abc", "d"});
    host::set_key_source(&keys);
    EXPECT_EQ(ip.run([] { drain_keys(); }), InProcess::kReturned);
    EXPECT_EQ(keys.keys_left(), 1u);
    EXPECT_EQ(ip.output().both, "");
}

// The a answers the screen and b and c are dropped with it, so only the later d is left.
TEST(UsageScreen, ShowsTheScreenAndTakesOneKeyDroppingTheRest) {
    InProcess ip;
    test::ScriptedKeys keys({"abc", "d"});
    host::set_key_source(&keys);
    RunOptions options;
    EXPECT_EQ(ip.run([&] { show_usage(options); }), InProcess::kReturned);
    EXPECT_EQ(options.list_mode, ListMode::requested);
    EXPECT_EQ(keys.keys_left(), 1u);
    const test::ConsoleCapture out = ip.output();
    EXPECT_EQ(out.err, message_cp932(0) + message_cp932(1));
    // The combined capture keeps the order across both streams, which places the newline, absent
    // from err, between the two messages.
    EXPECT_EQ(out.both, message_cp932(0) + "\n" + message_cp932(1));
}

// A fresh InProcess for each script keeps output and keys of one round out of the next.
TEST(UsageScreen, CtrlCOrTheEndOfKeysIsAForcedEnd) {
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"", "\x03"}, std::vector<std::string>{}}) {
        InProcess ip;
        ip.keys(keys);
        RunOptions options;
        EXPECT_EQ(ip.run([&] { show_usage(options); }), 2);
        EXPECT_EQ(ip.output().err, message_cp932(0) + message_cp932(1) + message_cp932(27));
    }
}

}  // namespace
}  // namespace tarvix
