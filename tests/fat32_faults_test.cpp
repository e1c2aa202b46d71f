// A FAT32 recovery failed or cut off at each of its writes (the chain in
// FAT 1, in FAT 2, the directory sector, the FSInfo sector): fsck.fat -n
// finds nothing it could not repair without losing a file (lost clusters,
// copies that differ, a wrong free count), the entry stays deleted until its
// own write, and the other files read back unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "fat32_card.h"
#include "fault_runs.h"
#include "files.h"
#include "harness.h"
#include "shell.h"

namespace tarvix::test {
namespace {

class Fat32Faults : public Fat32Card {};

TEST_F(Fat32Faults, EveryWritePointFailedOrCutOffLeavesARepairableVolume) {
    TARVIX_NEED_TOOLS("mtype");
    // 36 MiB in 512-byte clusters: 69,000 and more clusters, a FAT32 volume
    // that may be written.
    format("36M", "-s 1");
    put("urandom", 1000, "ONE.TXT");
    const std::string one = read_file(dir_.file("src"));
    put("urandom", 2500, "LOST.TXT");
    put("urandom", 700, "TWO.TXT");
    const std::string two = read_file(dir_.file("src"));
    must(m_ + "mdel -i " + img_ + " ::LOST.TXT");
    const std::vector<uint8_t> image = read_bytes(img_);
    const std::vector<std::string> args = {"A:\\LOST.TXT"};
    // Its high word reads 0 on a volume of more than 65,536 clusters: the
    // first of the two candidates is its own cluster.
    const std::vector<std::string> keys = {"", "y", "1", "5\r"};
    const FaultRun whole = run_with_medium(image, args, keys);
    ASSERT_EQ(whole.code, 0) << whole.err;
    std::vector<Transfer> writes;
    for (const Transfer& t : whole.log) {
        if (t.write)
            writes.push_back(t);
    }
    // FAT 1, FAT 2, the directory sector, the FSInfo sector.
    const uint64_t bps = bpb(0x0B, 2);
    const uint64_t fat_end = uint64_t{data_sector()} * bps;
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_LT(writes[0].offset, fat_end);
    EXPECT_LT(writes[1].offset, fat_end);
    EXPECT_GE(writes[2].offset, fat_end);
    EXPECT_EQ(writes[3].offset, fsinfo_at());

    const std::string after = dir_.file("after.img");
    const std::vector<std::pair<std::string, std::string>> others = {{"ONE.TXT", one}, {"TWO.TXT", two}};
    struct Fault {
        const char* name;
        int error;  // 0: the power goes
    };
    for (const Fault f : {Fault{"EIO", EIO}, Fault{"crash", 0}}) {
        for (size_t k = 1; k <= writes.size(); ++k) {
            SCOPED_TRACE(std::string(f.name) + " at write " + std::to_string(k));
            const FaultRun r = run_with_medium(image, args, keys, [&](MemoryStore& m) {
                if (f.error == 0) {
                    m.crash_write_number = static_cast<int>(k);
                } else {
                    m.fail_write_number = static_cast<int>(k);
                    m.fail_error = f.error;
                }
            });
            EXPECT_EQ(f.error == 0, r.power_lost);
            if (f.error != 0 && k == writes.size()) {
                // The file is whole; only the count is left as it was.
                EXPECT_EQ(r.code, 0);
                EXPECT_NE(
                    r.err.find("tarvix: mem:A: the FSInfo sector's free count was not updated; fsck.fat "
                               "corrects it\n"),
                    std::string::npos)
                    << r.err;
            }
            write_file(after, std::string(r.image.begin(), r.image.end()));
            EXPECT_EQ(fsck_worse_than_repairable(after), "");
            EXPECT_EQ(first_changed_file(after, others), "");
        }
    }
}

}  // namespace
}  // namespace tarvix::test

namespace tarvix::test {
namespace {

// Damaged and crafted FAT32 volumes: every run ends (no hang, no crash), a
// listing writes nothing, and what a recovery writes keeps the reserved top
// bits of the FAT entries it changes.
TEST_F(Fat32Faults, DamagedVolumesEndEveryRunAndWriteNothingUnasked) {
    format("36M", "-s 1");
    put("urandom", 1000, "KEEP.TXT");
    const uint32_t gone = put_deleted("GONE.TXT", 1500);
    const std::string clean = dir_.file("clean.img");
    must("cp --sparse=always " + img_ + " " + clean);
    const uint64_t bps = bpb(0x0B, 2);
    const uint64_t fat = uint64_t{fat_sector(0)} * bps;
    const uint64_t fat2 = uint64_t{fat_sector(1)} * bps;
    const uint64_t root = uint64_t{data_sector()} * bps;
    const uint32_t root_cluster = bpb(0x2C, 4);
    const auto both_fats = [&](uint32_t cluster, uint32_t value) {
        poke(img_, fat + 4ull * cluster, 4, value);
        poke(img_, fat2 + 4ull * cluster, 4, value);
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"RootChainLoops", [&] { both_fats(root_cluster, root_cluster); }},
        {"RootChainLinksPastTheFat", [&] { both_fats(root_cluster, 0x0FFFFF00); }},
        {"RootClusterFree", [&] { both_fats(root_cluster, 0); }},
        {"HighWordPastTheFat", [&] { poke(img_, root + 64 + 20, 2, 0xFFFF); }},
        {"FreeEntriesWithTheirTopBitsSet",
         [&] {
             for (uint32_t c = gone; c < gone + 3; ++c) both_fats(c, 0x10000000);
         }},
        {"FsInfoWithoutItsSignature", [&] { poke(img_, fsinfo_at(), 4, 0x58585858); }},
        {"StateByteDirty", [&] { poke(img_, 0x41, 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        must("cp --sparse=always " + clean + " " + img_);
        c.damage();
        const std::string before = must("md5sum < " + img_);
        const RunResult l = list("A:\\");
        EXPECT_LT(l.code, 128) << l.err;
        EXPECT_EQ(must("md5sum < " + img_), before);
        // The records of every directory, each line a whole record.
        const RunResult records = run_tarvix(
            {"--console=cp932", "--list-format=json", "--recursive", "--drive", "A=" + img_, "A:\\"});
        EXPECT_EQ(records.code, l.code) << records.err;
        EXPECT_TRUE(records.out.empty() || records.out.ends_with("}\n")) << records.out;
        EXPECT_EQ(must("md5sum < " + img_), before);
        const RunResult r =
            run_tarvix({"--console=cp932", "--no-undo", "--drive", "A=" + img_, "A:\\GONE.TXT"}, "y13\n");
        EXPECT_LT(r.code, 128) << r.err;
        if (std::string(c.name) == "FreeEntriesWithTheirTopBitsSet") {
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(peek(img_, fat + 4ull * gone, 4), 0x10000000u | (gone + 1));
            EXPECT_EQ(peek(img_, fat2 + 4ull * (gone + 2), 4), 0x1FFFFFFFu);
        }
        if (std::string(c.name) == "FsInfoWithoutItsSignature") {
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(peek(img_, fsinfo_at(), 4), 0x58585858u);
            EXPECT_EQ(peek(img_, fsinfo_at() + 488, 4), peek(clean, fsinfo_at() + 488, 4));
        }
    }
}

}  // namespace
}  // namespace tarvix::test
