// Files brought back in place on FAT32 cards that mkfs.fat made and mtools
// filled and emptied: the chain in 28-bit entries, the entry's both words,
// the FSInfo count after them; judged by fsck.fat -n, mtype and mshowfat, and
// put back byte for byte by --undo.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "disk/journal_format.h"
#include "fat32_card.h"
#include "files.h"
#include "harness.h"
#include "journal_lines.h"
#include "shell.h"

namespace tarvix::test {
namespace {

class Fat32Rebuild : public Fat32Card {
  protected:
    // Bring back target (the 8.3 name, first character included), answering
    // yes and the count; the run must succeed.
    void recover(const std::string& target, uint32_t clusters, std::vector<std::string> host = {}) {
        std::vector<std::string> args = {"--console=cp932", "--no-undo"};
        args.insert(args.end(), host.begin(), host.end());
        args.insert(args.end(), {"--drive", "A=" + img_, "A:\\" + target});
        const RunResult r = run_tarvix(args, "y" + std::to_string(clusters) + "\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(host_lines(r.err), "");
    }
    // fsck.fat -n finds nothing, and its count of free clusters is the FSInfo
    // sector's.
    void expect_clean() {
        const ShellResult r = shell("fsck.fat -n " + img_);
        EXPECT_EQ(r.status, 0) << r.output;
        std::smatch s;
        ASSERT_TRUE(std::regex_search(r.output, s, std::regex(R"((\d+)/(\d+) clusters)"))) << r.output;
        const uint32_t free = static_cast<uint32_t>(std::stoul(s[2]) - std::stoul(s[1]));
        EXPECT_EQ(fsinfo_count(), free);
    }
    uint32_t fsinfo_count() { return peek(img_, fsinfo_at() + 488, 4); }
    // Runs whose undo journals go to the test's undo directory.
    SessionOptions journaled() const {
        SessionOptions options;
        options.env = {"TARVIX_UNDO_DIR=" + dir_.file("undo")};
        return options;
    }
    // Brings target back as recover does, with an undo journal: the
    // journal's path, or "" (and a failure) when the run failed.
    std::string recover_journaled(const std::string& target, const std::string& keys) {
        RunResult r =
            run_tarvix({"--console=cp932", "--drive", "A=" + img_, "A:\\" + target}, keys, journaled());
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string journal = take_journal_lines(&r, dir_.file("undo"));
        return r.code == 0 ? journal : "";
    }
    std::string mtype(const std::string& target) {
        return must(m_ + "mtype -i " + img_ + " '::" + target + "' | md5sum");
    }
};

// 300 MB in 512-byte clusters: the FAT passes 65,536 entries. A file past
// cluster 65,535 in the root, one two directories down, a fragmented one and
// one named by its long name, each brought back and read back by mtype.
TEST_F(Fat32Rebuild, FilesComeBackWholeInTheRootTwoLevelsDownFragmentedAndByLongName) {
    TARVIX_NEED_TOOLS("mtype", "mshowfat");
    format("300M", "-s 1");
    put("zero", 34000000, "FILLER.BIN");
    put("urandom", 3000, "HIGH.BIN");
    const std::string high = source_md5();
    const uint32_t high_first = first_cluster("HIGH.BIN");
    ASSERT_GT(high_first, 0xFFFFu);
    must(m_ + "mmd -i " + img_ + " ::SUB ::SUB/DEEP");
    put("urandom", 1234, "SUB/DEEP/DEEPFILE.TXT");
    const std::string deep = source_md5();
    // FRAG.BIN takes the hole GAP.BIN left and goes on past WALL.BIN.
    put("urandom", 512, "GAP.BIN");
    put("urandom", 512, "WALL.BIN");
    must(m_ + "mdel -i " + img_ + " ::GAP.BIN");
    put("urandom", 2000, "FRAG.BIN");
    const std::string frag = source_md5();
    const std::string frag_chain = must(m_ + "mshowfat -i " + img_ + " ::FRAG.BIN");
    put("urandom", 1800, "Holiday Photo 2024.jpg");
    const std::string photo = source_md5();
    must(m_ + "mdel -i " + img_ +
         " ::HIGH.BIN ::SUB/DEEP/DEEPFILE.TXT ::FRAG.BIN '::Holiday Photo 2024.jpg'");

    recover("HIGH.BIN", 6);
    expect_clean();
    EXPECT_EQ(mtype("HIGH.BIN"), high);
    EXPECT_EQ(first_cluster("HIGH.BIN"), high_first);
    recover("SUB\\DEEP\\DEEPFILE.TXT", 3);
    expect_clean();
    EXPECT_EQ(mtype("SUB/DEEP/DEEPFILE.TXT"), deep);
    recover("FRAG.BIN", 4);
    expect_clean();
    EXPECT_EQ(mtype("FRAG.BIN"), frag);
    EXPECT_EQ(must(m_ + "mshowfat -i " + img_ + " ::FRAG.BIN"), frag_chain);
    recover("Holiday Photo 2024.jpg", 4, {"--long-names"});
    expect_clean();
    EXPECT_EQ(mtype("Holiday Photo 2024.jpg"), photo);
}

// A count marked unknown stays unknown ("uninitialized" to fsck.fat, which
// passes it); the count question takes nine digits on FAT32.
TEST_F(Fat32Rebuild, AnUnknownFreeCountStaysUnknown) {
    format_past_64k();
    put_deleted("GONE.BIN", 3000);
    const std::string gone = source_md5();
    const uint64_t at = fsinfo_at() + 488;
    poke(img_, at, 4, 0xFFFFFFFF);
    recover("GONE.BIN", 6);
    EXPECT_EQ(peek(img_, at, 4), 0xFFFFFFFFu);
    EXPECT_EQ(shell("fsck.fat -n " + img_).status, 0);
    EXPECT_EQ(mtype("GONE.BIN"), gone);
}

TEST_F(Fat32Rebuild, TheCountQuestionTakesNineDigits) {
    format_past_64k();
    put_deleted("GONE.BIN", 3000);
    const std::string gone = source_md5();
    // 999,999,999 clusters are more bytes than 32 bits hold: more than the
    // free space, so the shrink question comes, and no leaves all as it was.
    const std::string before = must("md5sum < " + img_);
    const RunResult big =
        run_tarvix({"--console=cp932", "--no-undo", "--drive", "A=" + img_, "A:\\GONE.BIN"}, "y999999999\rn");
    EXPECT_EQ(big.code, 0) << big.err;
    EXPECT_NE(big.err.find(message_cp932(28)), std::string::npos) << big.err;
    EXPECT_EQ(must("md5sum < " + img_), before);
    // Five digits would end the entry at "00000", a count of 0.
    const RunResult r =
        run_tarvix({"--console=cp932", "--no-undo", "--drive", "A=" + img_, "A:\\GONE.BIN"}, "y000000006\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(mtype("GONE.BIN"), gone);
    expect_clean();
}

// Mirroring off with FAT 2 active: the chain goes into FAT 2 alone, and
// mtools, which reads the active copy, reads the file back.
TEST_F(Fat32Rebuild, MirroringOffWritesTheActiveCopyOnly) {
    format_past_64k();
    put_deleted("GONE.BIN", 3000);
    const std::string gone = source_md5();
    poke(img_, 0x28, 2, 0x81);
    const uint64_t bps = bpb(0x0B, 2);
    const std::string fat1 = "dd if=" + img_ + " bs=" + std::to_string(bps) +
                             " skip=" + std::to_string(fat_sector(0)) +
                             " count=" + std::to_string(bpb(0x24, 4)) + " 2>/dev/null | md5sum";
    const std::string fat2 = "dd if=" + img_ + " bs=" + std::to_string(bps) +
                             " skip=" + std::to_string(fat_sector(1)) +
                             " count=" + std::to_string(bpb(0x24, 4)) + " 2>/dev/null | md5sum";
    const std::string fat1_before = must(fat1);
    const std::string fat2_before = must(fat2);
    const std::vector<std::string> args = {"--console=cp932", "--no-undo", "--drive", "A=" + img_,
                                           "A:\\GONE.BIN"};
    const RunResult r = run_tarvix(args, "y6\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host_lines(r.err),
              "tarvix: " + img_ + ": FAT mirroring is off; Tarvix reads and writes FAT copy 2 only\n");
    EXPECT_EQ(must(fat1), fat1_before);
    EXPECT_NE(must(fat2), fat2_before);
    EXPECT_EQ(mtype("GONE.BIN"), gone);
}

// The undo journal keeps the FSInfo sector with the FAT and directory
// sectors: --undo gives the image back byte for byte.
TEST_F(Fat32Rebuild, UndoPutsBackTheFsInfoSectorToo) {
    format_past_64k();
    put_deleted("GONE.BIN", 3000);
    const uint32_t count_before = fsinfo_count();
    const std::string before = must("md5sum < " + img_);
    const std::string journal = recover_journaled("GONE.BIN", "y6\n");
    ASSERT_FALSE(journal.empty());
    const SessionOptions options = journaled();
    EXPECT_EQ(fsinfo_count(), count_before - 6);
    expect_clean();
    // The serial number lies past the boot sector bytes the journal copies;
    // its checksum still tells another volume.
    const uint32_t serial = bpb(0x43, 4);
    poke(img_, 0x43, 4, serial ^ 1);
    const RunResult other = run_tarvix({"--undo", journal}, "", options);
    EXPECT_EQ(other.code, 4);
    EXPECT_EQ(other.err, "tarvix: " + img_ + ": the boot sector is not the one in " + journal +
                             " (its checksum differs, though its fields match); --force goes on\n");
    poke(img_, 0x43, 4, serial);
    const RunResult u = run_tarvix({"--undo", journal}, "", options);
    EXPECT_EQ(u.code, 0) << u.err;
    EXPECT_EQ(u.err,
              "tarvix: " + journal + ": restored 4 sectors; the volume holds what it held before the run\n");
    EXPECT_EQ(must("md5sum < " + img_), before);
}

}  // namespace
}  // namespace tarvix::test

namespace tarvix::test {
namespace {

// A deleted entry whose high word was cleared (as some systems delete on
// FAT32): on this 161,286-cluster volume its low word names three clusters,
// 0x036a (in the filler), 0x1036a (where it was) and 0x2036a.
class Fat32ClearedHighWord : public Fat32Rebuild {
  protected:
    void SetUp() override {
        Fat32Rebuild::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        format_past_64k();
        ASSERT_EQ(put_deleted("HIGH.BIN", 3000), 0x1036au);
        gone_ = source_md5();
        // The root's first cluster: FILLER.BIN, then HIGH.BIN.
        const uint64_t root = uint64_t{data_sector()} * bpb(0x0B, 2);
        ASSERT_EQ(peek(img_, root + 32 + 20, 2), 1u);
        poke(img_, root + 32 + 20, 2, 0);
    }
    // Marks cluster bad in both FATs: in use, and no complaint of fsck.fat.
    void mark_bad(uint32_t cluster) {
        const uint64_t bps = bpb(0x0B, 2);
        for (uint32_t copy = 0; copy < 2; ++copy)
            poke(img_, uint64_t{fat_sector(copy)} * bps + 4ull * cluster, 4, 0x0FFFFFF7);
    }
    std::string listed() {
        const RunResult r = list("A:\\");
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out.substr(0, r.out.find("\n\n") + 1);
    }
    const std::string when_ = "24-03-05    9:07";
    std::string gone_;
};

TEST_F(Fat32ClearedHighWord, SeveralCandidatesAreListedAndOneIsChosenByItsNumber) {
    EXPECT_EQ(listed(),
              line("_IGH    BIN", "3000", when_, 0x036a, 6, true) + "    candidates: 0001036a 0002036a\n");
    const std::string before = must("md5sum < " + img_);
    const std::vector<std::string> args = {"--console=cp932", "--no-undo", "--drive", "A=" + img_,
                                           "A:\\HIGH.BIN"};
    // ESC at the list: the file is skipped and nothing is written.
    const RunResult skipped = run_tarvix(args, "y\x1b");
    EXPECT_EQ(skipped.code, 0) << skipped.err;
    EXPECT_NE(
        skipped.err.find("tarvix: the entry's high word reads 0; each of these free clusters may be its "
                         "first:\n  1  0001036a\n  2  0002036a\ntarvix: which one begins the file "
                         "[1-2/ESC skips it] : \n"),
        std::string::npos)
        << skipped.err;
    EXPECT_EQ(must("md5sum < " + img_), before);
    // Viewing, each candidate's first cluster comes before the question.
    const RunResult viewed =
        run_tarvix({"--console=cp932", "--dry-run", "--drive", "A=" + img_, "-s", "A:\\HIGH.BIN"}, "y\x1b");
    const size_t one = viewed.err.find("tarvix: candidate 1, cluster 0001036a:\n");
    const size_t two = viewed.err.find("tarvix: candidate 2, cluster 0002036a:\n");
    const size_t asked = viewed.err.find("tarvix: which one begins the file");
    EXPECT_NE(one, std::string::npos) << viewed.err;
    EXPECT_LT(one, two);
    EXPECT_LT(two, asked);
    EXPECT_NE(asked, std::string::npos);
    const RunResult r = run_tarvix(args, "y16\n");
    ASSERT_EQ(r.code, 0) << r.err;
    expect_clean();
    EXPECT_EQ(mtype("HIGH.BIN"), gone_);
    EXPECT_EQ(first_cluster("HIGH.BIN"), 0x1036au);
}

// In a Japanese run the listing's candidates, the viewer's headings and the
// question are Japanese, the keys and the numbers those of the English.
TEST_F(Fat32ClearedHighWord, TheCandidatesAndTheQuestionAreJapaneseInAJapaneseRun) {
    SessionOptions ja;
    ja.env = {"LC_ALL=ja_JP.UTF-8"};
    const RunResult listed = run_tarvix({"--drive", "A=" + img_, "A:\\"}, "", ja);
    EXPECT_NE(listed.out.find(" cluster(s)  !\n    候補: 0001036a 0002036a\n"), std::string::npos)
        << listed.out;
    const RunResult asked =
        run_tarvix({"--dry-run", "--drive", "A=" + img_, "-s", "A:\\HIGH.BIN"}, "y\x1b", ja);
    EXPECT_EQ(asked.code, 0) << asked.err;
    const size_t one = asked.err.find("tarvix: 候補 1、クラスタ 0001036a:\n");
    const size_t two = asked.err.find("tarvix: 候補 2、クラスタ 0002036a:\n");
    const size_t question = asked.err.find(
        "tarvix: エントリの上位ワードが 0 です。次の空きクラスタのどれかが先頭かもしれません:\n"
        "  1  0001036a\n  2  0002036a\n"
        "tarvix: どれがファイルの先頭ですか [1-2/ESC でスキップ] : \n");
    EXPECT_NE(one, std::string::npos) << asked.err;
    EXPECT_LT(one, two);
    EXPECT_LT(two, question);
    EXPECT_NE(question, std::string::npos) << asked.err;
    // On a code page 932 console, the same in its bytes.
    const RunResult cp =
        run_tarvix({"--messages=ja", "--no-undo", "--drive", "A=" + img_, "A:\\HIGH.BIN"}, "y\x1b");
    EXPECT_NE(cp.err.find(cp932("tarvix: どれがファイルの先頭ですか [1-2/ESC でスキップ] : \n")),
              std::string::npos)
        << cp.err;
}

TEST_F(Fat32ClearedHighWord, OneFreeCandidateIsTakenWithoutAQuestion) {
    mark_bad(0x2036a);
    EXPECT_EQ(listed(), line("_IGH    BIN", "3000", when_, 0x036a, 6, true) + "    candidates: 0001036a\n");
    recover("HIGH.BIN", 6);
    expect_clean();
    EXPECT_EQ(mtype("HIGH.BIN"), gone_);
}

TEST_F(Fat32ClearedHighWord, NoFreeCandidateIsNoRecoverableFile) {
    mark_bad(0x1036a);
    mark_bad(0x2036a);
    EXPECT_EQ(listed(), line("_IGH    BIN", "3000", when_, 0x036a, 6, false));
    const std::string before = must("md5sum < " + img_);
    const RunResult r = run_tarvix({"--no-undo", "--drive", "A=" + img_, "A:\\HIGH.BIN"}, "y6\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("IGH"), std::string::npos) << r.out;
    EXPECT_EQ(must("md5sum < " + img_), before);
}

// --all asks nothing: it takes a lone free candidate, and skips the file,
// saying why, when several are free or none.
TEST_F(Fat32ClearedHighWord, AllTakesALoneFreeCandidateAndSkipsTheOthers) {
    const std::vector<std::string> args = {"--console=cp932", "--no-undo", "--drive",
                                           "A=" + img_,       "--all",     "A:\\"};
    const std::string skipped = "tarvix: A:\\?IGH.BIN: skipped: its high word reads 0 and ";
    const std::string none_brought = "tarvix: 0 brought back, 1 skipped\n";
    std::string before = must("md5sum < " + img_);
    RunResult r = run_tarvix(args, "");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(host_lines(r.err), skipped +
                                     "2 clusters its low word names are free (0001036a, 0002036a); bring it "
                                     "back on its own to choose one\n" +
                                     none_brought);
    EXPECT_EQ(must("md5sum < " + img_), before);

    mark_bad(0x1036a);
    mark_bad(0x2036a);
    before = must("md5sum < " + img_);
    r = run_tarvix(args, "");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(host_lines(r.err), skipped + "no cluster its low word names is free\n" + none_brought);
    EXPECT_EQ(must("md5sum < " + img_), before);

    // 0x1036a free again, 0x2036a still bad: the one candidate.
    for (uint32_t copy = 0; copy < 2; ++copy)
        poke(img_, uint64_t{fat_sector(copy)} * bpb(0x0B, 2) + 4ull * 0x1036a, 4, 0);
    r = run_tarvix(args, "");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "file A:\\_IGH.BIN: first cluster 0001036a, 6 clusters: 0001036a-0001036f\n");
    expect_clean();
    EXPECT_EQ(mtype("_IGH.BIN"), gone_);
    EXPECT_EQ(first_cluster("_IGH.BIN"), 0x1036au);
}

// The records of such an entry carry its free candidates (decimal), and its
// walk is the lone candidate's; with several a recovery asks, and with none
// the file is not free.
TEST_F(Fat32ClearedHighWord, TheRecordsCarryTheFreeCandidates) {
    struct Case {
        uint32_t marked_bad;  // 0: none more
        const char* tsv_tail;
        const char* json_tail;
    };
    const Case cases[] = {
        {0, "\t874\t6\ttrue\t\t66410,131946\n",
         R"(,"first_cluster":874,"clusters":6,"first_free":true,"walk":"","candidates":[66410,131946]})"
         "\n"},
        {0x2036a, "\t874\t6\ttrue\t66410-66415\t66410\n",
         R"(,"first_cluster":874,"clusters":6,"first_free":true,"walk":"66410-66415","candidates":[66410]})"
         "\n"},
        {0x1036a, "\t874\t6\tfalse\t\t\n",
         R"(,"first_cluster":874,"clusters":6,"first_free":false,"walk":"","candidates":[]})"
         "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tsv_tail);
        if (c.marked_bad != 0)
            mark_bad(c.marked_bad);
        for (const bool json : {false, true}) {
            const RunResult r =
                run_tarvix({"--console=cp932", json ? "--list-format=json" : "--list-format=tsv", "--drive",
                            "A=" + img_, "A:\\"});
            EXPECT_EQ(r.code, 0) << r.err;
            const std::string tail = json ? c.json_tail : c.tsv_tail;
            ASSERT_GE(r.out.size(), tail.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        }
    }
}

// --to copies files out of a FAT32 card, the image only read: one past
// cluster 65,535, one two directories down, one whose high word was cleared;
// a FAT32 volume too small to be written in place is not refused.
TEST_F(Fat32Rebuild, FilesAreCopiedOutAndTheImageStaysAsItWas) {
    format_past_64k();
    put("urandom", 3000, "HIGH.BIN");
    const std::string high = source_md5();
    ASSERT_GT(first_cluster("HIGH.BIN"), 0xFFFFu);
    must(m_ + "mmd -i " + img_ + " ::SUB ::SUB/DEEP");
    put("urandom", 1234, "SUB/DEEP/DEEPFILE.TXT");
    const std::string deep = source_md5();
    must(m_ + "mdel -i " + img_ + " ::HIGH.BIN ::SUB/DEEP/DEEPFILE.TXT");
    const std::string out = dir_.file("out");
    const auto copy_out = [&](const std::string& target, const std::string& keys) {
        const std::string before = must("md5sum < " + img_);
        const RunResult r =
            run_tarvix({"--console=cp932", "--to", out, "--drive", "A=" + img_, "A:\\" + target}, keys);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(must("md5sum < " + img_), before);
    };
    must("mkdir " + out);
    copy_out("HIGH.BIN", "y6\n");
    EXPECT_EQ(must("md5sum < " + out + "/HIGH.BIN"), high);
    copy_out("SUB\\DEEP\\DEEPFILE.TXT", "y3\n");
    EXPECT_EQ(must("md5sum < " + out + "/DEEPFILE.TXT"), deep);
    // Its high word cleared: of the candidates 0x1xxxx and 0x2xxxx, the
    // first is where it began.
    must("rm " + out + "/HIGH.BIN");
    const uint64_t root = uint64_t{data_sector()} * bpb(0x0B, 2);
    ASSERT_EQ(peek(img_, root + 32 + 1, 1), uint32_t{'I'});
    poke(img_, root + 32 + 20, 2, 0);
    copy_out("HIGH.BIN", "y16\n");
    EXPECT_EQ(must("md5sum < " + out + "/HIGH.BIN"), high);

    // mtools writes nothing on so small a FAT32 volume; the run is not
    // refused as one that writes would be.
    format("20M", "");
    const std::string before = must("md5sum < " + img_);
    const RunResult r =
        run_tarvix({"--console=cp932", "--to", out, "--drive", "A=" + img_, "A:\\GONE.BIN"}, "");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot be written"), std::string::npos) << r.err;
    EXPECT_EQ(must("md5sum < " + img_), before);
}

// Below the directory listed, --recursive finds the candidates the same way.
TEST_F(Fat32Rebuild, RecursiveRecordsCarryTheCandidatesOfADirectoryBelow) {
    format_past_64k();
    must(m_ + "mmd -i " + img_ + " ::SUB");
    put("urandom", 3000, "SUB/HIGH.BIN");
    const uint32_t dir = first_cluster("SUB");
    const uint32_t first = first_cluster("SUB/HIGH.BIN");
    ASSERT_GT(first, 0x10000u);
    ASSERT_LT(first, 0x20000u);
    must(m_ + "mdel -i " + img_ + " ::SUB/HIGH.BIN");
    // SUB's one cluster: ".", "..", then HIGH.BIN.
    const uint64_t data = uint64_t{data_sector()};
    const uint64_t entry = (data + dir - 2) * bpb(0x0B, 2) + 2 * 32;
    ASSERT_EQ(peek(img_, entry + 1, 1), uint32_t{'I'});
    poke(img_, entry + 20, 2, 0);
    const RunResult r =
        run_tarvix({"--console=cp932", "--list-format=json", "--recursive", "--drive", "A=" + img_, "A:\\"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string low = std::to_string(first & 0xFFFF);
    EXPECT_EQ(r.out,
              R"({"dir":"A:\\SUB","name":"?IGH.BIN","name_hex":"e54947482020202042494e","long_name":null,)"
              R"("attributes":"A","size":3000,"modified":"2024-03-05T09:07:00","first_cluster":)" +
                  low + R"(,"clusters":6,"first_free":true,"walk":"","candidates":[)" +
                  std::to_string(first) + "," + std::to_string(first + 0x10000) + "]}\n");
}

}  // namespace
}  // namespace tarvix::test

namespace tarvix::test {
namespace {

// The dump's heading shows the whole 32-bit sector number; manual mode makes
// a new file in the root chain with both words of its first cluster.
TEST_F(Fat32Rebuild, DumpHeadingAndManualMode) {
    format_past_64k();
    const uint32_t first = put_deleted("GONE.BIN", 3000);
    const uint32_t sector = data_sector() + first - 2;
    char heading[64];
    std::snprintf(heading, sizeof heading, "(%08x)", sector);
    const RunResult dump = run_tarvix({"--dry-run", "--drive", "A=" + img_, "-s", "A:\\GONE.BIN"},
                                      "y6\n" + std::string(60, 'y'));
    EXPECT_NE(dump.out.find(heading), std::string::npos) << dump.out;
    // The view's banners show the cluster in eight digits too.
    char number[16];
    std::snprintf(number, sizeof number, "%08x", first);
    const RunResult view =
        run_tarvix({"--console=cp932", "--dry-run", "--drive", "A=" + img_, "-v", "A:\\GONE.BIN"},
                   "y6\r" + std::string(20, 'y'));
    EXPECT_NE(view.both.find(cp932("クラスタ番号 (") + number + ") | "), std::string::npos) << view.both;

    const RunResult made =
        run_tarvix({"--no-undo", "--drive", "A=" + img_, "--cd", "A:\\", "-m//3", "NEW.BIN"}, "y");
    ASSERT_EQ(made.code, 0) << made.err;
    expect_clean();
    EXPECT_EQ(first_cluster("NEW.BIN"), first);
}

}  // namespace
}  // namespace tarvix::test

namespace tarvix::test {
namespace {

// A code page 932 name: the typed name gives back the lost lead byte.
TEST_F(Fat32Rebuild, AJapaneseNameComesBack) {
    TARVIX_NEED_TOOLS("mtype");
    format_past_64k();
    const std::string m932 = "LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC=" + dir_.file("rc932") + " ";
    must("printf 'mtools_skip_check=1\\ndefault_codepage=932\\n' > " + dir_.file("rc932"));
    must("head -c 2000 /dev/urandom > " + dir_.file("jp"));
    // mtools keeps as many bytes of a converted short name as it has
    // characters: the filler after the three double-byte characters falls off.
    must(m932 + "mcopy -i " + img_ + " " + dir_.file("jp") + " '::日本語XYZ.TXT'");
    must(m932 + "mdel -i " + img_ + " '::日本語.TXT'");
    const RunResult r = run_tarvix(
        {"--console=cp932", "--no-undo", "--drive", "A=" + img_, "A:\\" + cp932("日本語.TXT")}, "y4\r");
    ASSERT_EQ(r.code, 0) << r.err;
    expect_clean();
    EXPECT_EQ(must(m932 + "mtype -i " + img_ + " '::日本語.TXT' | md5sum"),
              must("md5sum < " + dir_.file("jp")));
}

}  // namespace
}  // namespace tarvix::test

namespace tarvix::test {
namespace {

// A journal cut off after its FAT writes, as a copy or a full file system
// leaves it, while the run's directory sector is on the disk: --undo finds
// the entry that owns the chain (both words of its first cluster, on a
// FAT32 volume) and refuses.
TEST_F(Fat32Rebuild, AJournalCutOffAfterItsFatWritesIsRefused) {
    format_past_64k();
    put_deleted("GONE.BIN", 3000);
    const std::string journal = recover_journaled("GONE.BIN", "y6\n");
    ASSERT_FALSE(journal.empty());
    const SessionOptions options = journaled();
    host::ParsedJournal parsed;
    std::string why;
    ASSERT_TRUE(host::parse_journal(read_bytes(journal), &parsed, &why)) << why;
    // The records: GROUP, FAT copy 1, FAT copy 2, the directory sector, ...
    const uint32_t data = data_sector();
    size_t dir_record = 0;
    for (size_t i = 0; i < parsed.records.size(); ++i) {
        if (parsed.records[i].type == host::RecordType::sectors && parsed.records[i].first >= data) {
            dir_record = i;
            break;
        }
    }
    ASSERT_GE(dir_record, 3u);
    const size_t at = parsed.records[dir_record].at;
    const std::string cut = dir_.file("cut.tvundo");
    const std::vector<uint8_t> whole = read_bytes(journal);
    write_file(cut, std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)));
    const std::string before = must("md5sum < " + img_);
    const RunResult u = run_tarvix({"--undo", cut, "--drive", "A=" + img_}, "", options);
    EXPECT_EQ(u.code, 4) << u.err;
    EXPECT_NE(u.err.find("tarvix: " + cut + ": the journal is cut off at byte " + std::to_string(at) +
                         ": sector " + std::to_string(parsed.records[dir_record].first) +
                         " (cluster 2) was written after its last record; refused, nothing written\n"),
              std::string::npos)
        << u.err;
    EXPECT_EQ(must("md5sum < " + img_), before);
}

}  // namespace
}  // namespace tarvix::test
