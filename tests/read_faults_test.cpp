// A read that fails during a recovery, at every read the run makes: the run
// ends with the message and exit code of what could not be read (the FAT, a
// directory sector, a cluster being viewed), never reports success, and
// writes nothing after the failed read. Then the exact cases: the FAT window,
// a subdirectory's FAT sector (read before any sector of its cluster is
// used), a directory sector and a viewed cluster.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fault_runs.h"
#include "harness.h"
#include "image_builder.h"

namespace tarvix::test {
namespace {

// SUB (cluster 2) holds BAR.TXT (cluster 6) and the deleted FOO.TXT, which
// had clusters 3 to 5.
ImageBuilder sub_with_foo(const Geometry& g) {
    ImageBuilder b(g);
    const uint32_t cb = b.cluster_bytes();
    const uint16_t sub = b.add_dir(0, "SUB", {2});
    b.add_file(sub, "BAR.TXT", pattern(cb, 'b'), {6});
    b.delete_entry(sub, b.add_file(sub, "FOO.TXT", pattern(2 * cb + 100, 'f'), {3, 4, 5}));
    return b;
}

struct Mode {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> keys;
    int view_code;  // of an unreadable viewed cluster
};

const Mode kModes[] = {
    {"recovery", {"A:\\SUB\\FOO.TXT"}, {"", "y", "3\r"}, 0},
    {"view mode", {"-v", "A:\\SUB\\FOO.TXT"}, {"", "y", "3\r", "x", "y", "y"}, 3},
    {"dump mode", {"-s", "A:\\SUB\\FOO.TXT"}, {"", "y", "3\r", "x", "y", "y"}, 1},
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The writes the medium saw after the first failed read.
size_t writes_after_failed_read(const FaultRun& r) {
    size_t writes = 0;
    bool failed = false;
    for (const Transfer& t : r.log) {
        if (!t.write && t.error != 0)
            failed = true;
        else if (failed && t.write)
            ++writes;
    }
    return writes;
}

TEST(ReadFaults, EveryReadOfARecoveryThatFailsEndsItBeforeAnythingMoreIsWritten) {
    for (const Geometry& g : {Geometry{}, fat16_small()}) {
        const ImageBuilder b = sub_with_foo(g);
        const uint32_t bps = g.bytes_per_sector;
        for (const Mode& m : kModes) {
            SCOPED_TRACE(std::string(b.fat16() ? "FAT16 " : "FAT12 ") + m.name);
            const FaultRun whole = run_with_medium(b.bytes(), m.args, m.keys);
            ASSERT_EQ(whole.code, 0) << whole.err;
            int k = 0;
            for (const Transfer& t : whole.log) {
                if (t.write)
                    break;  // a failed read after the writes is no longer in this file's recovery
                ++k;
                SCOPED_TRACE("read " + std::to_string(k) + " at sector " + std::to_string(t.offset / bps));
                const FaultRun r = run_with_medium(b.bytes(), m.args, m.keys,
                                                   [&](MemoryStore& s) { s.fail_read_number = k; });
                EXPECT_NE(r.code, 0);
                EXPECT_EQ(r.err.find(message_cp932(22)), std::string::npos);
                EXPECT_EQ(writes_after_failed_read(r), 0u);
                EXPECT_EQ(r.image, b.bytes());
                // The message of what could not be read, with its exit code.
                const uint64_t sector = t.offset / bps;
                std::vector<std::pair<int, int>> allowed;  // message, exit code
                if (sector < b.first_root_sector()) {
                    // The FAT: a window, or the free-space count of the start,
                    // which DOS answers with nothing free.
                    allowed = {{4, 2}, {30, 1}};
                } else if (sector < b.first_data_sector() + g.sectors_per_cluster) {
                    // The root directory or SUB: the program's own reads, or
                    // the DOS look-ups of the start, which do not find SUB.
                    allowed = {{9, 3}, {12, 255}, {14, 255}};
                } else {
                    allowed = {{44, m.view_code}};
                }
                bool matched = false;
                for (const auto& [message, code] : allowed)
                    matched = matched || (r.code == code && ends_with(r.err, message_cp932(message)));
                // Or the read again of a FAT or directory sector just before
                // the writes, which refuses the file.
                matched = matched || (r.code == 4 && sector < b.first_data_sector() + g.sectors_per_cluster &&
                                      ends_with(r.err,
                                                "): cannot be read again before it is written: "
                                                "Input/output error; nothing of this file was written\n"));
                EXPECT_TRUE(matched) << "exit code " << r.code << ", " << utf8(r.err);
            }
        }
    }
}

// --- The exact cases ---------------------------------------------------------

TEST(ReadFaults, AnUnreadableFatWindowEndsTheRunWithMessage4) {
    // The first window read fails: a read of several FAT sectors (not a
    // single sector of a DOS look-up), after the one of the free-space count
    // at the start, which takes the FAT's entries in one transfer too.
    for (const Geometry& g : {Geometry{}, fat16_small()}) {
        const ImageBuilder b = sub_with_foo(g);
        SCOPED_TRACE(b.fat16() ? "FAT16" : "FAT12");
        const Mode& m = kModes[0];
        const FaultRun whole = run_with_medium(b.bytes(), m.args, m.keys);
        int k = 0, window = 0, fat_runs = 0;
        for (const Transfer& t : whole.log) {
            ++k;
            if (!t.write && t.offset / g.bytes_per_sector < b.first_root_sector() &&
                t.bytes > g.bytes_per_sector && ++fat_runs == 2) {
                window = k;
                break;
            }
        }
        ASSERT_NE(window, 0);
        const FaultRun r =
            run_with_medium(b.bytes(), m.args, m.keys, [&](MemoryStore& s) { s.fail_read_number = window; });
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(ends_with(r.err, message_cp932(4))) << utf8(r.err);
        EXPECT_EQ(r.image, b.bytes());
    }
}

TEST(ReadFaults, ASubdirectorysFatSectorIsReadBeforeAnySectorOfItsCluster) {
    // A 16-bit FAT, 4 sectors per cluster: SUB's entry in FAT sector 1 cannot
    // be read. The listing of SUB ends with message 4 before its first sector
    // is searched: no heading, no line.
    ImageBuilder b(Geometry::fat16_four_sector_clusters());
    const uint16_t sub = b.add_dir(0, "SUB", {0x50});
    for (int i = 0; i < 40; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'F');
        name += ".TXT";
        b.delete_entry(sub, b.add_file(sub, name, "x", {static_cast<uint16_t>(0x60 + i)}));
    }
    const uint64_t fat_sector = b.geometry().reserved_sectors + 0x50 / 256;
    const FaultRun r = run_with_medium(b.bytes(), {"A:\\SUB\\"}, {}, [&](MemoryStore& s) {
        s.unreadable_begin = fat_sector * 512;
        s.unreadable_end = s.unreadable_begin + 512;
    });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "tarvix: A: sector 1 (FAT copy 1): Input/output error\n" + message_cp932(4));
    EXPECT_EQ(r.out, "");
    // No sector of SUB's cluster was read.
    const uint64_t first = (b.first_data_sector() + uint64_t{0x50 - 2} * 4) * 512;
    for (const Transfer& t : r.log) EXPECT_FALSE(t.offset >= first && t.offset < first + 4 * 512) << t.offset;
}

TEST(ReadFaults, AnUnreadableDirectorySectorOrViewedClusterEndsTheRunWithItsMessage) {
    struct Case {
        const char* name;
        const Mode& mode;
        uint16_t cluster;  // the unreadable one
        int message;
        int code;
    };
    const Case cases[] = {{"directory sector", kModes[0], 2, 9, 3},
                          {"text view", kModes[1], 3, 44, 3},
                          {"sector dump", kModes[2], 4, 44, 1}};
    for (const Geometry& g : {Geometry{}, fat16_small()}) {
        const ImageBuilder b = sub_with_foo(g);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b.fat16() ? "FAT16 " : "FAT12 ") + c.name);
            const uint64_t sector = b.first_data_sector() + uint64_t{c.cluster - 2u} * g.sectors_per_cluster;
            const FaultRun r = run_with_medium(b.bytes(), c.mode.args, c.mode.keys, [&](MemoryStore& s) {
                s.unreadable_begin = sector * g.bytes_per_sector;
                s.unreadable_end = s.unreadable_begin + g.bytes_per_sector;
            });
            EXPECT_EQ(r.code, c.code);
            EXPECT_TRUE(ends_with(r.err, message_cp932(c.message))) << utf8(r.err);
            EXPECT_EQ(r.image, b.bytes());
        }
    }
}

}  // namespace
}  // namespace tarvix::test
