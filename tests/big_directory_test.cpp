// Directories with more deleted entries than a 16-bit count holds: a FAT16
// subdirectory may run to tens of thousands of entries, and the listing's
// summary and the closing message of a recovery must count every one of them.
// Through the real binary on a small FAT16 volume of 512-byte clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "harness.h"
#include "image_builder.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// A FAT16 volume of 4,300 one-sector clusters (2.2 MB) whose subdirectory
// BIG holds "." and "..", then `deleted` deleted files. Every other one has
// its first cluster free (cluster 4200), the rest point at the directory's own
// first cluster, which is in use.
ImageBuilder big_directory(int deleted) {
    Geometry g;
    g.root_entries = 512;
    g.total_sectors = 1 + 2 * 17 + 32 + 4300;
    g.kind = Geometry::Kind::Fat16;
    g.media = 0xF8;
    ImageBuilder b(g);
    const int slots = deleted + 2;
    const int per_cluster = static_cast<int>(b.cluster_bytes() / 32);
    std::vector<uint16_t> clusters;
    for (int i = 0; i < (slots + per_cluster - 1) / per_cluster; ++i)
        clusters.push_back(static_cast<uint16_t>(2 + i));
    // The directory is written cluster by cluster: the builder's own add_dir
    // and add_entry look for a free slot from the start each time, far too
    // slow for 65,536 entries.
    const uint16_t dir = clusters.front();
    b.link_chain(clusters);
    ImageBuilder::Entry big;
    big.name11 = short_name("BIG");
    big.attr = 0x10;
    big.first_cluster = dir;
    b.add_entry(0, big);
    std::string bytes(clusters.size() * b.cluster_bytes(), '\0');
    auto* slot = reinterpret_cast<uint8_t*>(bytes.data());
    for (const char* dots : {".          ", "..         "}) {
        std::copy(dots, dots + 11, slot);
        slot[11] = 0x10;
        store_le16(slot + 26, dots[1] == '.' ? 0 : dir);
        slot += 32;
    }
    for (int i = 0; i < deleted; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "\xE5%07dTXT", i);
        uint8_t* e = reinterpret_cast<uint8_t*>(bytes.data()) + (i + 2) * 32;
        std::copy(name, name + 11, e);
        e[11] = 0x20;
        store_le16(e + 22, dos_time(10, 30, 0));
        store_le16(e + 24, dos_date(1994, 5, 17));
        store_le16(e + 26, i % 2 == 0 ? 4200 : dir);
        store_le32(e + 28, 100);
    }
    for (size_t k = 0; k < clusters.size(); ++k)
        b.write_cluster(clusters[k], bytes.substr(k * b.cluster_bytes(), b.cluster_bytes()));
    return b;
}

struct Size {
    int deleted;
    const char* summary;  // what standard output ends with
    friend void PrintTo(const Size& s, std::ostream* os) { *os << s.deleted << " deleted entries"; }
};

class BigDirectory : public ::testing::TestWithParam<Size> {
  protected:
    RunResult run(const std::string& target, Io io) {
        SessionOptions options;
        options.io = io;
        options.timeout = std::chrono::milliseconds(60000);
        return run_tarvix({"--console=cp932", "--drive", "A=" + path_, target}, {}, options);
    }
    void SetUp() override { big_directory(GetParam().deleted).write_file(path_); }

    TempDir dir_;
    const std::string path_ = dir_.file("big.img");
};

TEST_P(BigDirectory, TheSummaryCountsEveryEntry) {
    const int deleted = GetParam().deleted;
    const std::string summary = GetParam().summary;
    const RunResult r = run("A:\\BIG\\", Io::Pipes);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, message_cp932(21) + "  A:\\BIG    \n\n" + message_cp932(26) + message_cp932(40));
    // One line for each entry, then the counts in their columns (wider than
    // four digits, the second one widens its own).
    ASSERT_GT(r.out.size(), summary.size());
    const std::string lines = r.out.substr(0, r.out.size() - summary.size());
    EXPECT_EQ(r.out.substr(lines.size()), summary);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), deleted);
    EXPECT_EQ(lines.substr(0, 68), "\r?0000000 TXT      100  94-05-17   10:30   1068     1 cluster(s)  !\n");
    char last[80];
    std::snprintf(last, sizeof last, "\r?%07d TXT      100  94-05-17   10:30   0002     1 cluster(s)   \n",
                  deleted - 1);
    EXPECT_EQ(lines.substr(lines.size() - 68), last);

    // On one console: each count completed by its message.
    const RunResult merged = run("A:\\BIG\\", Io::Merged);
    const std::string tail =
        summary.substr(0, 10) + message_cp932(26) + summary.substr(10) + message_cp932(40);
    ASSERT_GE(merged.both.size(), tail.size());
    EXPECT_EQ(merged.both.substr(merged.both.size() - tail.size()), tail);
}

TEST_P(BigDirectory, ARecoveryWithoutAMatchSaysNoMatchingDeletedFile) {
    const RunResult r = run("A:\\BIG\\NOPE.TXT", Io::Pipes);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message_cp932(15));
}

// Half of the entries have their first cluster free. In 16 bits 40,000
// wrapped to -25,536; 65,536 to 0 (no deleted files), and its 32,768 free
// first clusters to -32,768.
INSTANTIATE_TEST_SUITE_P(Counts, BigDirectory,
                         ::testing::Values(Size{40000, "\n   40000    !20000 "},
                                           Size{65536, "\n   65536    !32768 "}),
                         [](const auto& p) { return std::to_string(p.param.deleted); });

}  // namespace
}  // namespace tarvix::test
