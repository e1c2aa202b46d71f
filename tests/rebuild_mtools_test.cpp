// Deleted files brought back on volumes made by mkfs.fat, filled by mcopy and
// emptied by mdel and mdeltree, as users' disks are: afterwards fsck.fat finds
// nothing, every rebuilt file reads back with mtools under its name equal to
// the original byte for byte, and every other file is as it was.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "mtools_volume.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// A volume of each kind, with plain names and code page 932 names on it.
class MtoolsDisk : public MtoolsVolume {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mtype", "fsck.fat");
        make_volume();
    }
};

TEST_P(MtoolsDisk, DeletedFilesComeBackByteForByteAndNothingElseChanges) {
    const size_t u = 4096;
    const std::string a = random_bytes(3 * u + 100, 1), gap = random_bytes(2 * u, 2),
                      b = random_bytes(u + 5, 3);
    const std::string frag = random_bytes(5 * u + 77, 4), long_named = random_bytes(2 * u + 3, 5);
    const std::string letter = random_bytes(3 * u + 1234, 6), keep = random_bytes(55, 7);
    const std::string jp_old = random_bytes(u + 9, 8), jp_live = random_bytes(700, 9);

    put("A.BIN", a);
    put("GAP.BIN", gap);
    put("B.BIN", b);
    // FRAG.BIN fills the hole GAP.BIN left and goes on after B.BIN.
    must(m("mdel") + "::GAP.BIN");
    put("FRAG.BIN", frag);
    ASSERT_TRUE(std::regex_search(must(m("mshowfat") + "::FRAG.BIN"), std::regex(R"(<\d+-\d+> <\d+-\d+>)")));
    put("Long File Name.txt", long_named);
    must(m("mmd") + "::WORK ::WORK/SUB");
    put("WORK/SUB/LETTER.TXT", letter);
    put("WORK/SUB/KEEP.TXT", keep);
    // A deleted 日本語.TXT beside a live one of the same name: the live file
    // is renamed into the slot before the deleted one. mtools keeps as many
    // bytes of a converted short name as it has characters, hence the filler.
    put("WORK/X.TXT", jp_live);
    put("WORK/日本語XYZ.TXT", jp_old, true);
    must(m932("mdel") + "::WORK/日本語.TXT");
    must(m932("mren") + "::WORK/X.TXT ::WORK/日本語XYZ.TXT");
    must(m("mdel") + "::FRAG.BIN ::WORK/SUB/LETTER.TXT '::Long File Name.txt'");
    expect_clean();

    {
        const RunResult r = bring_back("A:\\FRAG.BIN", std::string("y") + count_for(frag.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(message_cp932(22)), std::string::npos) << r.err;
    }
    {
        const RunResult r =
            bring_back("A:\\WORK\\SUB\\LETTER.TXT", std::string("y") + count_for(letter.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
    }
    {
        // The typed name exists: the first character is asked, and 月 (0x8C
        // 0x8E) gives its lead byte to the trail byte 0xFA of the lost 日.
        const std::string name = cp932("日本語.TXT");
        const RunResult r = bring_back(std::string("A:\\WORK\\") + name,
                                       std::string("y") + count_for(jp_old.size()) + "\r\x8C\x8E");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(
            r.err.find("\n\"" + name + "\" " + message_cp932(23) + message_cp932(18) + message_cp932(22)),
            std::string::npos)
            << r.err;
    }
    {
        // The short name of a long-named file; its long-name entries come
        // back with it.
        const RunResult r =
            bring_back("A:\\LONGFI~1.TXT", std::string("y") + count_for(long_named.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
    }
    expect_clean();

    EXPECT_EQ(get("FRAG.BIN"), frag);
    EXPECT_EQ(get("WORK/SUB/LETTER.TXT"), letter);
    EXPECT_EQ(get("WORK/" + utf8("\x8C\xFA\x96\x7B\x8C\xEA") + ".TXT", true), jp_old);
    EXPECT_EQ(get("LONGFI~1.TXT"), long_named);
    const std::string root = must(m("mdir") + "::");
    EXPECT_NE(root.find("Long File Name.txt"), std::string::npos) << root;
    // Everything else as it was.
    EXPECT_EQ(get("A.BIN"), a);
    EXPECT_EQ(get("B.BIN"), b);
    EXPECT_EQ(get("WORK/SUB/KEEP.TXT"), keep);
    EXPECT_EQ(get("WORK/日本語.TXT", true), jp_live);
}

TEST_P(MtoolsDisk, ADeletedDirectoryComesBackThenAFileInsideIt) {
    const std::string inner = random_bytes(2 * 4096 + 11, 10);
    must(m("mmd") + "::DOCS");
    put("DOCS/INNER.TXT", inner);
    put("KEEP.TXT", "keep");
    must(m("mdeltree") + "::DOCS");
    expect_clean();
    {
        // A directory gets its first cluster and size 0, without a count.
        const RunResult r = bring_back("A:\\DOCS", "y");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, message_cp932(24) + message_cp932(22) + message_cp932(17));
        EXPECT_NE(r.out.find(" <DIR>   "), std::string::npos) << r.out;
    }
    expect_clean();
    {
        const RunResult r =
            bring_back("A:\\DOCS\\INNER.TXT", std::string("y") + count_for(inner.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
    }
    expect_clean();
    EXPECT_EQ(get("DOCS/INNER.TXT"), inner);
    EXPECT_EQ(get("KEEP.TXT"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Judges, MtoolsDisk, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string("Fat") + param.param;
                         });

}  // namespace
}  // namespace tarvix::test
