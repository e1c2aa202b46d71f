// Keys as the terminal layer delivers them (escape sequences, Enter,
// Backspace, UTF-8, the end of input), and the terminal itself under a real
// run: raw mode, Ctrl-C as a key, and the settings given back at every end.
#include "host/terminal.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/prompts.h"
#include "files.h"
#include "frame/command_line.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "temp_dir.h"

namespace tarvix {
namespace {

using host::ConsoleMode;
using host::FdKeys;
using test::cp932;
using test::Io;
using test::message_cp932;
using test::RunResult;
using test::Session;
using test::SessionOptions;

// A volume where FOO.TXT ("hello") was deleted and its cluster is free,
// written to path.
test::ImageBuilder deleted_foo(const std::string& path) {
    test::ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "FOO.TXT", "hello"));
    b.write_file(path);
    return b;
}

SessionOptions with_io(Io io) {
    SessionOptions o;
    o.io = io;
    return o;
}

class Pipe {
  public:
    Pipe() {
        if (::pipe(fds_) != 0)
            throw std::runtime_error("pipe");
    }
    ~Pipe() {
        close_write();
        ::close(fds_[0]);
    }
    int read_end() const { return fds_[0]; }
    void write(const std::string& bytes) {
        if (::write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write");
        }
    }
    void close_write() {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2];
};

// Every key of the input, read until the end of input.
std::vector<int> keys_of(FdKeys& keys) {
    std::vector<int> got;
    while (keys.key_waiting()) got.push_back(keys.read_key());
    return got;
}

std::vector<int> ext(std::initializer_list<int> scan_codes) {
    std::vector<int> v;
    for (int s : scan_codes) {
        v.push_back(0);
        v.push_back(s);
    }
    return v;
}

std::vector<int> bytes(const std::string& s) {
    std::vector<int> v;
    for (unsigned char c : s) v.push_back(c);
    return v;
}

struct KeyCase {
    const char* name;
    FdKeys::Kind kind;
    ConsoleMode mode;
    std::string input;
    std::vector<int> keys;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyTranslation : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTranslation, GivesDosKeyCodes) {
    const KeyCase& c = GetParam();
    Pipe pipe;
    pipe.write(c.input);
    pipe.close_write();
    FdKeys keys(pipe.read_end(), c.kind, c.mode);
    EXPECT_EQ(keys_of(keys), c.keys);
    // At the end of input nothing waits and a read gives Ctrl-C.
    EXPECT_FALSE(keys.key_waiting());
    EXPECT_EQ(keys.read_key(), 3);
}

constexpr auto kTerm = FdKeys::Kind::Terminal;
constexpr auto kPipe = FdKeys::Kind::Stream;
constexpr auto kCp932 = ConsoleMode::Cp932;
constexpr auto kUtf8 = ConsoleMode::Utf8;

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyTranslation,
    testing::Values(
        KeyCase{"CursorKeys", kTerm, kCp932, "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOB\x1bOC\x1bOD",
                ext({0x48, 0x50, 0x4D, 0x4B, 0x48, 0x50, 0x4D, 0x4B})},
        KeyCase{"HomeAndEndInEveryForm", kTerm, kCp932,
                "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                ext({0x47, 0x4F, 0x47, 0x4F, 0x47, 0x4F, 0x47, 0x4F})},
        KeyCase{"EditingKeys", kTerm, kCp932, "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", ext({0x52, 0x53, 0x49, 0x51})},
        KeyCase{"FunctionKeysOfXterm", kTerm, kCp932,
                "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                ext({0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44})},
        KeyCase{"FunctionKeysOfVt220", kTerm, kCp932, "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
                ext({0x3B, 0x3C, 0x3D, 0x3E})},
        KeyCase{"FunctionKeysOfTheLinuxConsole", kTerm, kCp932, "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
                ext({0x3B, 0x3C, 0x3D, 0x3E, 0x3F})},
        KeyCase{"ModifiedKeysGiveTheirKey", kTerm, kCp932, "\x1b[1;5C\x1b[1;2P\x1b[5;3~\x1bO2Q",
                ext({0x4D, 0x3B, 0x49, 0x3C})},
        KeyCase{"UnknownSequencesAreSwallowedWhole",
                kTerm,
                kCp932,
                "\x1b[99~\x1b[E\x1b[200~\x1bOM\x1b[?1;2c\x1b[[Zz",
                {'z'}},
        KeyCase{"EnterBackspaceAndCtrlC", kTerm, kCp932, "\r\n\x7f\b\x03", {0x0D, 0x0D, 0x08, 0x08, 0x03}},
        KeyCase{"AltWithALetterIsNoKey", kTerm, kCp932, "\x1bxz", {'z'}},
        KeyCase{"EscBeforeAControlKey", kTerm, kCp932, "\x1b\x03\x1b\x1b[A", {0x1B, 0x03, 0x1B, 0, 0x48}},
        KeyCase{"EscAtTheEndOfInput", kTerm, kCp932, "y\x1b", {'y', 0x1B}},
        KeyCase{"SequenceBrokenByAControlByte", kTerm, kCp932, "\x1b[1\r", {0x0D}},
        KeyCase{"NulIsDropped", kTerm, kCp932, std::string("a\0b", 3), {'a', 'b'}},
        KeyCase{"Cp932BytesArriveUnchanged", kTerm, kCp932, "\x82\xa0\xb1", {0x82, 0xA0, 0xB1}},
        KeyCase{"Utf8CharactersArriveAsCp932Bytes", kTerm, kUtf8, "あｱa", {0x82, 0xA0, 0xB1, 'a'}},
        KeyCase{"Utf8CharacterCp932LacksIsDropped", kTerm, kUtf8, "é¥z", {'z'}},
        KeyCase{"BrokenUtf8IsDropped", kTerm, kUtf8, "\xff\xe3z\x82", {'z'}},
        KeyCase{"PipeBytesAreKeysUnchanged", kPipe, kCp932, std::string("\x1b[A\x7f\0\x82\x08", 7),
                bytes(std::string("\x1b[A\x7f\0\x82\x08", 7))},
        // A line end of any form is one Enter.
        KeyCase{"PipeLineEndsAreEnter",
                kPipe,
                kCp932,
                "a\r\nb\nc\rd\r\re\n\rf",
                {'a', 0x0D, 'b', 0x0D, 'c', 0x0D, 'd', 0x0D, 0x0D, 'e', 0x0D, 0x0D, 'f'}},
        KeyCase{"PipeUtf8IsConverted",
                kPipe,
                kUtf8,
                "\x1b"
                "あ\n",
                {0x1B, 0x82, 0xA0, 0x0D}}),
    [](const testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

TEST(KeyTranslation, SequenceSplitAcrossReadsIsStillOneKey) {
    // The tail of a sequence may come in a later read; it must not be taken
    // for typed keys or leave a lone ESC.
    const std::vector<std::vector<std::string>> splits = {
        {"\x1b[", "A"}, {"\x1b[1", "5~"}, {"\x1b[", "1", "5", "~"}, {"\x1bO", "P"}, {"\x1b[[", "B"}};
    const std::vector<std::vector<int>> expected = {ext({0x48}), ext({0x3F}), ext({0x3F}), ext({0x3B}),
                                                    ext({0x3C})};
    for (size_t i = 0; i < splits.size(); ++i) {
        Pipe pipe;
        std::thread typist([&] {
            for (const std::string& part : splits[i]) {
                pipe.write(part);
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
            }
            pipe.close_write();
        });
        FdKeys keys(pipe.read_end(), kTerm, kCp932);
        std::vector<int> got;
        for (;;) {
            const int k = keys.read_key();
            if (k == 3 && !keys.key_waiting())
                break;
            got.push_back(k);
        }
        typist.join();
        EXPECT_EQ(got, expected[i]) << i;
    }
}

TEST(KeyTranslation, LoneEscArrivesAfterAShortWait) {
    Pipe pipe;
    FdKeys keys(pipe.read_end(), kTerm, kCp932);
    EXPECT_FALSE(keys.key_waiting());  // nothing typed: the test returns at once
    pipe.write("\x1b");
    EXPECT_TRUE(keys.key_waiting());
    EXPECT_EQ(keys.read_key(), 0x1B);
    EXPECT_FALSE(keys.key_waiting());
    pipe.write("n");
    EXPECT_EQ(keys.read_key(), 'n');
}

// Each dialogue reading a pipe that has ended: a forced end, never a loop.
struct EndOfInputCase {
    const char* name;
    std::function<void()> dialogue;
    int code;  // exit code, or kReturned
    std::string err;
};

TEST(EndOfInput, EveryDialogueEndsAsAForcedEnd) {
    const std::string q27 = message_cp932(27);
    const EndOfInputCase cases[] = {
        {"yes/no", [] { ask_yes_no_esc(); }, 2, message_cp932(24) + q27},
        {"cluster count", [] { ask_cluster_count(); }, 2, message_cp932(33) + q27},
        {"pause",
         [] {
             if (pause_screen(2, FatKind::fat12) != PauseAnswer::break_off)
                 throw std::runtime_error("pause went on");
         },
         test::InProcess::kReturned, cp932("クラスタ番号 (002) | ") + message_cp932(1) + q27},
        {"usage screen",
         [] {
             RunOptions options;
             show_usage(options);
         },
         2, message_cp932(0) + message_cp932(1) + q27},
        {"drain", [] { drain_keys(); }, test::InProcess::kReturned, ""},
    };
    for (const EndOfInputCase& c : cases) {
        test::InProcess ip;
        Pipe pipe;
        pipe.close_write();
        FdKeys keys(pipe.read_end(), kPipe, kCp932);
        host::set_key_source(&keys);
        EXPECT_EQ(ip.run(c.dialogue), c.code) << c.name;
        EXPECT_EQ(ip.output().err, c.err) << c.name;
    }
}

// The key-waiting test never blocks: not even on a UTF-8 character whose
// first byte is in the pipe and whose rest never comes (the writer stays open).
TEST(KeyWaiting, ABrokenCharacterInAnOpenPipeDoesNotBlock) {
    Pipe pipe;
    pipe.write("\xE6");
    FdKeys keys(pipe.read_end(), kPipe, host::ConsoleMode::Utf8);
    EXPECT_FALSE(keys.key_waiting());
    pipe.write("y");
    EXPECT_TRUE(keys.key_waiting());
    EXPECT_EQ(keys.read_key(), 'y');
}

// --- The terminal under a real run ------------------------------------------

// A line feed reaches a terminal as CR LF.
std::string on_terminal(std::string text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown.push_back('\r');
        shown.push_back(c);
    }
    return shown;
}

std::vector<std::string> terminal_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find("\r\n", start)) != std::string::npos; start = nl + 2) {
        lines.push_back(out.substr(start, nl - start));
    }
    lines.push_back(out.substr(start));
    return lines;
}

SessionOptions shell_on_terminal() {
    SessionOptions o;
    o.io = Io::Pty;
    o.program = "/bin/sh";
    return o;
}

TEST(Terminal, RawModeForTheRunAndTheSettingsGivenBack) {
    // stty -g before and after the run, with the run in between.
    Session s({"-c", "stty -g; \"$0\"; stty -g", test::tarvix_binary()}, shell_on_terminal());
    s.expect(message_cp932(1));
    termios t{};
    ASSERT_EQ(::tcgetattr(s.terminal_fd(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
    EXPECT_NE(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    const size_t prompt_end = s.both().size();
    // One key, without Enter, is enough, and it is not echoed.
    s.send("!");
    const RunResult r = s.finish();
    EXPECT_NE(r.out.substr(prompt_end, 1), "!");
    const std::vector<std::string> lines = terminal_lines(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_FALSE(lines.front().empty());
    EXPECT_EQ(lines.front(), lines[lines.size() - 2]);  // the last line is empty after stty's line feed
}

TEST(Terminal, CtrlCIsAKeyNotASignal) {
    SessionOptions o;
    o.io = Io::Pty;
    Session s({}, o);
    s.expect(message_cp932(1));
    s.send("\x03");
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 2);
    // LC_ALL=C on a terminal: the code page 932 console is announced first.
    EXPECT_EQ(r.out,
              on_terminal("tarvix: the console shows code page 932 (Shift-JIS); --console=utf-8 shows it "
                          "on a UTF-8 terminal\n" +
                          message_cp932(0) + "\n" + message_cp932(1) + message_cp932(27)));
}

TEST(Terminal, SignalsThatEndTheRunGiveTheSettingsBack) {
    for (int sig : {SIGTERM, SIGHUP}) {
        // The run in the background, on the shell's terminal, so that the
        // shell can say its process number and read the settings afterwards.
        Session s(
            {"-c", "stty -g; exec 3<&0; \"$0\" <&3 3<&- & echo \"pid=$!\"; wait $!; echo \"rc=$?\"; stty -g",
             test::tarvix_binary()},
            shell_on_terminal());
        s.expect("pid=");
        s.expect("\r\n");
        const std::string& both = s.both();
        const size_t at = both.find("pid=") + 4;
        const pid_t pid = static_cast<pid_t>(std::stol(both.substr(at, both.find('\r', at) - at)));
        // The shell's line and the program's output race: the key prompt may
        // already stand before the process number.
        if (s.both().find(message_cp932(1)) == std::string::npos)
            s.expect(message_cp932(1));
        termios t{};
        ASSERT_EQ(::tcgetattr(s.terminal_fd(), &t), 0);
        EXPECT_EQ(t.c_lflag & ECHO, 0u);
        ::kill(pid, sig);
        const RunResult r = s.finish();
        EXPECT_NE(r.out.find("rc=" + std::to_string(128 + sig)), std::string::npos) << sig;
        const std::vector<std::string> lines = terminal_lines(r.out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), lines[lines.size() - 2]) << sig;
    }
}

TEST(Terminal, ArrowKeyAtTheQuestionIsNoEscButALoneEscIs) {
    // A deleted FOO.TXT whose cluster is free is offered with the question of
    // message 24. The up arrow asks again; ESC then ends the run normally.
    test::TempDir dir;
    deleted_foo(dir.file("a.img"));
    Session s({"--drive", "A=" + dir.file("a.img"), "A:\\FOO.TXT"}, with_io(Io::Pty));
    const std::string question = message_cp932(24);
    s.expect(question);
    s.send("\x1b[A");
    s.expect(question);
    s.send("\x1b");
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 0);
    // Asked twice and no more: nothing of the sequence was read as a key.
    size_t asked = 0;
    for (size_t at = r.out.find(question); at != std::string::npos; at = r.out.find(question, at + 1))
        ++asked;
    EXPECT_EQ(asked, 2u) << r.out;
}

// What draining leaves of piped input: only what typing left behind the
// answer just read goes (the trail byte of its double-byte character, then one
// line end); on a terminal every key typed ahead goes.
struct DrainCase {
    const char* name;
    FdKeys::Kind kind;
    std::string input;
    int reads;   // keys read before draining
    int drains;  // drains in a row
    std::vector<int> left;
};

TEST(DrainTypedAhead, DropsWhatTypingLeavesBehindTheAnswer) {
    const DrainCase cases[] = {
        {"yes then a count with LF", kPipe, "y\n5\n", 1, 1, {'5', 0x0D}},
        {"yes then a count without a line end", kPipe, "y5\r", 1, 1, {'5', 0x0D}},
        {"CR LF is one line end", kPipe, "y\r\n5", 1, 1, {'5'}},
        {"only one line end goes", kPipe, "y\n\n5", 1, 1, {0x0D, '5'}},
        {"a second drain takes nothing more", kPipe, "y\n\n5", 1, 2, {0x0D, '5'}},
        {"the next answer stays", kPipe, "yn", 1, 1, {'n'}},
        {"nothing read yet: nothing goes", kPipe, "\ny", 0, 1, {0x0D, 'y'}},
        {"trail byte after its lead byte", kPipe, "\x93\xfaX", 1, 1, {'X'}},
        {"trail byte and line end", kPipe, "\x93\xfa\r\nX", 1, 1, {'X'}},
        {"a trail-range byte after a single-byte key stays", kPipe, "y\xfa", 1, 1, {0xFA}},
        {"terminal: everything typed ahead", kTerm, "y\n5\n", 1, 1, {}},
    };
    for (const DrainCase& c : cases) {
        Pipe pipe;
        pipe.write(c.input);
        pipe.close_write();
        FdKeys keys(pipe.read_end(), c.kind, kCp932);
        for (int i = 0; i < c.reads; ++i) keys.read_key();
        for (int i = 0; i < c.drains; ++i) keys.drain_typed_ahead();
        EXPECT_EQ(keys_of(keys), c.left) << c.name;
    }
}

TEST(EndOfInput, PipedAnswersWrittenAheadAnswerAndTheEndOfInputEndsTheRunUntouched) {
    // A "y" written before the question answers it; the count question then
    // finds the end of the pipe and ends the run with nothing written.
    test::TempDir dir;
    const test::ImageBuilder b = deleted_foo(dir.file("a.img"));
    const RunResult r =
        test::run_tarvix({"--drive", "A=" + dir.file("a.img"), "A:\\FOO.TXT"}, "y", with_io(Io::Merged));
    EXPECT_EQ(r.code, 2);
    const std::string tail = message_cp932(24) + "y" + message_cp932(33) + message_cp932(27);
    ASSERT_GE(r.both.size(), tail.size());
    EXPECT_EQ(r.both.substr(r.both.size() - tail.size()), tail);
    EXPECT_EQ(test::read_bytes(dir.file("a.img")), b.bytes());
}

}  // namespace
}  // namespace tarvix
