// A volume made by mkfs.fat, filled by mcopy (a long name, a plain 8.3 name
// and a code page 932 8.3 name) and emptied by mdel, as users' disks are:
// the listing shows exactly the deleted files, with the sizes, dates and first
// clusters that mdir and mshowfat showed before the deletion.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "harness.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

struct Seen {
    std::string date;  // YY-MM-DD as the listing shows it
    std::string time;  // HH:MM, hour right-aligned
    std::string cluster;
};

class MtoolsVolume : public ::testing::TestWithParam<const char*> {};

TEST_P(MtoolsVolume, ListingShowsExactlyTheFilesMdelDeleted) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mcopy");
    TempDir dir;
    const std::string d = dir.path();
    const std::string img = d + "/img";
    must("printf 'mtools_skip_check=1\\n' > " + d +
         "/rc; printf 'mtools_skip_check=1\\ndefault_codepage=932\\n' > " + d + "/rc932");
    must(std::string("mkfs.fat -F ") + GetParam() + " --invariant -C " + img +
         (GetParam()[0] == '1' && GetParam()[1] == '2' ? " 1440" : " 16384") + " >/dev/null");
    const std::string m = "MTOOLSRC=" + d + "/rc ";
    const std::string m932 = "LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC=" + d + "/rc932 ";
    // Unique sizes tell the files apart in every listing.
    must("cd " + d +
         " && head -c 3000 /dev/zero > 'Long File Name.txt' && head -c 1234 /dev/zero > NOTE.TXT && " +
         "head -c 777 /dev/zero > jp.txt && head -c 55 /dev/zero > KEEP.TXT && " +
         "touch -d '1994-05-17 10:30' 'Long File Name.txt' && touch -d '2003-11-02 07:05' NOTE.TXT && " +
         "touch -d '1999-12-31 23:58' jp.txt");
    must("cd " + d + " && " + m + "mcopy -m -i img 'Long File Name.txt' NOTE.TXT KEEP.TXT ::");
    // mtools keeps as many bytes of a converted short name as it has
    // characters: three filler letters make room for three double-byte ones.
    must("cd " + d + " && " + m932 + "mcopy -m -i img jp.txt ::日本語XYZ.TXT");

    // Before the deletion: size, date and time from mdir, first cluster from
    // mshowfat, keyed by size.
    std::map<std::string, Seen> before;
    const std::regex row(R"(\s(\d+) (\d{4})-(\d\d)-(\d\d)\s+(\d+):(\d\d))");
    std::istringstream mdir(must(m + "mdir -i " + img + " ::"));
    for (std::string text; std::getline(mdir, text);) {
        std::smatch s;
        if (!std::regex_search(text, s, row))
            continue;
        const std::string year = std::string(s[2]).substr(2);  // the last two digits
        before[s[1]] = Seen{year + "-" + std::string(s[3]) + "-" + std::string(s[4]),
                            std::to_string(std::stoi(s[5])) + ":" + std::string(s[6]), ""};
    }
    const std::map<std::string, std::string> shown = {
        {"3000", m + "mshowfat -i " + img + " '::Long File Name.txt'"},
        {"1234", m + "mshowfat -i " + img + " ::NOTE.TXT"},
        {"777", m932 + "mshowfat -i " + img + " ::日本語.TXT"}};
    for (const auto& [size, command] : shown) {
        std::smatch s;
        const std::string out = must(command);
        ASSERT_TRUE(std::regex_search(out, s, std::regex(R"(<(\d+))"))) << out;
        before[size].cluster = s[1];
    }
    must(m + "mdel -i " + img + " '::Long File Name.txt' ::NOTE.TXT");
    must(m932 + "mdel -i " + img + " ::日本語.TXT");
    ASSERT_EQ(shell("fsck.fat -n " + img).status, 0);

    const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + img, "A:\\"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::regex line(
        R"(\r\?(.{11}) +(\d+)  (\d+-\d\d-\d\d) +(\d+:\d\d)   ([0-9a-f]+) +\d+ cluster\(s\)  (.)\n)");
    int listed = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator();
         ++it) {
        const std::smatch& s = *it;
        ++listed;
        ASSERT_TRUE(before.count(s[2])) << "listed a file that was not deleted: " << s.str();
        const Seen& seen = before[s[2]];
        EXPECT_EQ(s[3], seen.date) << s.str();
        EXPECT_EQ(s[4], seen.time) << s.str();
        EXPECT_EQ(std::stoul(s[5], nullptr, 16), std::stoul(seen.cluster)) << s.str();
        EXPECT_EQ(s[6], "!") << s.str();
    }
    EXPECT_EQ(listed, 3) << r.out;
    // The code page 932 short name keeps its trail bytes after the lost lead byte.
    EXPECT_NE(r.out.find("\r?\xFA\x96\x7B\x8C\xEA   TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<VOL>"), std::string::npos);
    EXPECT_EQ(r.out.find("<DIR>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Judges, MtoolsVolume, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string("Fat") + param.param;
                         });

}  // namespace
}  // namespace tarvix::test
