// The host's own lines in a Japanese run: the plan and the lines of --all and
// --tree, the reasons of --grade, the lines of a chain rebuilt or a deleted
// directory not offered. Each family is run for real under a Japanese locale
// (a UTF-8 console) and with --messages=ja on a code page 932 console, and
// compared byte for byte with the Japanese written here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content_files.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "shell.h"
#include "skip_layout.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// The two Japanese consoles: a UTF-8 locale's, and code page 932 under the
// tests' LC_ALL=C with the language named.
struct Console {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> options;
    bool cp932;
};
const Console kConsoles[] = {
    {"ja_JP.UTF-8", {"LC_ALL=ja_JP.UTF-8"}, {}, false},
    {"--messages=ja", {}, {"--messages=ja"}, true},
};

class JapaneseLines : public ::testing::Test {
  protected:
    RunResult run(const Console& console, const std::vector<std::string>& host_options,
                  const std::string& target, const std::string& keys = "") {
        b_.write_file(img_);
        SessionOptions options;
        options.env = console.env;
        std::vector<std::string> args = console.options;
        args.insert(args.end(), {"--no-undo", "--drive", "A=" + img_});
        args.insert(args.end(), host_options.begin(), host_options.end());
        args.push_back(target);
        return run_tarvix(args, keys, options);
    }
    void expect_clean() {
        const ShellResult r = shell("fsck.fat -n " + img_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    TempDir dir_;
    std::string img_ = dir_.file("img");
    ImageBuilder b_;
};

// Every line of a run of --all: the plan, its conflicts, each reason to skip
// an entry, a name that comes back with another first character, the count.
TEST_F(JapaneseLines, AllSaysItsPlanItsSkipsAndItsCount) {
    TARVIX_NEED_TOOLS("fsck.fat");
    add_all_skip_entries(b_);

    const std::string out =
        "ファイル A:\\_EMO.TXT: 先頭クラスタ 003、クラスタ 1 個: 003\n"
        "ファイル A:\\MOTE.TXT: 先頭クラスタ 004、クラスタ 2 個: 004-005\n"
        "ファイル A:\\MWIN.TXT: 先頭クラスタ 007、クラスタ 2 個: 007-008\n"
        "競合: A:\\?NUSE.TXT の先頭クラスタ 002 は使用中です\n"
        "競合: クラスタ 008 は A:\\?WIN2.TXT の先頭クラスタで、A:\\MWIN.TXT のクラスタでもあります\n";
    const std::string err =
        "tarvix: A:\\?MPTY.TXT: スキップします: 先頭クラスタが 0 です\n"
        "tarvix: A:\\?NUSE.TXT: スキップします: 先頭クラスタ (002) は使用中です\n"
        "tarvix: A:\\?EMO.TXT: 名前 MEMO.TXT は A:\\ で使われているので、_EMO.TXT として復元します\n"
        "tarvix: A:\\?WIN2.TXT: スキップします: 先頭クラスタ (008) は A:\\MWIN.TXT が使います\n"
        "tarvix: A:\\?AR.TXT: スキップします: 先頭クラスタ (ff0) は範囲外です (最大は b20)\n"
        "tarvix: 3 個を復元し、4 個をスキップしました\n";
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        const RunResult r = run(console, {"--all", "--first-char=m"}, "A:\\");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, console.cp932 ? cp932(out) : out);
        EXPECT_EQ(r.err, console.cp932 ? cp932(err) : err);
        expect_clean();
    }
}

// A deleted directory brought back with --tree: its line, a file that gets
// fewer clusters than its size needs, and a directory whose chain stops.
TEST_F(JapaneseLines, TreeSaysItsDirectoriesAndWhereTheyStop) {
    TARVIX_NEED_TOOLS("fsck.fat");
    // DOCS fills cluster 2 (".", "..", 14 files) and went on into cluster
    // 20, which a new file holds now.
    const uint16_t docs = b_.add_dir(0, "DOCS", {2, 20});
    std::string out = "ディレクトリ A:\\DOCS: クラスタ 1 個: 002\n";
    for (int i = 0; i < 14; ++i) {
        const auto c = static_cast<uint16_t>(3 + i);
        b_.delete_entry(docs,
                        b_.add_file(docs, "F" + std::to_string(i) + ".TXT", random_bytes(100, 30 + i), {c}));
        char line[96];
        std::snprintf(line, sizeof line,
                      "ファイル A:\\DOCS\\_%d.TXT: 先頭クラスタ %03x、クラスタ 1 個: %03x\n", i, c, c);
        out += line;
    }
    b_.delete_entry(0, 0);
    b_.add_file(0, "NEW.BIN", random_bytes(300, 32), {20});
    out +=
        "競合: A:\\DOCS はクラスタ 002 の先に続きますが、次に当たる空きクラスタがありません "
        "(今は使用中かもしれません)\n";
    const std::string err = "tarvix: 15 個を復元し、0 個をスキップしました\n";
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        const RunResult r = run(console, {"--tree"}, "A:\\DOCS");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, console.cp932 ? cp932(out) : out);
        EXPECT_EQ(r.err, console.cp932 ? cp932(err) : err);
        expect_clean();
        // A target that names no deleted directory.
        const RunResult none = run(console, {"--tree"}, "A:\\NONE");
        EXPECT_EQ(none.code, 1);
        const std::string no_such =
            "tarvix: A:\\NONE: この名前で先頭クラスタが未使用の消去ディレクトリはありません\n";
        EXPECT_EQ(none.err, console.cp932 ? cp932(no_such) : no_such);
    }
}

// The reasons after a grade below A, each in Japanese; the records keep
// them in English, as scripts read them.
TEST_F(JapaneseLines, GradeReasonsAreJapaneseInTheListingAndEnglishInTheRecords) {
    const uint32_t cb = b_.cluster_bytes();
    const int mike = b_.add_file(0, "MIKE.TXT", pattern(4 * cb, 'm'), {2, 3, 6, 7});
    const int lima = b_.add_file(0, "LIMA.TXT", std::string(2 * cb, 'l'), {4, 5});
    const int frag = b_.add_file(0, "FRAG.TXT", std::string(2 * cb, 'f'), {8, 10});
    b_.add_file(0, "LIVE.TXT", std::string(cb, 'v'), {9});
    const int gone = b_.add_file(0, "GONE.TXT", std::string(cb, 'g'), {11});
    const int zero = b_.add_file(0, "ZERO.DAT", std::string(cb, '\0'), {12});
    const std::string png = tiny_png(random_bytes(2 * cb + cb / 2, 2));
    const int pic = b_.add_file(0, "PIC.PNG", png, {13, 14, 15});
    const int old = b_.add_file(0, "OLD.TXT", std::string(100, 'o'), {17});
    for (const int slot : {mike, lima, frag, gone, zero, pic, old}) b_.delete_entry(0, slot);
    b_.add_file(0, "NEW.TXT", std::string(cb, 'n'), {11});
    b_.add_file(0, "LATER.BIN", std::string(cb, 'x'), {14});
    b_.add_dir(0, "SUB", {17});
    b_.delete_entry(0, 10);

    // Each graded line's end: the mark, the letter and the reasons.
    const std::vector<std::string> ends = {
        "  ! C  ?IMA.TXT のクラスタにかかります\n",
        "  ! A\n",
        "  ! B  使用中のクラスタ (009) の先に続くものとしました\n",
        "    E  先頭クラスタは使用中です\n",
        "  ! E  先頭クラスタは 0 だけです\n",
        "  ! D  使用中のクラスタ (00e) の先に続くものとしました。PNG: 33 バイト目のチャンク IDAT の CRC "
        "が合いません\n",
        "  ! E  先頭クラスタはディレクトリです\n",
    };
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        const RunResult r = run(console, {"--grade"}, "A:\\");
        ASSERT_EQ(r.code, 0) << r.err;
        size_t at = 0;
        for (const std::string& end : ends) {
            const std::string shown = console.cp932 ? cp932(end) : end;
            const size_t found = r.out.find(" cluster(s)" + shown, at);
            EXPECT_NE(found, std::string::npos) << end << r.out;
            at = found == std::string::npos ? at : found + shown.size();
        }
        const RunResult tsv = run(console, {"--grade", "--list-format=tsv"}, "A:\\");
        EXPECT_NE(
            tsv.out.find("\tD\tassumed to go on past clusters in use (00e); PNG: the CRC of chunk IDAT at "
                         "byte 33 does not match\n"),
            std::string::npos)
            << tsv.out;
    }
}

// A file brought back alone: the line of a chain that stepped over a cluster
// in use, and the line of a deleted directory that is not offered.
TEST_F(JapaneseLines, ARecoverysChainAndDirectoryLinesAreJapanese) {
    b_.delete_entry(0, b_.add_file(0, "FRAG.TXT", std::string(900, 'f'), {2, 4}));
    b_.add_file(0, "LIVE.TXT", "live", {3});
    const std::string stepped =
        "tarvix: チェインは元のサイズの内側で使用中のクラスタ 1 個 (003) を飛ばしました。512 "
        "バイト目からの内容は他のファイルのものかもしれません\n";
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        const RunResult r = run(console, {"--dry-run"}, "A:\\FRAG.TXT", "y2\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(console.cp932 ? cp932(stepped) : stepped), std::string::npos) << r.err;
    }

    ImageBuilder fresh;
    b_ = fresh;
    b_.add_dir(0, "DIR", {10});
    b_.delete_entry(0, 0);
    b_.write_cluster(10, std::string(64, 'x'));
    const std::string not_offered =
        "tarvix: ?IR: この消去ディレクトリは対象にしません: 先頭クラスタ (クラスタ 10) が \".\" と \"..\" "
        "のエントリで始まっておらず、上書きされています\n";
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        const RunResult r = run(console, {}, "A:\\DIR", "y");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind(console.cp932 ? cp932(not_offered) : not_offered, 0), 0u) << r.err;
    }
}

// A volume in an MBR partition that does not hold all of it: the partition
// shorter than the volume and a sector past its end, a partition that
// overlaps the next, and one too small for the FATs and the root directory.
TEST_F(JapaneseLines, APartitionsLinesAreJapanese) {
    Geometry g;
    g.root_entries = 64;
    g.total_sectors = 400;
    g.kind = Geometry::Kind::Fat12;
    g.media = 0xF8;
    g.partition_lba = 8;
    ImageBuilder disk(g);
    disk.delete_entry(0, disk.add_file(0, "FILE.TXT", std::string(1300, 'f'), {4, 5, 6}));
    disk.add_dir(0, "SUB", {300});
    disk.delete_entry(300, disk.add_file(300, "GONE.TXT", std::string(700, 'g'), {12, 13}));
    const auto disk_sectors = static_cast<uint32_t>(disk.bytes().size() / 512);
    const struct {
        const char* name;
        uint32_t first_sectors;  // partition 1's count; it starts at sector 8
        uint32_t second_at;      // where partition 2 starts; it ends with the disk
        std::string target;
        std::string keys;
        int code;
        std::string err;
        int message;  // the program's message after the host's lines; -1: none; -2: the listing
    } cases[] = {
        {"ShorterThanItsVolume", 250, 258, "A:\\SUB\\GONE.TXT", "y2\r", 3,
         "tarvix: disk.img@1: パーティション 1 がボリュームより短くなっています (400 セクタのうち 250 "
         "セクタ)。パーティションの終わりより後のセクタは読み書きしません\n"
         "tarvix: A: セクタ 307 (クラスタ 300): パーティションの終わりを越えています\n",
         9},
        {"OverlapsTheNext", 400, 300, "A:\\", "", 0,
         "tarvix: disk.img@1: パーティションテーブルでパーティション 1 がパーティション 2 "
         "と重なっています。重なったセクタへの書き込みは両方を変えます\n",
         -2},
        {"NoRoomForTheFats", 7, 15, "A:\\FILE.TXT", "", 4,
         "tarvix: disk.img@1: パーティション 1: ブートセクタ、FAT、ルートディレクトリ (4608 バイト) "
         "がパーティション (3584 バイト) に収まりません\n",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b = disk;
        put_mbr_entry(b.bytes(), 0, 0, 0x01, 8, c.first_sectors);
        put_mbr_entry(b.bytes(), 0, 1, 0x01, c.second_at, disk_sectors - c.second_at);
        b.write_file(dir_.file("disk.img"));
        for (const Console& console : kConsoles) {
            SCOPED_TRACE(console.name);
            SessionOptions options;
            options.env = console.env;
            options.cwd = dir_.path();
            std::vector<std::string> args = console.options;
            args.insert(args.end(), {"--no-undo", "--drive", "A=disk.img@1", c.target});
            const RunResult r = run_tarvix(args, c.keys, options);
            EXPECT_EQ(r.code, c.code) << r.err;
            std::string err = console.cp932 ? cp932(c.err) : c.err;
            if (c.message == -2) {
                EXPECT_EQ(r.err.substr(0, err.size()), err);
                continue;
            }
            if (c.message >= 0)
                err += console.cp932 ? message_cp932(c.message) : message_utf8(c.message);
            EXPECT_EQ(r.err, err);
        }
    }
}

// Why a volume or a journal is refused, the reason taken apart as its line
// puts it together; and the plan of --undo --dry-run.
TEST_F(JapaneseLines, RefusalsAndTheUndoPlanAreJapanese) {
    TARVIX_NEED_TOOLS("mkfs.fat");
    const std::string floppy = dir_.file("f.img");
    must("mkfs.fat -C -F 12 --invariant " + floppy + " 1440 >/dev/null");
    const std::string bytes = read_file(floppy);
    std::string bad = bytes;
    bad[11] = 0x2C;  // 300 bytes per sector
    bad[12] = 0x01;
    write_file(dir_.file("bad.img"), bad);
    write_file(dir_.file("raw.hdi"), bytes);
    write_file(dir_.file("empty.tvundo"), "");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {{"--drive", "A=" + dir_.file("bad.img"), "A:\\"},
         "tarvix: " + dir_.file("bad.img") +
             ": セクタのバイト数 (300) が 256 から 4096 までの 2 のべき乗ではありません\n"},
        {{"--drive", "A=" + dir_.file("raw.hdi"), "A:\\"},
         "tarvix: " + dir_.file("raw.hdi") +
             ": HDI ヘッダ: 最初のフィールド (0x6D903CEB) が 0 "
             "ではありません。ヘッダのないファイルのようです "
             "(名前を変えた raw イメージ?)\n"},
        {{"--drive", "A=/dev/null", "A:\\"},
         "tarvix: /dev/null: イメージファイルでもブロックデバイスでもありません\n"},
        {{"--undo", dir_.file("empty.tvundo")},
         "tarvix: " + dir_.file("empty.tvundo") + ": ジャーナルが空です\n"},
    };
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        for (const auto& c : refusals) {
            SessionOptions options;
            options.env = console.env;
            std::vector<std::string> args = console.options;
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = run_tarvix(args, "", options);
            EXPECT_EQ(r.code, 4);
            EXPECT_EQ(r.err, console.cp932 ? cp932(c.err) : c.err);
        }
    }

    // A file brought back, then the plan of putting it back, the last write
    // first.
    b_.delete_entry(0, b_.add_file(0, "FOO.TXT", "foo", {2}));
    b_.write_file(img_);
    const std::string undo_dir = dir_.file("undo");
    SessionOptions journaled;
    journaled.env = {"TARVIX_UNDO_DIR=" + undo_dir};
    RunResult back = run_tarvix({"--drive", "A=" + img_, "A:\\FOO.TXT"}, "y1\r", journaled);
    ASSERT_EQ(back.code, 0) << back.err;
    const std::string journal = take_journal_lines(&back, undo_dir);
    ASSERT_FALSE(journal.empty());
    const std::string plan =
        "セクタ 19 を戻します (ルートディレクトリ: FOO.TXT)\n"
        "セクタ 10 を戻します (FAT の写し 2)\n"
        "セクタ 1 を戻します (FAT の写し 1)\n";
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        SessionOptions options;
        options.env = console.env;
        std::vector<std::string> args = console.options;
        args.insert(args.end(), {"--undo", journal, "--dry-run"});
        const RunResult r = run_tarvix(args, "", options);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, console.cp932 ? cp932(plan) : plan);
    }

    // The journal put back on another volume: a sector longer, another
    // serial number. Each difference in Japanese, the list too.
    std::string other = read_file(img_);
    const std::string size = std::to_string(other.size());
    other[39] = static_cast<char>(other[39] ^ 0x5A);
    other.append(512, '\0');
    const std::string other_img = dir_.file("other.img");
    write_file(other_img, other);
    const std::string wrong = "tarvix: " + other_img + ": " + journal +
                              " のボリュームではありません: 違うところ: サイズ (ジャーナル " + size +
                              "、ここ " + std::to_string(other.size()) + ")、ブートセクタのシリアル番号\n";
    for (const Console& console : kConsoles) {
        SCOPED_TRACE(console.name);
        SessionOptions options;
        options.env = console.env;
        std::vector<std::string> args = console.options;
        args.insert(args.end(), {"--undo", journal, "--drive", "A=" + other_img});
        const RunResult r = run_tarvix(args, "", options);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err, console.cp932 ? cp932(wrong) : wrong);
        EXPECT_EQ(read_file(other_img), other);
    }
}

}  // namespace
}  // namespace tarvix::test
