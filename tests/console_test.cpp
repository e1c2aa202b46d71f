// The console: message bytes, the order of the two streams, the UTF-8 output
// converters and the code page 932 form of typed text.
#include "host/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "harness.h"
#include "host/encoding.h"
#include "in_process.h"

namespace tarvix {
namespace {

using test::cp932;
using test::message_cp932;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(Messages, FullWidthCharactersAreDoubleByteCodes) {
    // Message 17 covers the question line it replaces with four spaces, two
    // ideographic spaces and five spaces; 19 and 34 hold full-width digits.
    EXPECT_EQ(message_cp932(17), std::string("\r") + cp932("これ以上の該当消去ファイルはありません.") +
                                     "    \x81\x40\x81\x40     \n");
    EXPECT_EQ(message_cp932(19), "\n\n\x82\x51" + cp932("バイト文字の入力を願います."));
    EXPECT_EQ(message_cp932(34), cp932("\nクラスタ数") + "\x82\x4f" + cp932("の指定はできません.\n"));
}

TEST(Messages, EveryTextOfTheCatalogueIsTheOneUsersKnow) {
    // The program's table against the texts written down in the tests, one
    // by one, so that a mistyped character names its message.
    ASSERT_EQ(kMessageCount, test::kMessageTexts);
    for (int n = 0; n < kMessageCount; ++n)
        EXPECT_STREQ(message_text(n), test::message_utf8(n)) << "message " << n;
}

TEST(Messages, PrintMessageWritesTheCatalogueBytesToStandardError) {
    test::InProcess ip;
    for (Msg m : {Msg::usage, Msg::no_further_matching_file, Msg::ask_double_byte_char,
                  Msg::ask_allocate_file, Msg::zero_cluster_count}) {
        print_message(m);
    }
    const test::ConsoleCapture c = ip.output();
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, message_cp932(0) + message_cp932(17) + message_cp932(19) + message_cp932(24) +
                         message_cp932(34));
}

TEST(Messages, FormatDirectivesInArgumentsAreNotInterpreted) {
    test::InProcess ip;
    // A path holding '%' reaches the console unchanged through a "%s" format.
    const char path[] = "A:\\100%s\\%d";
    err_printf("%s", path);
    out_printf("ディレクトリ %s", path);
    const test::ConsoleCapture c = ip.output();
    EXPECT_EQ(c.err, path);
    EXPECT_EQ(c.out, cp932("ディレクトリ ") + path);
}

TEST(ConsoleOrder, StandardOutputIsWrittenBeforeEachStandardErrorWrite) {
    test::InProcess ip;
    out_write("list", 4);
    err_write("!", 1);
    out_write("line", 4);
    err_write("?", 1);
    out_write("tail", 4);
    const test::ConsoleCapture c = ip.output();
    EXPECT_EQ(c.both, "list!line?tail");
    EXPECT_EQ(c.out, "listlinetail");
    EXPECT_EQ(c.err, "!?");
}

struct Utf8Case {
    const char* name;
    std::vector<std::string> writes;  // code page 932 bytes, one console write each
    std::string utf8;
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8Console : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Console, ConvertsCodePage932AsWritten) {
    test::InProcess ip;
    host::console_set_mode(host::ConsoleMode::Utf8);
    for (const std::string& w : GetParam().writes) out_write(w.data(), w.size());
    EXPECT_EQ(ip.output().out, GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Console,
    testing::Values(
        Utf8Case{"AsciiAndControlBytesPass", {"A\\~\r\n\t\b\x1b\x07 z"}, "A\\~\r\n\t\b\x1b\x07 z"},
        Utf8Case{"DoubleByteCharacter", {"\x82\xa0\x88\x9f"}, "あ亜"},
        Utf8Case{"DoubleByteCharacterSplitOverTwoWrites", {"x\x82", "\xa0y"}, "xあy"},
        Utf8Case{"TrailByteInAsciiRange", {"\x83\x5c\x83", "\x41"}, "ソア"},
        Utf8Case{"HalfWidthKatakana", {"\xa1\xb1\xdf"}, "｡ｱﾟ"},
        Utf8Case{"IdeographicSpace", {"\x81\x40"}, "\u3000"},
        Utf8Case{"BytesWithoutCharacter",
                 {"\x80|\xa0|\xfd|\xff"},
                 kReplacement + "|" + kReplacement + "|" + kReplacement + "|" + kReplacement},
        Utf8Case{"PairWithoutCharacterIsOneReplacement", {"\x85\x40."}, kReplacement + "."},
        Utf8Case{"LeadByteBeforeALineFeed", {"\x82", "\n"}, kReplacement + "\n"},
        Utf8Case{"LeadByteLeftAtTheEnd", {"ok\x82"}, "ok" + kReplacement}),
    [](const testing::TestParamInfo<Utf8Case>& p) { return std::string(p.param.name); });

TEST(Utf8Console, EachStreamKeepsItsOwnLeadByte) {
    test::InProcess ip;
    host::console_set_mode(host::ConsoleMode::Utf8);
    // The viewer's first half of a character on standard output, a message on
    // standard error, then the second half.
    out_write("\x82", 1);
    print_message(Msg::forced_end);
    out_write("\xa0", 1);
    const test::ConsoleCapture c = ip.output();
    EXPECT_EQ(c.out, "あ");
    EXPECT_EQ(c.err, test::message_utf8(27));
    EXPECT_EQ(c.both, std::string(test::message_utf8(27)) + "あ");
}

TEST(Utf8Console, MessagesReadAsTheirText) {
    // Every message converted back from code page 932 is its text,
    // full-width and half-width characters alike.
    for (int n = 0; n < kMessageCount; ++n) {
        test::InProcess ip;
        host::console_set_mode(host::ConsoleMode::Utf8);
        print_message(static_cast<Msg>(n));
        EXPECT_EQ(ip.output().err, test::message_utf8(n)) << "message " << n;
    }
}

struct TypedText {
    const char* utf8;
    bool converts;
    const char* cp932;
};

TEST(Utf8Console, NoByteOrPairFromTheDiskBecomesAC1Control) {
    // U+0080-U+009F are terminal controls (0xC2 0x9B is CSI); sector and
    // name bytes 0x80-0x9F must never come out as them. (ASCII, control
    // bytes included, passes unchanged by design: the callers that print
    // disk bytes keep those out.)
    test::InProcess ip;
    host::console_set_mode(host::ConsoleMode::Utf8);
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char single[2] = {static_cast<char>(b), ' '};
        out_write(single, 2);
        for (int t = 0x40; t <= 0xFF; ++t) {
            const char pair[3] = {static_cast<char>(b), static_cast<char>(t), ' '};
            out_write(pair, 3);
        }
    }
    const std::string out = ip.output().out;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const auto lead = static_cast<unsigned char>(out[i]);
        const auto next = static_cast<unsigned char>(out[i + 1]);
        ASSERT_FALSE(lead == 0xC2 && next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
    }
}

TEST(PrintableName, ControlBytesBecomeQuestionMarksAndEverythingElseStays) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"README  TXT", "README  TXT"},
        {"\x1B]0;x\x07", "?]0;x?"},
        {"\x01\x08\x09\x0A\x0D\x1F\x7F", "???????"},
        {"A\x83\x5C\x95\x5C", "A\x83\x5C\x95\x5C"},  // trail bytes 0x5C stay whole
        {"\x80\x9B\xA0\xFF", "\x80\x9B\xA0\xFF"},    // the console handles these
        {std::string("AB\0\x1B", 4), "AB"},          // a zero byte ends the name
    };
    for (const Case& c : cases) EXPECT_EQ(printable_name(c.bytes), c.shown) << c.bytes;
}

TEST(Utf8ToCp932, ConvertsOnlyCharactersCodePage932Has) {
    const TypedText cases[] = {
        {"", true, ""},
        {"A:\\DIR\\FILE.TXT", true, "A:\\DIR\\FILE.TXT"},
        {"あ亜", true, "\x82\xa0\x88\x9f"},
        {"ｱﾟ", true, "\xb1\xdf"},
        {"ソ", true, "\x83\x5c"},
        {"～", true, "\x81\x60"},  // U+FF5E, the character of 0x8160
        {"é", false, ""},
        {"¥", false, ""},   // would become the path separator 0x5C
        {"〜", false, ""},  // U+301C, only a look-alike of 0x8160
        {"\xff", false, ""},
        {"\xe3\x81", false, ""},  // a character cut short
    };
    for (const TypedText& t : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(host::utf8_to_cp932(t.utf8, &out), t.converts) << t.utf8;
        if (t.converts) {
            EXPECT_EQ(out, t.cp932) << t.utf8;
        } else {
            EXPECT_EQ(out, "unchanged") << t.utf8;
        }
    }
}

TEST(DosClock, TimeAndDateWordsPackTheFields) {
    EXPECT_EQ(pack_time_word(23, 59, 59), (23 << 11) | (59 << 5) | 29);
    EXPECT_EQ(pack_time_word(12, 0, 1), pack_time_word(12, 0, 0));
    EXPECT_EQ(pack_date_word(1980, 1, 1), 0x0021);
    EXPECT_EQ(pack_date_word(2026, 12, 19), (46 << 9) | (12 << 5) | 19);
    EXPECT_EQ(pack_date_word(2107, 12, 31), (127 << 9) | (12 << 5) | 31);
}

}  // namespace
}  // namespace tarvix
