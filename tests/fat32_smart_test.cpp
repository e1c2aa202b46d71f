// --smart and --grade on FAT32 cards that mkfs.fat made and mtools filled
// and emptied: a file written around another deleted file whose high word was
// cleared comes back with its own clusters, and the grades of text and PNG
// files past cluster 65,535; judged by fsck.fat -n and mtype.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content_files.h"
#include "fat32_card.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"

namespace tarvix::test {
namespace {

// Cards in 512-byte clusters with a 34 MB filler in front: the files behind
// it start at cluster 0x1036a, past the 16 bits of an entry's low word.
class Fat32Smart : public Fat32Card {
  protected:
    void SetUp() override {
        Fat32Card::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TARVIX_NEED_TOOLS("mtype", "mshowfat", "mdel");
    }
    // A card of size in 512-byte clusters, the filler on it.
    void card(const std::string& size) {
        format(size, "-s 1");
        put("zero", 34000000, "FILLER.BIN");
    }
    void put_bytes(const std::string& contents, const std::string& target) {
        write_file(dir_.file("src"), contents);
        must("touch -d '2024-03-05 09:07' " + dir_.file("src") + " && " + m_ + "mcopy -m -i " + img_ + " " +
             dir_.file("src") + " '::" + target + "'");
    }
    void del(const std::string& target) { must(m_ + "mdel -i " + img_ + " '::" + target + "'"); }
    // The offset of the root directory's slot holding name11 (its first
    // byte as it is now), in the root's first cluster.
    uint64_t root_slot(const std::string& name11) {
        const uint64_t root = (uint64_t{bpb(0x0E, 2)} + 2ull * bpb(0x24, 4)) * bpb(0x0B, 2);
        const std::string cluster = read_file(img_).substr(root, bpb(0x0B, 2));
        const size_t at = cluster.find(name11);
        EXPECT_NE(at, std::string::npos) << name11;
        EXPECT_EQ(at % 32, 0u);
        return root + at;
    }
    RunResult run(std::vector<std::string> args, const std::string& keys = "") {
        std::vector<std::string> all = {"--console=cp932", "--no-undo", "--drive", "A=" + img_};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvix(all, keys);
    }
    // The graded listing line: the plain line, the letter, the reasons.
    static std::string graded(const std::string& plain_line, const std::string& grade) {
        return plain_line.substr(0, plain_line.size() - 1) + " " + grade + "\n";
    }
    const std::string when_ = "24-03-05    9:07";
};

// 40 MB: 81,000 clusters, so the low word of an entry whose high word was
// cleared names one other cluster, in the filler. MIKE.TXT was written where
// FILL had been, around LIMA.TXT; both deleted, and LIMA.TXT's high word
// cleared: its claim is its one free candidate.
TEST_F(Fat32Smart, TheWalkLeavesAClearedEntryItsCandidateAndTheGradesSayWhy) {
    card("40M");
    const std::string mike = pattern(2048, 'A');
    const std::string lima = pattern(1024, 'a');
    const std::string pic = tiny_png(random_bytes(1200, 3));
    ASSERT_GT(pic.size(), 1024u);
    ASSERT_LE(pic.size(), 1536u);
    put_bytes(std::string(1024, 'f'), "FILL");
    put_bytes(lima, "LIMA.TXT");
    del("FILL");
    // The FSInfo sector's next-free hint forgotten (0xFFFFFFFF): mtools then
    // looks for free clusters from the start, as DOS does, and MIKE.TXT
    // takes FILL's two clusters first.
    poke(img_, uint64_t{bpb(0x30, 2)} * bpb(0x0B, 2) + 492, 4, 0xFFFFFFFF);
    put_bytes(mike, "MIKE.TXT");
    put_bytes(pic, "PIC.PNG");
    put_bytes(pic, "BAD.PNG");
    ASSERT_EQ(first_cluster("LIMA.TXT"), 0x1036cu);
    ASSERT_EQ(first_cluster("PIC.PNG"), 0x10370u);
    ASSERT_EQ(first_cluster("BAD.PNG"), 0x10373u);
    del("MIKE.TXT");
    del("LIMA.TXT");
    del("PIC.PNG");
    del("BAD.PNG");
    // LIMA.TXT's high word cleared; a later file, written and deleted,
    // overwrote BAD.PNG's second cluster.
    poke(img_, root_slot("\xE5IMA    TXT") + 20, 2, 0);
    const uint64_t data = (uint64_t{bpb(0x0E, 2)} + 2ull * bpb(0x24, 4)) * bpb(0x0B, 2);
    poke(img_, data + (0x10374ull - 2) * 512 + 100, 4, 0x41414141);
    ASSERT_EQ(shell("fsck.fat -n " + img_).status, 0);
    const std::string image = read_file(img_);

    const RunResult g = run({"--grade", "A:\\"});
    ASSERT_EQ(g.code, 0) << g.err;
    const std::vector<std::string> lines = {
        graded(line("_IKE    TXT", "2048", when_, 0x1036a, 4, true), "C  crosses ?IMA.TXT"),
        graded(line("_IMA    TXT", "1024", when_, 0x036c, 2, true), "A") + "    candidates: 0001036c\n",
        graded(line("_IC     PNG", std::to_string(pic.size()), when_, 0x10370, 3, true), "A"),
        graded(line("_AD     PNG", std::to_string(pic.size()), when_, 0x10373, 3, true),
               "D  PNG: the CRC of chunk IDAT at byte 33 does not match"),
    };
    for (const std::string& want : lines) EXPECT_NE(g.out.find(want), std::string::npos) << want << g.out;

    // Walk 1 takes LIMA.TXT's clusters, walk 2 its own.
    const RunResult r = run({"--smart", "A:\\MIKE.TXT"}, "y\n4\n2");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host_lines(r.err),
              "tarvix: ?IKE.TXT: the two walks take different clusters:\n"
              "tarvix:   1 (the next free clusters): 0001036a-0001036d\n"
              "tarvix:   2 (around the other deleted files' clusters): 0001036a-0001036b 0001036e-0001036f\n"
              "tarvix: which walk? [1/2/ESC] : 2\n");
    EXPECT_EQ(must(m_ + "mtype -i " + img_ + " ::MIKE.TXT"), mike);
    EXPECT_EQ(shell("fsck.fat -n " + img_).status, 0);
    // LIMA.TXT after it, from its candidate.
    const RunResult l = run({"--smart", "A:\\LIMA.TXT"}, "y\n2\n");
    ASSERT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(must(m_ + "mtype -i " + img_ + " ::LIMA.TXT"), lima);
    const ShellResult fsck = shell("fsck.fat -n " + img_);
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // --all takes walk 2 for MIKE.TXT and the candidate for LIMA.TXT.
    write_file(img_, image);
    const RunResult all = run({"--smart", "--all", "A:\\"});
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(must(m_ + "mtype -i " + img_ + " ::_IKE.TXT"), mike);
    EXPECT_EQ(must(m_ + "mtype -i " + img_ + " ::_IMA.TXT"), lima);
    EXPECT_EQ(must(m_ + "mtype -i " + img_ + " ::_IC.PNG"), pic);
    EXPECT_EQ(shell("fsck.fat -n " + img_).status, 0);
}

// On 80 MB (161,000 clusters) the low word of an entry whose high word was
// cleared names two clusters past the filler: with both free the first
// cluster is unknown, with one free that one is graded.
TEST_F(Fat32Smart, ACandidateIsGradedAndSeveralAreNamed) {
    card("80M");
    put_bytes(pattern(3000, 'A'), "HIGH.TXT");
    ASSERT_EQ(first_cluster("HIGH.TXT"), 0x1036au);
    del("HIGH.TXT");
    poke(img_, root_slot("\xE5IGH    TXT") + 20, 2, 0);
    const std::string plain = line("_IGH    TXT", "3000", when_, 0x036a, 6, true);
    RunResult g = run({"--grade", "A:\\"});
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_EQ(g.out.substr(0, g.out.find("\n\n") + 1),
              graded(plain,
                     "E  its high word was cleared and 2 free clusters may be its first (0001036a "
                     "0002036a)") +
                  "    candidates: 0001036a 0002036a\n");
    // A Japanese run says the reason and the candidates in Japanese.
    const RunResult ja =
        run_tarvix({"--messages=ja", "--no-undo", "--drive", "A=" + img_, "--grade", "A:\\"});
    ASSERT_EQ(ja.code, 0) << ja.err;
    EXPECT_NE(
        ja.out.find(cp932("  ! E  上位ワードが消されていて、空きクラスタ 2 個のどれかが先頭かもしれません "
                          "(0001036a 0002036a)\n    候補: 0001036a 0002036a\n")),
        std::string::npos)
        << ja.out;
    // 0x2036a marked bad in both FATs: in use, and no complaint of fsck.fat.
    const uint64_t bps = bpb(0x0B, 2);
    for (uint32_t copy = 0; copy < 2; ++copy)
        poke(img_, (uint64_t{bpb(0x0E, 2)} + copy * uint64_t{bpb(0x24, 4)}) * bps + 4ull * 0x2036a, 4,
             0x0FFFFFF7);
    g = run({"--grade", "A:\\"});
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_EQ(g.out.substr(0, g.out.find("\n\n") + 1), graded(plain, "A") + "    candidates: 0001036a\n");
}

// A file at the start of an emptied card keeps its high word of 0 as it was:
// its low word names it and the cluster 65,536 above, both free. The
// listing names both and --all leaves it to a question, so the grade cannot
// take the first of them as its first cluster.
TEST_F(Fat32Smart, AFreeStoredClusterWithAFreeTwinIsNoKnownFirstCluster) {
    format("40M", "-s 1");
    put_bytes(pattern(3000, 'A'), "LOW.TXT");
    const uint32_t first = first_cluster("LOW.TXT");
    ASSERT_LT(first, 0x10000u);
    del("LOW.TXT");
    char twins[32];
    std::snprintf(twins, sizeof twins, "%08x %08x", first, first + 0x10000);
    const std::string reason =
        std::string("its high word was cleared and 2 free clusters may be its first (") + twins + ")";
    RunResult g = run({"--grade", "A:\\"});
    ASSERT_EQ(g.code, 0) << g.err;
    EXPECT_EQ(g.out.substr(0, g.out.find("\n\n") + 1),
              graded(line("_OW     TXT", "3000", when_, first, 6, true), "E  " + reason) +
                  "    candidates: " + twins + "\n");
    RunResult r = run({"--list-format=tsv", "--grade", "A:\\"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "A:\\\t?OW.TXT\te54f572020202020545854\t\tA\t3000\t2024-03-05T09:07:00\t" +
                         std::to_string(first) + "\t6\ttrue\t\t" + std::to_string(first) + "," +
                         std::to_string(first + 0x10000) + "\tE\t" + reason + "\n");
}

}  // namespace
}  // namespace tarvix::test
