// Resolution of the command-line target into dir_path and the file-name part,
// against drives mounted from built images: D: is current with \WORK\SUB as
// its current directory, A: and B: are at their roots.
#include "names/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "console/messages.h"
#include "console/print.h"
#include "drives/drives.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"

namespace tarvix {
namespace {

using test::ImageBuilder;
using test::InProcess;

// Feeds path strings to the resolver and its helpers and compares the text they write and the
// pointers they return. The fixture mounts three built images and sets the current directory
// before its table test, which calls resolve_target through ip.run so that a refusal comes back as
// an exit code with its message. The later tests need no mounted drive: they call
// split_last_component, normalize_path and take_component directly on local buffers. Double-byte
// characters whose second byte equals a backslash or a lower-case letter run through all the tests
// that change or split paths.
class TargetPaths : public ::testing::Test {
  protected:
    // A fatal assertion here makes gtest skip the test body, so no case is judged against a wrong
    // current directory.
    void SetUp() override {
        ImageBuilder d;
        // The value returned for WORK is the parent handed to the next add_dir; 0 stands for the
        // root.
        const uint16_t work = d.add_dir(0, "WORK");
        d.add_dir(work, "SUB");
        ip.mount('A', ImageBuilder().shared_bytes());
        ip.mount('B', ImageBuilder().shared_bytes());
        ip.mount('D', d.shared_bytes());
        std::string error;
        ASSERT_TRUE(host::set_current_dir_option("D:\\WORK\\SUB", &error)) << error;
    }

    InProcess ip;
};

struct TargetCase {
    const char* label;
    std::string target;
    // The table uses off and exact; the loop passes on only whether the mode differs from off.
    ManualMode manual_mode;
    // Lets a target end without a file name: "A:" gives "A:\" and an empty name when true, but
    // message 31 with exit code 2 when false.
    bool bare_path_arg;
    // Accepted targets: the directory and the file-name part.
    std::string dir_path;
    // Expected exactly as typed, while dir_path is upper-cased: "b:\tmp\..\data\file" gives
    // "B:\DATA" and "file".
    std::string name_part;
    // Refused targets: the message and the exit code (message 0 = accepted).
    int message;
    // Compared only for refusals. Message 31 comes with exit code 1 in some cases and 2 in others,
    // so the message alone does not settle the code.
    int code;
};

const std::string kHyo = "\x95\x5C";  // 表: its trail byte is the backslash code

TEST_F(TargetPaths, EveryTargetGivesItsDirectoryOrItsRefusal) {
    // With its leading backslash this makes 125 bytes; "D:" and the terminating NUL bring it to
    // exactly 128. One more Y no longer fits.
    const std::string long_component(124, 'Y');
    std::string long_relative;
    // Fifteen times 8 bytes, 119 without the last backslash, would fit alone; joined to
    // "D:\WORK\SUB\" (12 bytes) it reaches 131 and must be refused.
    for (int i = 0; i < 15; ++i) long_relative += "ABCDEFG\\";
    // Directories need not exist: \WORK\SUB holds no DIR, yet "DIR\F*" resolves. For the same
    // reason "X:\A" passes with no drive X, while "X:A" needs that drive's current directory and
    // gets message 13. In manual mode a plain name resolves to the root of D:, not to the current
    // directory.
    const std::vector<TargetCase> cases = {
        {"plain name", "FOO.TXT", ManualMode::off, false, "D:\\WORK\\SUB", "FOO.TXT", 0, 0},
        {"drive, relative", "a:foo", ManualMode::off, false, "A:\\", "foo", 0, 0},
        {"parent", "..\\X", ManualMode::off, false, "D:\\WORK", "X", 0, 0},
        {"dot", ".\\X", ManualMode::off, false, "D:\\WORK\\SUB", "X", 0, 0},
        {"relative lower case", "sub\\file.txt", ManualMode::off, false, "D:\\WORK\\SUB\\SUB", "file.txt", 0,
         0},
        {"absolute with ..", "b:\\tmp\\..\\data\\file", ManualMode::off, false, "B:\\DATA", "file", 0, 0},
        {"up to the root", "D:\\WORK\\SUB\\..\\..\\F", ManualMode::off, false, "D:\\", "F", 0, 0},
        {"three dots", "...\\X", ManualMode::off, false, "D:\\WORK\\SUB\\...", "X", 0, 0},
        {"wildcard in the name", "DIR\\F*", ManualMode::off, false, "D:\\WORK\\SUB\\DIR", "F*", 0, 0},
        {"bare root", "\\", ManualMode::off, true, "D:\\", "", 0, 0},
        {"bare drive", "A:", ManualMode::off, true, "A:\\", "", 0, 0},
        {"bare directory", "DIR\\", ManualMode::off, true, "D:\\WORK\\SUB\\DIR", "", 0, 0},
        {"root after options", "\\", ManualMode::off, false, "", "", 31, 2},
        {"drive after options", "A:", ManualMode::off, false, "", "", 31, 2},
        {"directory after options", "DIR\\", ManualMode::off, false, "", "", 31, 2},
        {"manual, drive", "B:FOO", ManualMode::exact, false, "B:\\", "FOO", 0, 0},
        {"manual, name", "FOO", ManualMode::exact, false, "D:\\", "FOO", 0, 0},
        {"manual, path", "A:\\FOO", ManualMode::exact, false, "", "", 7, 2},
        {"dot name", ".", ManualMode::off, false, "", "", 31, 1},
        {"dot dot name", "..", ManualMode::off, false, "", "", 31, 1},
        {"drive dot dot", "A:..", ManualMode::off, false, "", "", 31, 1},
        {"name with a leading dot", "DIR\\.X", ManualMode::off, false, "", "", 31, 1},
        {".. only component", "\\..\\X", ManualMode::off, false, "", "", 31, 1},
        {".. above a root drive", "A:..\\X", ManualMode::off, false, "", "", 31, 1},
        {".. above the root", "\\A\\..\\..\\X", ManualMode::off, false, "", "", 31, 2},
        {"two backslashes", "\\\\SRV\\X", ManualMode::off, false, "", "", 31, 2},
        {"colon not second", "AB:FOO", ManualMode::off, false, "", "", 31, 2},
        {"second colon", "A:B:FOO", ManualMode::off, false, "", "", 31, 2},
        {"wildcard in the directory", "D*R\\F", ManualMode::off, false, "", "", 31, 2},
        {"unknown drive, absolute", "X:\\A", ManualMode::off, false, "X:\\", "A", 0, 0},
        {"unknown drive, relative", "X:A", ManualMode::off, false, "", "", 13, 1},
        {"double-byte name", kHyo, ManualMode::off, false, "D:\\WORK\\SUB", kHyo, 0, 0},
        {"two double-byte characters", kHyo + kHyo, ManualMode::off, false, "D:\\WORK\\SUB", kHyo + kHyo, 0,
         0},
        {"double-byte directory", kHyo + kHyo + "\\F", ManualMode::off, false,
         "D:\\WORK\\SUB\\" + kHyo + kHyo, "F", 0, 0},
        {"double-byte name, manual", kHyo, ManualMode::exact, false, "D:\\", kHyo, 0, 0},
        {"trail byte a-z kept", "d\x82\x61\\f", ManualMode::off, false, "D:\\WORK\\SUB\\D\x82\x61", "f", 0,
         0},
        {"colon after a lead byte", "\x81:X", ManualMode::off, false, "", "", 31, 2},
        // The output holds the drive, the colon and 125 bytes of path.
        {"longest path that fits", "\\" + long_component + "\\F", ManualMode::off, false,
         "D:\\" + long_component, "F", 0, 0},
        {"path one byte too long", "\\" + long_component + "Y\\F", ManualMode::off, false, "", "", 31, 2},
        {"joined path too long", long_relative + "F", ManualMode::off, false, "", "", 31, 2},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Guard bytes after the 128-byte buffer show any write past it.
        std::vector<char> output(160, '\x7E');
        // Set inside the lambda only if resolve_target returns, so it is still null after a
        // refusal.
        const char* name_part = nullptr;
        const int code = ip.run([&] {
            name_part = resolve_target(c.target.c_str(), output.data(), c.manual_mode != ManualMode::off,
                                       c.bare_path_arg);
        });
        const std::string err = ip.output().err;
        // Checked before the branch, so refused targets are also held to the 128 bytes; the 32
        // bytes after them must keep their fill.
        EXPECT_EQ(std::string(output.begin() + 128, output.end()), std::string(32, '\x7E'));
        if (c.message == 0) {
            // Must be an ASSERT: after an unexpected refusal name_part is null, and building a
            // std::string from it below would be undefined.
            ASSERT_EQ(code, InProcess::kReturned) << err;
            EXPECT_EQ(std::string(output.data()), c.dir_path);
            EXPECT_EQ(std::string(name_part), c.name_part);
            EXPECT_GE(name_part, c.target.c_str());
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(code, c.code);
            // Compares the whole error output, so a refusal prints this message and nothing more.
            EXPECT_EQ(err, test::message_cp932(c.message));
        }
    }
}

// A colon stays with the directory, and a separating backslash is dropped unless it marks the
// root: "A:DIR\FOO" gives "A:DIR", but "A:\FOO" keeps "A:\". Nothing is resolved here: ".." stays
// ".." and no drive is added.
TEST(SplitLastComponent, GivesTheDirectoryForEachKindOfSeparator) {
    struct Split {
        std::string path, directory, rest;
    };
    // The last path holds three 0x5C bytes in the sequence 95 5C 5C 95 5C; only the middle one is
    // a separator.
    const std::vector<Split> cases = {
        {"A:FOO", "A:", "FOO"},         {"A:\\FOO", "A:\\", "FOO"}, {"\\FOO", "\\", "FOO"},
        {"A:DIR\\FOO", "A:DIR", "FOO"}, {"..\\X", "..", "X"},       {kHyo + "\\" + kHyo, kHyo, kHyo},
    };
    for (const Split& c : cases) {
        char out[128];
        // The output buffer comes first here, whereas normalize_path and take_component take it
        // last.
        const char* rest = split_last_component(out, c.path.c_str(), false);
        EXPECT_EQ(std::string(out), c.directory) << c.path;
        EXPECT_EQ(std::string(rest), c.rest) << c.path;
    }
}

TEST(NormalizePath, UpperCasesComponentsButNeverTrailBytes) {
    char out[128];
    // "." vanishes, ".." removes "b", and the trail byte 0x61 must not become 0x41, which would
    // make it another character. The literal is broken after \x5C because a hex escape would
    // swallow the following "d" as another digit.
    normalize_path(
        "\\a\\.\\b\\..\\c\x95\x5C"
        "d\\\x82\x61z",
        out);
    EXPECT_EQ(std::string(out),
              "\\A\\C\x95\x5C"
              "D\\\x82\x61Z");
    normalize_path("\\", out);
    EXPECT_EQ(std::string(out), "\\");
    // ".." removes a whole component even when it ends in a 0x5C trail byte.
    normalize_path("\\X\\\x95\x5C\\..", out);
    // Searching backwards byte by byte would stop at the trail byte and leave "\X\" followed by a
    // lone 0x95.
    EXPECT_EQ(std::string(out), "\\X");
    // Copies the leading backslash and the first component, upper-cased, and stops at the next
    // real separator, so "rest" does not reach the output.
    take_component(
        "\\ab\x95\x5C"
        "c\\rest",
        out);
    EXPECT_EQ(std::string(out),
              "\\AB\x95\x5C"
              "C");
}

}  // namespace
}  // namespace tarvix
