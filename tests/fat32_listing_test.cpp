// FAT32 volumes as mkfs.fat makes them and mtools fills and empties them: the
// boot sector's fields and their refusals, the root directory as a chain,
// first clusters past 65,535 from both words of the entry, and the listing's
// wider columns, judged against mdir, mshowfat, fls and istat.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "fat32_card.h"
#include "harness.h"
#include "shell.h"

namespace tarvix::test {
namespace {

// 300 MB in 512-byte clusters: 604,892 clusters, so a file behind a 34 MB
// filler starts past cluster 65,535 and its entry's high word is 1.
TEST_F(Fat32Card, ListingShowsBothWordsOfTheFirstClusterInTheRootAndTwoLevelsDown) {
    TARVIX_NEED_TOOLS("mshowfat", "fls", "istat");
    format("300M", "-s 1");
    put("zero", 34000000, "FILLER.BIN");
    put("urandom", 3000, "HIGH.BIN");
    put("urandom", 55, "KEEP.TXT");
    must(m_ + "mmd -i " + img_ + " ::SUB ::SUB/DEEP");
    put("urandom", 1234, "SUB/DEEP/DEEPFILE.TXT");
    const uint32_t high = first_cluster("HIGH.BIN");
    const uint32_t deep = first_cluster("SUB/DEEP/DEEPFILE.TXT");
    ASSERT_GT(high, 0xFFFFu);
    must(m_ + "mdel -i " + img_ + " ::HIGH.BIN ::SUB/DEEP/DEEPFILE.TXT");
    ASSERT_EQ(shell("fsck.fat -n " + img_).status, 0);

    // The judges agree on what was deleted and where it began: fls lists the
    // entry, istat names its first sector, sector = data start + cluster - 2.
    const std::string fls = must("fls -d " + img_);
    EXPECT_NE(fls.find("_IGH.BIN"), std::string::npos) << fls;
    std::smatch inode;
    ASSERT_TRUE(std::regex_search(fls, inode, std::regex(R"(\* (\d+):\s+_IGH\.BIN)"))) << fls;
    const std::string istat = must("istat " + img_ + " " + std::string(inode[1]));
    std::smatch sectors;
    ASSERT_TRUE(std::regex_search(istat, sectors, std::regex(R"(Sectors:\s+(\d+))"))) << istat;
    const uint32_t data = data_sector();
    EXPECT_EQ(std::stoul(sectors[1]), data + high - 2);

    const std::string when = "24-03-05    9:07";
    const RunResult root = list("A:\\");
    ASSERT_EQ(root.code, 0) << root.err;
    // One line: the filler and KEEP.TXT are in use.
    EXPECT_EQ(root.out.substr(0, root.out.find('\n') + 1), line("_IGH    BIN", "3000", when, high, 6, true));
    EXPECT_EQ(root.out.find("\r?", 1), std::string::npos) << root.out;
    const RunResult sub = list("A:\\SUB\\DEEP\\");
    ASSERT_EQ(sub.code, 0) << sub.err;
    EXPECT_EQ(sub.out.substr(0, sub.out.find('\n') + 1), line("_EEPFILETXT", "1234", when, deep, 3, true));
}

// A 32 GiB card in 32 KiB clusters, as a sparse image: a FAT of 4 MiB per
// copy, counted for the free space in large transfers.
TEST_F(Fat32Card, A32GiBSparseCardIsListed) {
    format("32G", "-s 64");
    put("urandom", 100000, "DCIM0001.JPG");
    put("urandom", 70000, "DCIM0002.JPG");
    const uint32_t first = first_cluster("DCIM0001.JPG");
    must(m_ + "mdel -i " + img_ + " ::DCIM0001.JPG");
    const RunResult r = list("A:\\");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(host_lines(r.err), "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              line("_CIM0001JPG", "100000", "24-03-05    9:07", first, 4, true));
}

// Mirroring off with FAT 2 active: the listing reads FAT 2 alone, and says so.
TEST_F(Fat32Card, MirroringOffReadsTheActiveCopyOnly) {
    format_past_64k();
    const uint32_t first = put_deleted("GONE.BIN", 1500);
    // FAT 1 (copy 0) claims the first cluster; FAT 2 still says it is free.
    const uint32_t bps = bpb(0x0B, 2);
    poke(img_, uint64_t{bpb(0x0E, 2)} * bps + 4ull * first, 4, 0x0FFFFFFF);
    const RunResult both = list("A:\\");
    EXPECT_EQ(both.out.substr(0, both.out.find('\n') + 1),
              line("_ONE    BIN", "1500", "24-03-05    9:07", first, 3, false));
    poke(img_, 0x28, 2, 0x81);
    const RunResult active = list("A:\\");
    ASSERT_EQ(active.code, 0) << active.err;
    EXPECT_EQ(host_lines(active.err),
              "tarvix: " + img_ + ": FAT mirroring is off; Tarvix reads and writes FAT copy 2 only\n");
    EXPECT_EQ(active.out.substr(0, active.out.find('\n') + 1),
              line("_ONE    BIN", "1500", "24-03-05    9:07", first, 3, true));
}

// mkfs.fat -F 32 on 20 MiB: 40,000 clusters, which mtools reads as FAT16.
// Listed, never written in place.
TEST_F(Fat32Card, AVolumeOfFewerThan65525ClustersIsListedButNotWritten) {
    format("20M", "");
    const std::string said =
        "tarvix: " + img_ +
        ": a FAT32 volume of 40298 clusters, fewer than 65525, which other systems read as "
        "FAT16; nothing on it will be written\n";
    const RunResult r = list("A:\\");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(host_lines(r.err), said);
    const std::string before = must("md5sum < " + img_);
    const RunResult w = run_tarvix({"--drive", "A=" + img_, "A:\\GONE.BIN"}, "y\n");
    EXPECT_EQ(w.code, 4);
    EXPECT_EQ(w.err, said + "tarvix: " + img_ +
                         ": cannot be written: a FAT32 volume of fewer than 65525 clusters (--dry-run shows "
                         "what a run would do)\n");
    EXPECT_EQ(must("md5sum < " + img_), before);
}

// Each field of the FAT32 boot sector that would make the volume nonsense,
// refused with its own line and exit code 4, the image untouched. A broken
// FSInfo signature is no refusal: the FSInfo sector is only a hint.
TEST_F(Fat32Card, BootSectorRefusals) {
    format("80M", "-s 1");
    const std::string clean = dir_.file("clean.img");
    must("cp --sparse=always " + img_ + " " + clean);
    struct Case {
        const char* name;
        int offset;
        int width;
        uint32_t value;
        const char* reason;  // nullptr: mounts
    };
    const std::vector<Case> cases = {
        {"RootCluster0", 0x2C, 4, 0, "the root directory's first cluster (0) is not a data cluster"},
        {"RootCluster1", 0x2C, 4, 1, "the root directory's first cluster (1) is not a data cluster"},
        {"RootPastTheFat", 0x2C, 4, 200000,
         "the root directory's first cluster (200000) lies past the last "
         "cluster (161287)"},
        {"FsInfoOutsideTheReservedSectors", 0x30, 2, 32,
         "the FSInfo sector (32) lies outside the 32 reserved sectors"},
        {"SectorsPerFat0", 0x24, 4, 0, "the FAT has no sectors"},
        {"FatTooSmall", 0x24, 4, 1000, "the FAT (1000 sectors) is too small for 161808 clusters"},
        {"ActiveFatPastTheCopies", 0x28, 2, 0x82, "the extended flags make FAT copy 3 active, of 2 copies"},
        {"BrokenFsInfoSignature", 512, 4, 0x58585858, nullptr},
        {"NoFsInfoSector", 0x30, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        must("cp --sparse=always " + clean + " " + img_);
        poke(img_, static_cast<uint64_t>(c.offset), c.width, c.value);
        const std::string before = must("md5sum < " + img_);
        const RunResult r = list("A:\\");
        if (c.reason == nullptr) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(host_lines(r.err), "");
        } else {
            EXPECT_EQ(r.code, 4);
            EXPECT_EQ(r.err, "tarvix: " + img_ + ": " + c.reason + "\n");
        }
        EXPECT_EQ(must("md5sum < " + img_), before);
    }
}

// A root directory of three clusters, not adjacent (mtools puts the second
// and third after the files that filled the first), and a deleted entry in
// its third.
TEST_F(Fat32Card, TheRootIsWalkedAsAChain) {
    format("80M", "-s 1");
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.TXT", i);
        put("urandom", 700, name);
    }
    const uint32_t first = first_cluster("F39.TXT");
    must(m_ + "mdel -i " + img_ + " ::F39.TXT");
    const RunResult r = list("A:\\");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              line("_39     TXT", "700", "24-03-05    9:07", first, 2, true));
}

}  // namespace
}  // namespace tarvix::test
