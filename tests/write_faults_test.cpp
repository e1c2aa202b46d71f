// A write that fails, or a machine that goes dark, at every write the program
// makes while it brings a file back: on a 12-bit and a 16-bit FAT, in
// recovery mode (a chain that wraps round past the highest cluster, which
// with 16-bit entries takes several FAT windows), view mode and manual mode.
// The run reports the failure and never success; the disk afterwards holds
// nothing worse than lost clusters or FAT copies that differ, the entry is
// not begun, and every other file reads back as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "fault_runs.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

struct Scenario {
    std::string name;
    ImageBuilder image;
    std::vector<std::string> args;
    std::vector<std::string> keys;
    int slot;  // the root directory slot the run writes
    std::vector<std::pair<std::string, std::string>> others;
};

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    for (bool fat16 : {false, true}) {
        const std::string kind = fat16 ? "FAT16 " : "FAT12 ";
        const Geometry g = fat16 ? fat16_small() : Geometry{};
        {
            // LOST.TXT had the two highest clusters and 2 and 3.
            ImageBuilder b(g);
            const uint16_t top = b.max_cluster();
            const uint32_t cb = b.cluster_bytes();
            const std::string one = pattern(2 * cb, 'a'), two = pattern(cb + 9, 'K');
            b.add_file(0, "ONE.TXT", one, {4, 5});
            const int lost =
                b.add_file(0, "LOST.TXT", pattern(4 * cb, 'w'), {static_cast<uint16_t>(top - 1), top, 2, 3});
            b.add_file(0, "TWO.TXT", two, {static_cast<uint16_t>(top - 3), static_cast<uint16_t>(top - 2)});
            b.delete_entry(0, lost);
            all.push_back({kind + "recovery",
                           b,
                           {"A:\\LOST.TXT"},
                           {"", "y", "4\r"},
                           lost,
                           {{"ONE.TXT", one}, {"TWO.TXT", two}}});
        }
        {
            ImageBuilder b(g);
            const uint32_t cb = b.cluster_bytes();
            const std::string bar = pattern(cb, 'b');
            const int foo = b.add_file(0, "FOO.TXT", pattern(2 * cb + 100, 'f'), {2, 3, 4});
            b.add_file(0, "BAR.TXT", bar, {5});
            b.delete_entry(0, foo);
            all.push_back({kind + "view mode",
                           b,
                           {"-v", "A:\\FOO.TXT"},
                           {"", "y", "3\r", "x", "y", "y"},
                           foo,
                           {{"BAR.TXT", bar}}});
        }
        {
            ImageBuilder b(g);
            const std::string live = pattern(2 * b.cluster_bytes(), 'L');
            b.add_file(0, "LIVE.TXT", live, {2, 3});
            all.push_back({kind + "manual mode", b, {"-m//3", "NEW.TXT"}, {}, 1, {{"LIVE.TXT", live}}});
        }
    }
    return all;
}

bool in_fat(const ImageBuilder& b, const Transfer& t) {
    const uint64_t start = uint64_t{b.geometry().reserved_sectors} * b.geometry().bytes_per_sector;
    return t.offset >= start && t.offset < uint64_t{b.first_root_sector()} * b.geometry().bytes_per_sector;
}

std::vector<Transfer> writes_of(const FaultRun& r) {
    std::vector<Transfer> w;
    for (const Transfer& t : r.log) {
        if (t.write)
            w.push_back(t);
    }
    return w;
}

TEST(WriteFaults, EveryWritePointFailedOrCutOffLeavesNoWorseThanLostClusters) {
    TARVIX_NEED_TOOLS("fsck.fat", "mtype");
    TempDir dir;
    const std::string path = dir.file("after.img");
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        const FaultRun whole = run_with_medium(s.image.bytes(), s.args, s.keys);
        ASSERT_EQ(whole.code, 0) << whole.err;
        const std::vector<Transfer> writes = writes_of(whole);
        // Every FAT window, in every copy, then the directory sector.
        ASSERT_GE(writes.size(), 3u);
        for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_TRUE(in_fat(s.image, writes[i])) << i;
        EXPECT_FALSE(in_fat(s.image, writes.back()));
        if (s.name == "FAT16 recovery") {
            // The wrapped chain spans two windows.
            EXPECT_GT(writes.size(), 3u);
        }
        const std::string entry_before = s.image.entry_bytes(0, s.slot);

        struct Fault {
            const char* name;
            int error;  // 0: the power goes
        };
        for (const Fault f : {Fault{"EIO", EIO}, Fault{"ENOSPC", ENOSPC}, Fault{"crash", 0}}) {
            for (size_t k = 1; k <= writes.size(); ++k) {
                SCOPED_TRACE(std::string(f.name) + " at write " + std::to_string(k));
                const FaultRun r = run_with_medium(s.image.bytes(), s.args, s.keys, [&](MemoryStore& m) {
                    if (f.error == 0) {
                        m.crash_write_number = static_cast<int>(k);
                    } else {
                        m.fail_write_number = static_cast<int>(k);
                        m.fail_error = f.error;
                    }
                });
                // Nothing is written after the failed write.
                EXPECT_EQ(writes_of(r).size(), k);
                if (f.error == 0) {
                    EXPECT_TRUE(r.power_lost);
                } else {
                    const bool fat = in_fat(s.image, writes[k - 1]);
                    const std::string message = message_cp932(fat ? 11 : 16);
                    EXPECT_EQ(r.code, fat ? 1 : 255);
                    ASSERT_GE(r.err.size(), message.size());
                    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
                    EXPECT_EQ(r.err.find(message_cp932(22)), std::string::npos) << r.err;
                }
                ImageBuilder after = s.image;
                after.bytes() = r.image;
                EXPECT_EQ(after.entry_bytes(0, s.slot), entry_before);
                after.write_file(path);
                EXPECT_EQ(fsck_worse_than_lost_clusters(path), "");
                EXPECT_EQ(first_changed_file(path, s.others), "");
            }
        }
    }
}

}  // namespace
}  // namespace tarvix::test
