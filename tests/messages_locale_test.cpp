// The language of the console's texts: the English catalogue against the
// texts written down in the tests, the choice by the locale's variables and
// --messages, the host's lines in Japanese, and the line that announces a code
// page 932 console to a terminal of another character set.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/messages.h"
#include "harness.h"
#include "host/host_texts.h"
#include "host/locale.h"
#include "image_builder.h"
#include "temp_dir.h"

namespace tarvix {
namespace {

using host::Language;
using test::cp932;
using test::message_cp932;
using test::message_english;
using test::message_utf8;
using test::run_tarvix;
using test::RunResult;
using test::SessionOptions;

// A case's environment and options, as its failures name it.
std::string described(const std::vector<std::string>& env, const std::vector<std::string>& options) {
    // A blank follows each entry, the last one too, so that output streamed straight after this
    // text in a failure message stays apart from it.
    std::string shown;
    for (const std::string& e : env) shown += e + " ";
    for (const std::string& o : options) shown += o + " ";
    return shown;
}

// It ends in a bare line feed, as the line reads on a pipe. The terminal cases below swap that
// ending for a carriage return and line feed before they compare.
const std::string kHint =
    "tarvix: the console shows code page 932 (Shift-JIS); --console=utf-8 shows it on a UTF-8 terminal\n";
// Plain ASCII, so the same bytes are expected after a usage screen in code page 932 and after one
// in UTF-8.
const std::string kUsageHintEnglish = "tarvix: host options such as --drive come first; see tarvix --help\n";
// Held as UTF-8. Cases with a code page 932 console pass it through cp932() first.
const std::string kUsageHintJapanese =
    "tarvix: --drive などのホストオプションは先頭に書きます。tarvix --help を参照してください\n";

// The expected texts come from the harness's own copy, so a change of wording in the catalogue has
// to be made there as well before this passes.
TEST(EnglishMessages, EveryTextIsTheOneWrittenDown) {
    for (int n = 0; n < kMessageCount; ++n)
        EXPECT_STREQ(english_message_text(n), message_english(n)) << "message " << n;
}

// The line feeds and carriage returns that place a message on the screen,
// and the keys a question names, are those of the Japanese text.
TEST(EnglishMessages, EachKeepsThePlaceAndTheKeysOfItsJapaneseText) {
    // Gives the control characters before the first visible one and those after the last, with a
    // bar between: "\nClusters allocated.\n\n" becomes "\n|\n\n". Blanks count at the tail but not
    // at the head. For a text of line ends alone both searches give npos; npos + 1 wraps to 0, so
    // each side is the whole text and substr stays in range.
    const auto edges = [](std::string_view text) {
        const size_t head = text.find_first_not_of("\r\n");
        const size_t tail = text.find_last_not_of("\r\n ");
        return std::string(text.substr(0, head)) + "|" + std::string(text.substr(tail + 1));
    };
    // Both languages are walked by the same number, so a message must hold the same place in the
    // two catalogues.
    for (int n = 0; n < kMessageCount; ++n) {
        const std::string ja = message_utf8(n), en = message_english(n);
        // Message 17 covers the question line with blanks of its own width.
        if (n != 17) {
            EXPECT_EQ(edges(en), edges(ja)) << "message " << n;
        }
        // What is compared is whether each prompt occurs, not where. A message that asks nothing
        // passes with false on both sides, and a prompt found in one language alone fails.
        for (const char* keys : {"[y/n/ESC] : ", "[y/n] :", "[ANY] :"})
            EXPECT_EQ(en.find(keys) != std::string::npos, ja.find(keys) != std::string::npos)
                << "message " << n;
    }
    // Message 17 covers what message 24 and an echoed key leave on the line.
    EXPECT_GT(std::string(message_english(17)).size() - 2, std::string(message_english(24)).size());
}

// A plain function shaped like getenv can carry no state of its own, so the variables it answers
// from live at namespace scope. A test fills the map before the call and empties it afterwards.
std::map<std::string, std::string> fake_environment;
// Like getenv, it gives null for an unset name and a pointer to an empty string for a name set to
// nothing; the LC_ALL="" case depends on that difference. The pointer goes into the map's own
// string, so it holds only until the map changes.
const char* fake_getenv(const char* name) {
    const auto it = fake_environment.find(name);
    return it == fake_environment.end() ? nullptr : it->second.c_str();
}

TEST(Locale, TheLanguageIsTheFirstSetOfLcAllLcMessagesAndLang) {
    struct Case {
        std::map<std::string, std::string> env;
        // Two answers, because they can differ: with nothing set, or with C or POSIX, the
        // program's own texts stay Japanese while the host's lines are English.
        Language program, host;
    };
    const Language ja = Language::Japanese, en = Language::English;
    // The rows fix the order of precedence and its edges. An empty LC_ALL is passed over and
    // LC_MESSAGES decides, but LC_ALL=C counts as set and ends the search, so LANG=de_DE.UTF-8
    // behind it does not bring English. The language code is matched whole: "ja" and
    // "ja_JP.eucJP@x" are Japanese, "jam_JM" is not.
    const Case cases[] = {
        {{}, ja, en},
        {{{"LANG", "C"}}, ja, en},
        {{{"LANG", "POSIX"}}, ja, en},
        {{{"LANG", "C.UTF-8"}}, ja, en},
        {{{"LANG", "ja_JP.UTF-8"}}, ja, ja},
        {{{"LANG", "ja"}}, ja, ja},
        {{{"LANG", "ja_JP.eucJP@x"}}, ja, ja},
        {{{"LANG", "en_US.UTF-8"}}, en, en},
        {{{"LANG", "de_DE.UTF-8"}}, en, en},
        {{{"LANG", "jam_JM"}}, en, en},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, en, en},
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US"}}, ja, ja},
        {{{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, en, en},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US"}}, ja, ja},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, ja, en},
        // LC_CTYPE says how characters are shown, not which language.
        {{{"LC_CTYPE", "de_DE.UTF-8"}}, ja, en},
    };
    for (const Case& c : cases) {
        // The table must be in place before the call below, which reads the variables through
        // fake_getenv.
        fake_environment = c.env;
        const host::Languages l = host::languages_from_locale(fake_getenv);
        std::string shown;
        for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
        EXPECT_EQ(l.program, c.program) << shown;
        EXPECT_EQ(l.host, c.host) << shown;
    }
    // Leaves no variables behind for a later user of fake_getenv.
    fake_environment.clear();
}

// A usage error under each environment: the usage screen and the host's line
// after it, in the language and on the console the environment chose.
TEST(Locale, ARunShowsTheUsageScreenAndItsHostLineAsTheLocaleChooses) {
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> options;
        // The whole of standard error: the usage screen with the host's line directly after it.
        std::string err;
    };
    // The mixed pair that a C locale gives: a Japanese screen in code page 932 followed by an
    // English host line.
    const std::string ja_cp932 = message_cp932(0) + kUsageHintEnglish;
    const std::string en = std::string(message_english(0)) + kUsageHintEnglish;
    // Language and encoding are chosen apart. LC_ALL=C.UTF-8 keeps the Japanese screen and changes
    // only its encoding, and --messages=ja under en_US.UTF-8 brings Japanese in UTF-8. The option
    // also sets the language of the host's line: with no variables given that line is English, yet
    // --messages=ja alone makes it Japanese, in code page 932.
    const Case cases[] = {
        {{}, {}, ja_cp932},  // the tests' LC_ALL=C
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=", "LC_CTYPE="}, {}, ja_cp932},
        {{"LC_ALL=ja_JP.UTF-8"}, {}, message_utf8(0) + kUsageHintJapanese},
        {{"LC_ALL=C.UTF-8"}, {}, message_utf8(0) + kUsageHintEnglish},
        {{"LC_ALL=en_US.UTF-8"}, {}, en},
        {{"LC_ALL=de_DE.UTF-8"}, {}, en},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, {}, en},
        {{"LC_ALL=en_US.UTF-8", "LANG=ja_JP.UTF-8"}, {}, en},
        {{"LC_ALL=", "LC_MESSAGES=ja_JP.UTF-8", "LANG=en_US.UTF-8"},
         {},
         message_utf8(0) + kUsageHintJapanese},
        {{"LC_ALL=en_US.UTF-8"}, {"--messages=ja"}, message_utf8(0) + kUsageHintJapanese},
        {{}, {"--messages=ja"}, message_cp932(0) + cp932(kUsageHintJapanese)},
        {{"LC_ALL=ja_JP.UTF-8"}, {"--messages=en"}, en},
        {{}, {"--messages", "en"}, en},
    };
    for (const Case& c : cases) {
        const std::string shown = described(c.env, c.options);
        SessionOptions options;
        options.env = c.env;
        std::vector<std::string> args = c.options;
        // The lone dash is what provokes the usage error. It goes last because host options have
        // to come before the program's own arguments, as the expected hint says.
        args.emplace_back("-");
        const RunResult r = run_tarvix(args, {}, options);
        EXPECT_EQ(r.code, 1) << shown;
        // Nothing may reach standard output; a usage error goes to standard error as a whole.
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

// The option is refused with exit code 4, where the usage error above ends with 1. The message
// quotes the option as it was typed, so the bare --messages is named without a value.
TEST(Locale, ABadMessagesOptionIsAHostFailure) {
    // An unknown value, an empty one, and the bare form, where the word that follows is a path and
    // neither ja nor en.
    for (const char* option : {"--messages=de", "--messages=", "--messages"}) {
        const RunResult r = run_tarvix({option, "A:\\"});
        EXPECT_EQ(r.code, 4) << option;
        EXPECT_EQ(r.err, std::string("tarvix: ") + option + ": expects ja or en\n") << option;
    }
    SessionOptions ja;
    // A refused value cannot pick the language of its own refusal, so the complaint follows the
    // locale and comes in Japanese.
    ja.env = {"LC_ALL=ja_JP.UTF-8"};
    const RunResult r = run_tarvix({"--messages=fr", "A:\\"}, {}, ja);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "tarvix: --messages=fr: ja か en を指定してください\n");
}

// A 1.44 MB floppy with LETTER.TXT deleted (one cluster, its first free).
struct Floppy {
    // Must stay declared before image: members are initialised in order of declaration, and
    // image's initialiser calls dir.file().
    test::TempDir dir;
    std::string image = dir.file("a.img");
    // The entry is added and then deleted, and the image is written last so that the file on disk
    // holds the deleted state. The deletion costs the name its first letter, which is why the
    // listings show ?ETTER.
    Floppy() {
        test::ImageBuilder b;
        b.delete_entry(0, b.add_file(0, "LETTER.TXT", "hello"));
        b.write_file(image);
    }
};

// Both languages list the same image, and the line for the file is expected byte for byte the same
// in each; only the heading and the totals around it differ.
TEST(EnglishRun, TheListingKeepsItsLinesAndColumns) {
    Floppy f;
    SessionOptions merged;
    // The two output streams arrive as one text in r.both, so the order of the program's lines can
    // be checked along with their wording.
    merged.io = test::Io::Merged;
    const RunResult ja = run_tarvix({"--drive", "A=" + f.image, "A:\\"}, {}, merged);
    const RunResult en = run_tarvix({"--messages=en", "--drive", "A=" + f.image, "A:\\"}, {}, merged);
    ASSERT_EQ(ja.code, 0) << ja.both;
    EXPECT_EQ(en.code, 0);
    // The 5 is the length of "hello", 002 the file's first cluster and 1 the number of clusters it
    // needs. One string serves both comparisons, so a shifted column in either language shows up.
    const std::string line = "\r?ETTER   TXT        5  94-05-17   10:30   002     1 cluster(s)  !\n";
    // No option is given here, so the harness's LC_ALL=C decides and the messages are expected in
    // code page 932.
    EXPECT_EQ(ja.both, message_cp932(21) + "  A:\\    \n\n" + line + "\n       1 " + message_cp932(26) +
                           "   !   1 " + message_cp932(40));
    // Written out in full instead of taken from message_english(), so the catalogue's pieces are
    // also checked as they join on the screen.
    EXPECT_EQ(en.both, "\rDirectory   A:\\    \n\n" + line +
                           "\n       1 deleted file(s).\n"
                           "   !   1 can be given clusters.\n");
}

// The keys sent are those of a Japanese run: y accepts the allocation, 1 is the cluster count and
// the carriage return ends the number.
TEST(EnglishRun, TheDialoguesAskInEnglishWithTheSameKeys) {
    Floppy f;
    SessionOptions merged;
    merged.io = test::Io::Merged;
    // y, a count of 1: the file comes back.
    const RunResult back = run_tarvix(
        {"--messages=en", "--no-undo", "--drive", "A=" + f.image, "A:\\LETTER.TXT"}, "y1\r", merged);
    EXPECT_EQ(back.code, 0) << back.both;
    // An exact match of the whole screen. --no-undo is needed for it: a writing run otherwise
    // reports its undo journal, and those lines would land in the merged text.
    EXPECT_EQ(back.both,
              "\r?ETTER   TXT        5  94-05-17   10:30   002     1 cluster(s)  !\n"
              "\rAllocate clusters to this file [y/n/ESC] : y\n"
              "Type the cluster count : 1\n"
              "\nClusters allocated.\n\n"
              "\rNo further matching deleted file.            \n");
}

// Two views of the same deleted file, as text with -v and as a dump with -s. Both are dry runs, so
// the image is unchanged after the first and the second meets the same questions.
TEST(EnglishRun, TheViewersLinesAreEnglish) {
    Floppy f;
    SessionOptions merged;
    merged.io = test::Io::Merged;
    // The text view of the first cluster, then ESC at the file question.
    const RunResult viewed =
        run_tarvix({"--messages=en", "--dry-run", "--drive", "A=" + f.image, "-v", "A:\\LETTER.TXT"},
                   "y1\r \x1b", merged);
    // Searched for instead of compared whole, since the viewer's screen holds much besides the
    // lines of interest.
    EXPECT_NE(viewed.both.find("\nCluster (002) | The first cluster is used [ANY] :"), std::string::npos)
        << viewed.both;
    EXPECT_NE(
        viewed.both.find("   *------------------------------------------ cluster 002 allocated ------*   \n"),
        std::string::npos)
        << viewed.both;
    // The same keys as for the text view: y, the count and its carriage return, a blank for the
    // [ANY] prompt, then ESC.
    const RunResult dumped =
        run_tarvix({"--messages=en", "--dry-run", "--drive", "A=" + f.image, "-s", "A:\\LETTER.TXT"},
                   "y1\r \x1b", merged);
    EXPECT_NE(dumped.both.find("      ---------  Sector (0021)  --------\n"), std::string::npos)
        << dumped.both;
}

// The words of a host line change language while the values inside it are carried over. Japanese
// may need them in another order: "partition 2, the first of 3" puts the 3 before the 2.
TEST(HostLines, JapaneseLinesPutTheirTextsBackInPlace) {
    struct Case {
        const char* english;
        const char* japanese;  // empty: the table does not know it
    };
    // Singular and plural English ("1 deleted file has", "2 deleted files have") lead to one
    // Japanese form. The line on the two walks is tried with and without its "--all takes walk 2"
    // tail. A system error such as "File too large" stays in English inside the Japanese line.
    const Case cases[] = {
        {"A: sector 1 (FAT copy 1): File too large", "A: セクタ 1 (FAT の写し 1): File too large"},
        {"a.img: mounted partition 2, the first of 3 FAT partitions (a.img@N mounts partition N)",
         "a.img: 3 個ある FAT パーティションの最初、パーティション 2 をマウントしました (a.img@N "
         "でパーティション N "
         "をマウントします)"},
        {"2 deleted files have long names; --long-names shows them",
         "2 個の消去ファイルに長いファイル名があります。--long-names で表示します"},
        {"1 deleted file has a long name; --long-names shows them",
         "1 個の消去ファイルに長いファイル名があります。--long-names で表示します"},
        {"dry run: 3 sectors not written", "ドライラン: 3 セクタを書き込みませんでした"},
        {"A:\\_IKE.TXT: the two walks take different clusters: 1 (the next free clusters) 002-005, 2 (around "
         "the other deleted files' clusters) 002-003 006-007; --all takes walk 2",
         "A:\\_IKE.TXT: 二通りの探し方で使うクラスタが違います: 1 (次の空きクラスタから) 002-005、2 "
         "(他の消去ファイルのクラスタを避けて) 002-003 006-007。--all では 2 を使います"},
        {"A:\\_IKE.TXT: the two walks take different clusters: 1 (the next free clusters) 002-005, 2 (around "
         "the other deleted files' clusters) 002-003 006-007",
         "A:\\_IKE.TXT: 二通りの探し方で使うクラスタが違います: 1 (次の空きクラスタから) 002-005、2 "
         "(他の消去ファイルのクラスタを避けて) 002-003 006-007"},
        {"a.img: no FAT volume found", "a.img: FAT のボリュームが見つかりません"},
        {"a.img: no FAT partition found", "a.img: FAT のパーティションが見つかりません"},
        {"a.hdi: no FAT12/FAT16 partition found", "a.hdi: FAT12/FAT16 のパーティションが見つかりません"},
        {"some line nobody wrote down", ""},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so the result of an earlier line cannot pass for this one.
        std::string japanese;
        // The return value tells whether the line is known. The expected answer is read from the
        // table: an empty Japanese text stands for false.
        EXPECT_EQ(host::japanese_host_line(c.english, &japanese), c.japanese[0] != 0) << c.english;
        // For an unknown line just the false result is checked, not what the output string then
        // holds.
        if (c.japanese[0] != 0) {
            EXPECT_EQ(japanese, c.japanese) << c.english;
        }
    }
    // Each line of a text on its own; the words in code page 932, the path as
    // it came.
    EXPECT_EQ(host::japanese_host_lines("tarvix: undo journal: /tmp/\xE6\x97\xA5.tvundo\ntarvix: not known\n",
                                        true),
              "tarvix: " + cp932("アンドゥジャーナル") + ": /tmp/\xE6\x97\xA5.tvundo\ntarvix: not known\n");
}

// The texts a line carries in its holes come back in Japanese too: a content
// check's verdict in the walk's line, each of a grade's reasons, and the
// lines of a plan that are no "tarvix: " lines.
TEST(HostLines, TheReasonsALineCarriesAreJapaneseToo) {
    // Reused by the calls below, so each must replace the contents; text added to an earlier
    // result would fail the comparison.
    std::string japanese;
    EXPECT_TRUE(
        host::japanese_host_line("A:\\_IC.PNG: walk 2 passes the PNG check and walk 1 does not (the CRC of "
                                 "chunk IDAT at byte 33 does not "
                                 "match): walk 2 is taken",
                                 &japanese));
    // The reason in brackets is turned as well, and its values change places: "chunk IDAT at byte
    // 33" puts the 33 before IDAT.
    EXPECT_EQ(japanese,
              "A:\\_IC.PNG: 2 は PNG の検査に通り、1 は通りません (33 バイト目のチャンク IDAT の CRC "
              "が合いません)。2 を使います");
    // A reason after a name; the particular line before the general one.
    const std::pair<const char*, const char*> lines[] = {
        {"a.img: a FAT32 volume of 60000 clusters, fewer than 65525, which other systems read as FAT16; "
         "nothing on "
         "it will be written",
         "a.img: クラスタ 60000 個の FAT32 ボリュームです。65525 個に満たず、他のシステムは FAT16 "
         "として読むため、何も書き込みません"},
        {"a.d88: the D88 image is write-protected; nothing on it will be written",
         "a.d88: D88 イメージは書込み禁止です。何も書き込みません"},
        {"A: sector 5 (root directory): past the end of the image",
         "A: セクタ 5 (ルートディレクトリ): イメージの終わりを越えています"},
        {"b.hdi: PC-98 partition 2: start head (9) is not below the heads (8)",
         "b.hdi: PC-98 パーティション 2: 開始ヘッド (9) がヘッド数 (8) 未満ではありません"},
        {"b.hdi: PC-98 partition 1: IPL head (8) is not below the heads (8)",
         "b.hdi: PC-98 パーティション 1: IPL ヘッド (8) がヘッド数 (8) 未満ではありません"},
        {"a.d88: D88 track 3: record 2: cylinder 0 head 1 is not the track's",
         "a.d88: D88 トラック 3: レコード 2: シリンダ 0 ヘッド 1 がトラックのものではありません"},
        {"J: reading the boot sector failed: Input/output error",
         "J: ブートセクタが読込めません: Input/output error"},
        {"/u/a.tvundo: marking the journal undone failed: No space left on device",
         "/u/a.tvundo: ジャーナルに元に戻した印を付けられません: No space left on device"},
    };
    // The return value is checked apart from the text, so a line that is not recognised is named
    // by its English form.
    for (const auto& [english, expected] : lines) {
        EXPECT_TRUE(host::japanese_host_line(english, &japanese)) << english;
        EXPECT_EQ(japanese, expected);
    }
    // Semicolons part the reasons. Each is looked up by itself and they are joined with the
    // Japanese full stop, with none after the last. A check's name such as "JPEG: " stays in front
    // of its translated reason. The false leaves the result in UTF-8; true gives code page 932.
    EXPECT_EQ(
        host::japanese_reasons("fewer free clusters than its size needs; crosses ?IMA.TXT and 2 more "
                               "deleted files; JPEG: no marker at byte 700; text: a NUL byte at byte 5",
                               false),
        "空きクラスタがサイズに足りません。?IMA.TXT と他の 2 個の消去ファイルのクラスタにかかります。JPEG: "
        "700 バイト目にマーカーがありません。text: 5 バイト目に NUL バイトがあります");
    // A reason the table does not know stays as it came.
    EXPECT_EQ(host::japanese_reasons("no first cluster; a reason nobody wrote down", true),
              cp932("先頭クラスタがありません。") + "a reason nobody wrote down");
    // The two leading blanks belong to the plan's layout and have to survive the translation.
    EXPECT_EQ(host::japanese_host_text("  (and 9 more, not offered)", false), "  (他に 9 個。選べません)");
    EXPECT_EQ(
        host::japanese_host_text("file A:\\_BIG.BIN: first cluster 010, 2 clusters of the 5 its size needs: "
                                 "010-011",
                                 false),
        "ファイル A:\\_BIG.BIN: 先頭クラスタ 010、クラスタ 2 個 (サイズには 5 個必要): 010-011");
    // An unknown text comes back as it is, not empty, so a plan never loses a line for want of a
    // translation.
    EXPECT_EQ(host::japanese_host_text("a plan line nobody wrote down", true),
              "a plan line nobody wrote down");
}

// --help in Japanese names every option the English one names.
TEST(JapaneseRun, HelpNamesEveryOptionOfTheEnglishOne) {
    SessionOptions ja;
    ja.env = {"LC_ALL=ja_JP.UTF-8"};
    const RunResult japanese = run_tarvix({"--help"}, {}, ja);
    const RunResult english = run_tarvix({"--help"});
    EXPECT_EQ(japanese.code, 0);
    // rfind with position 0 can match at the very start and nowhere else, which makes this a test
    // of the prefix.
    EXPECT_EQ(japanese.out.rfind("使い方: tarvix [ホストオプション]", 0), 0u) << japanese.out;
    EXPECT_EQ(english.out.rfind("Usage: tarvix [HOST OPTIONS]", 0), 0u) << english.out;
    // An option's line is known by a line feed, two blanks and a dash. Searching on from at + 1
    // steps past the match just found; without it the loop would not end.
    for (size_t at = english.out.find("\n  -"); at != std::string::npos;
         at = english.out.find("\n  -", at + 1)) {
        // at + 3 skips the line feed and the two blanks and lands on the dash. With at = 0 and "\n
        // --help  text" the name starts at 3, the next blank is at 9, and the length 9 - 0 - 3 = 6
        // gives "--help".
        const std::string option =
            english.out.substr(at + 3, english.out.find_first_of(" \n", at + 3) - at - 3);
        // The blank after the name keeps a short option from being found inside a longer one that
        // starts with the same letters.
        EXPECT_NE(japanese.out.find("  " + option + " "), std::string::npos) << option;
    }
    // In code page 932 when the console is.
    const RunResult cp = run_tarvix({"--messages=ja", "--help"});
    // The same help in the other encoding: the option picks Japanese, while the harness's C locale
    // leaves the console at code page 932.
    EXPECT_EQ(cp.out, cp932(japanese.out));
}

// A Japanese run's own lines: the undo journal's, the dry run's, in the
// console's encoding.
TEST(JapaneseRun, TheHostsLinesAreJapanese) {
    // One image serves all the runs, so their order matters. The dry runs leave LETTER.TXT deleted
    // and can repeat the same keys; the run that really writes has to come last.
    Floppy f;
    SessionOptions utf8;
    utf8.env = {"LC_ALL=ja_JP.UTF-8"};
    const RunResult dry =
        run_tarvix({"--dry-run", "--drive", "A=" + f.image, "A:\\LETTER.TXT"}, "y1\r", utf8);
    EXPECT_EQ(dry.code, 0) << dry.err;
    // The last line, with the number of sectors the English line said.
    SessionOptions en;
    // The English run supplies the number of sectors, so the test need not fix how many a recovery
    // writes.
    en.env = {"LC_ALL=en_US.UTF-8"};
    const RunResult english =
        run_tarvix({"--dry-run", "--drive", "A=" + f.image, "A:\\LETTER.TXT"}, "y1\r", en);
    const size_t from = english.err.rfind("tarvix: dry run: ");
    ASSERT_NE(from, std::string::npos) << english.err;
    // "tarvix: dry run: " is 17 characters long, so the number starts at from + 17 and runs to the
    // next blank: "tarvix: dry run: 3 sectors not written" gives "3".
    const std::string count = english.err.substr(from + 17, english.err.find(' ', from + 17) - from - 17);
    const std::string dry_line = "tarvix: ドライラン: " + count + " セクタを書き込みませんでした\n";
    // Compared at the end of standard error, because the dry run's line must be the last and
    // others may stand before it.
    EXPECT_EQ(dry.err.substr(dry.err.size() - dry_line.size()), dry_line) << dry.err;
    SessionOptions euc;
    // A Japanese locale in a character set other than UTF-8 still gets code page 932 bytes, not
    // EUC.
    euc.env = {"LC_ALL=ja_JP.eucJP"};
    const RunResult cp = run_tarvix({"--dry-run", "--drive", "A=" + f.image, "A:\\LETTER.TXT"}, "y1\r", euc);
    const std::string cp_line = cp932(dry_line);
    EXPECT_EQ(cp.err.substr(cp.err.size() - cp_line.size()), cp_line) << cp.err;

    // No --dry-run here: the file is really recovered, and the run reports an undo journal.
    const RunResult back = run_tarvix({"--drive", "A=" + f.image, "A:\\LETTER.TXT"}, "y1\r", utf8);
    EXPECT_EQ(back.code, 0) << back.err;
    // The slash after the colon requires the journal to be named by an absolute path.
    EXPECT_NE(back.err.find("tarvix: アンドゥジャーナル: /"), std::string::npos) << back.err;
    const std::string undo_end = " でディスクを元に戻せます\n";
    EXPECT_EQ(back.err.substr(back.err.size() - undo_end.size()), undo_end) << back.err;
    // The words around it are Japanese, but the undo command stays as it has to be typed.
    EXPECT_NE(back.err.find("tarvix: tarvix --undo "), std::string::npos) << back.err;
}

// The announcement of a code page 932 console: on a terminal, under a locale
// of another character set, before the first code page 932 text, once.
TEST(Cp932Hint, ATerminalUnderLangCIsToldOnceBeforeTheFirstJapaneseText) {
    // Shared by all the cases, which is sound because each run just lists the directory and
    // recovers nothing.
    Floppy f;
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> options;
        test::Io io;
        bool hint;
    };
    // The line needs three things together: a terminal, a locale whose character set is neither
    // UTF-8 nor Shift-JIS, and Japanese text to show. Pipes and merged output drop the first, the
    // UTF-8 and SJIS locales the second, --messages=en the third. Naming the console with
    // --console=cp932 also silences it. The ISO-8859-1 case needs --messages=ja, since en_US alone
    // would choose English.
    const Case cases[] = {
        {{"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG=C"}, {}, test::Io::Pty, true},
        {{}, {}, test::Io::Pty, true},
        {{"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG=en_US.ISO-8859-1"},
         {"--messages=ja"},
         test::Io::Pty,
         true},
        {{}, {}, test::Io::Pipes, false},
        {{}, {}, test::Io::Merged, false},
        {{"LC_ALL=C.UTF-8"}, {}, test::Io::Pty, false},
        {{"LC_ALL=ja_JP.UTF-8"}, {}, test::Io::Pty, false},
        {{"LC_ALL=ja_JP.SJIS"}, {}, test::Io::Pty, false},
        {{}, {"--console=cp932"}, test::Io::Pty, false},
        // English texts are ASCII: an ASCII listing shows no code page 932.
        {{}, {"--messages=en"}, test::Io::Pty, false},
    };
    for (const Case& c : cases) {
        const std::string shown = described(c.env, c.options);
        SessionOptions options;
        options.env = c.env;
        options.io = c.io;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--drive", "A=" + f.image, "A:\\"});
        test::Session s(args, options);
        const RunResult r = s.finish();
        EXPECT_EQ(r.code, 0) << shown << r.both;
        // A terminal turns each line feed into a carriage return and line feed, so the expected
        // ending is swapped for the Pty cases. Comparing with kHint unchanged would miss a line
        // that was shown.
        const std::string hint = c.io == test::Io::Pty ? kHint.substr(0, kHint.size() - 1) + "\r\n" : kHint;
        const size_t at = r.both.find(hint);
        EXPECT_EQ(at != std::string::npos, c.hint) << shown << r.both;
        if (c.hint) {
            // The line must open the output, ahead of the Japanese heading, and the search from at
            // + 1 shows that it does not come a second time.
            EXPECT_EQ(at, 0u) << shown;
            EXPECT_EQ(r.both.find(hint, at + 1), std::string::npos) << shown;
        }
    }
}

// The line waits for the first text that is not ASCII. Here the English heading goes out first,
// then the line, then the file name that called for it, whereas a Japanese listing starts with the
// line.
TEST(Cp932Hint, AJapaneseNameInAnEnglishListingBringsTheLine) {
    test::TempDir dir;
    test::ImageBuilder b;
    // The name is given as raw code page 932 bytes, two characters of two bytes each.
    b.delete_entry(0, b.add_file(0, "\x93\xfa\x96\x7b.TXT", "x"));
    b.write_file(dir.file("a.img"));
    SessionOptions pty;
    pty.io = test::Io::Pty;
    test::Session s({"--messages=en", "--drive", "A=" + dir.file("a.img"), "A:\\"}, pty);
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 0);
    // Just the start of the line is looked for, which avoids the terminal's changed line ending.
    const size_t hint = r.out.find("tarvix: the console shows code page 932");
    // Deleting the entry costs the name its first byte, 93, shown as a question mark. The bytes fa
    // 96 7b remain, and 7b is the ASCII brace.
    const size_t name = r.out.find("?\xfa\x96{");
    // This has to stop the test: npos is the largest value of its type, so a missing name would
    // let the comparison below succeed.
    ASSERT_NE(name, std::string::npos) << r.out;
    EXPECT_LT(hint, name) << r.out;
    EXPECT_NE(r.out.find("\rDirectory   A:\\    "), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("\rDirectory   A:\\    "), hint) << r.out;
}

TEST(Cp932Hint, ATargetTypedInUtf8UnderLangCGetsTheLineWithItsRefusal) {
    Floppy f;
    // One round without options, so Japanese, and one in English. The line is expected in both,
    // although the English refusal is itself plain ASCII: here the typed name brings it, not the
    // text shown.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--messages=en"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--drive", "A=" + f.image, "A:\\日本語.TXT"});
        const RunResult r = run_tarvix(args);
        EXPECT_EQ(r.code, 1);
        // The line comes first, then message 10 in the language of the round. It ends in a bare
        // line feed, so unlike the listing's announcement it does not depend on a terminal.
        EXPECT_EQ(r.err, kHint + (options.empty() ? message_cp932(10) : std::string(message_english(10))));
    }
    // Typed in code page 932, the same name is no UTF-8 and gets no line.
    const RunResult r = run_tarvix({"--drive", "A=" + f.image, "A:\\\x93\xfa\x96\x7b.TXT"});
    // The byte 93 cannot begin a UTF-8 sequence, so the name is not taken for UTF-8. The check is
    // for any host line at all, not just this one.
    EXPECT_EQ(r.err.find("tarvix:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tarvix
