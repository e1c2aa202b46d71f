// Deleted directories brought back whole, through the real binary: the
// clusters a directory grew into are found again on volumes filled by mtools
// (every entry back, every file inside then recovered and read back), the
// chain ends where a later file took a cluster of it, a directory whose first
// cluster was overwritten is not offered, each cluster is shown and confirmed
// in view and dump mode, and on built images the exact rules that make a
// free cluster the continuation of a directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "built_image.h"
#include "fault_runs.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "mtools_volume.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::string hex3(unsigned c) {
    char text[8];
    std::snprintf(text, sizeof text, "%03x", c);
    return text;
}
// The first cluster of a rebuilt file or directory in view mode, acknowledged
// with a key, and the question about a later cluster answered y or n (standard
// error only; 12-bit FAT).
std::string notice(unsigned c) {
    return cp932("\nクラスタ番号 (" + hex3(c) + ") | ") + message_cp932(25) +
           cp932("\r   *------------------------------ 番号 " + hex3(c) +
                 " のクラスタを割り当てます ------*   \n") +
           "\n";
}
std::string taken(unsigned c) {
    return message_cp932(36) +
           cp932("\r   *------------------------------ 番号 " + hex3(c) +
                 " のクラスタを割り当てます ------*   \n") +
           "\n";
}
std::string skipped(unsigned c) {
    return message_cp932(36) +
           cp932("\r   *----------------------------- 番号 " + hex3(c) +
                 " のクラスタはスキップします -----*   \n") +
           "\n";
}

// The clusters of a file or directory as mshowfat prints them, one number
// for each cluster.
std::vector<unsigned> clusters_of(const std::string& mshowfat_line) {
    std::vector<unsigned> out;
    const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
    for (auto it = std::sregex_iterator(mshowfat_line.begin(), mshowfat_line.end(), run);
         it != std::sregex_iterator(); ++it) {
        const unsigned from = static_cast<unsigned>(std::stoul((*it)[1]));
        const unsigned to = (*it)[2].matched ? static_cast<unsigned>(std::stoul((*it)[2])) : from;
        for (unsigned c = from; c <= to; ++c) out.push_back(c);
    }
    return out;
}

// --- Volumes made by mkfs.fat and filled by mtools ---------------------------

// "12": a 1.44 MB floppy (512-byte clusters, 16 slots each); "16": 16 MiB
// (2 KiB clusters, 64 slots each).
class MtoolsDirectory : public MtoolsVolume {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mmd", "mdeltree", "mdel", "mshowfat", "mdir", "fsck.fat");
        make_volume();
    }

    std::vector<unsigned> chain_of(const std::string& name) {
        return clusters_of(must(m("mshowfat") + "'::" + name + "'"));
    }
    std::string cluster_bytes_at(unsigned first, unsigned count) {
        return read_file(img_).substr(data_start_ + (first - 2) * cluster_bytes_, count * cluster_bytes_);
    }
    unsigned slots_per_cluster() const { return static_cast<unsigned>(cluster_bytes_ / 32); }
};

TEST_P(MtoolsDirectory, ADirectoryOfSeveralClustersComesBackWithEveryEntryAndEveryFileInside) {
    // 150 files of one to three clusters, every seventh with a long name (two
    // long-name slots before its short entry): the directory grows many times,
    // each time after the data of the files written into it so far.
    struct File {
        std::string name;        // as written
        std::string short_name;  // 8.3, as the file is brought back
        std::string bytes;
    };
    std::vector<File> files;
    put("KEEP.TXT", "keep");
    must(m("mmd") + "::DIR");
    for (unsigned i = 1; i <= 150; ++i) {
        const bool long_name = i % 7 == 0;
        File f{long_name ? "Long name " + std::to_string(i) + ".txt" : "FILE" + std::to_string(i) + ".BIN",
               "", random_bytes((i * 613) % (3 * cluster_bytes_) + 1, i)};
        put("DIR/" + f.name, f.bytes);
        files.push_back(f);
    }
    // The short names mtools made: "LONGNA~7 TXT  ...  Long name 49.txt".
    const std::string before = must(m("mdir") + "-a ::DIR");
    for (File& f : files) {
        if (f.name.find(' ') == std::string::npos) {
            f.short_name = f.name;
            continue;
        }
        const size_t end = before.find(f.name + "\n");
        const size_t line = end == std::string::npos ? std::string::npos : before.rfind('\n', end) + 1;
        ASSERT_NE(line, std::string::npos) << f.name;
        std::string base = before.substr(line, 8), ext = before.substr(line + 9, 3);
        base.erase(base.find_last_not_of(' ') + 1);
        ext.erase(ext.find_last_not_of(' ') + 1);
        f.short_name = base + "." + ext;
    }
    const std::vector<unsigned> chain = chain_of("DIR");
    ASSERT_GE(chain.size(), 3u);
    must(m("mdeltree") + "::DIR");
    expect_clean();

    {
        const RunResult r = bring_back("A:\\DIR", "y");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, message_cp932(24) + message_cp932(22) + message_cp932(17));
    }
    // The same clusters as before the directory was deleted.
    EXPECT_EQ(chain_of("DIR"), chain);
    expect_clean();
    {
        // Every entry listed, each with its first cluster free.
        const RunResult r = bring_back("A:\\DIR\\", "");
        EXPECT_EQ(r.code, 0) << r.err;
        size_t marked = 0;
        for (size_t at = r.out.find("  !\n"); at != std::string::npos; at = r.out.find("  !\n", at + 1))
            ++marked;
        EXPECT_EQ(marked, files.size());
        EXPECT_NE(r.out.find("\n     150    ! 150 "), std::string::npos);
    }
    // Each file, in a run of its own.
    for (const File& f : files) {
        const RunResult r = bring_back("A:\\DIR\\" + f.short_name, "y" + count_for(f.bytes.size()) + "\r");
        EXPECT_EQ(r.code, 0) << f.short_name << r.err;
    }
    expect_clean();
    const std::string listing = must(m("mdir") + "::DIR");
    // Every file read back by mtools, all in one copy.
    must("mkdir " + d_ + "/back && " + m("mcopy") + "-n '::DIR/*' " + d_ + "/back/");
    for (const File& f : files) {
        const std::string base = f.short_name.substr(0, f.short_name.find('.'));
        EXPECT_NE(
            listing.find(base + std::string(9 - base.size(), ' ') + f.short_name.substr(base.size() + 1)),
            std::string::npos)
            << f.short_name;
        // Each long name came back with its file.
        EXPECT_TRUE(read_file(d_ + "/back/" + f.name) == f.bytes) << f.name;
    }
    EXPECT_EQ(get("KEEP.TXT"), "keep");
}

TEST_P(MtoolsDirectory, TheChainEndsWhereALaterFileTookTheDirectorysSecondCluster) {
    // A directory of two clusters: its first full, six entries in its second.
    const unsigned in_first = slots_per_cluster() - 2;
    // The later files go into another directory: mtools would give them the
    // deleted directory's own slot in the root.
    must(m("mmd") + "::OTHER");
    must(m("mmd") + "::DIR");
    for (unsigned i = 1; i <= in_first + 6; ++i)
        put("DIR/F" + std::to_string(i) + ".BIN", random_bytes(cluster_bytes_ + i, i));
    const std::vector<unsigned> chain = chain_of("DIR");
    ASSERT_EQ(chain.size(), 2u);
    must(m("mdeltree") + "::DIR");
    // A later file takes the second cluster. mtools gives a new file the
    // lowest free clusters, so those below it are held for the moment by a
    // file of the very bytes they hold, deleted again afterwards.
    const std::string below = cluster_bytes_at(chain[0], chain[1] - chain[0]);
    put("OTHER/HOLD.BIN", below);
    const std::string later = random_bytes(cluster_bytes_, 99);
    put("OTHER/LATER.BIN", later);
    ASSERT_EQ(chain_of("OTHER/LATER.BIN"), std::vector<unsigned>{chain[1]});
    must(m("mdel") + "::OTHER/HOLD.BIN");
    ASSERT_EQ(cluster_bytes_at(chain[0], chain[1] - chain[0]), below);
    expect_clean();

    const RunResult r = bring_back("A:\\DIR", "y");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(chain_of("DIR"), std::vector<unsigned>{chain[0]});
    expect_clean();
    EXPECT_TRUE(get("OTHER/LATER.BIN") == later);
    // The entries of the first cluster are back.
    const RunResult listing = bring_back("A:\\DIR\\", "");
    EXPECT_NE(listing.out.find("\n" + std::string(8 - std::to_string(in_first).size(), ' ') +
                               std::to_string(in_first) + " "),
              std::string::npos)
        << listing.out;
}

TEST_P(MtoolsDirectory, ADirectoryWhoseFirstClusterWasOverwrittenIsNotOffered) {
    // The file written since goes into another directory: in the root,
    // mtools would give it the deleted directory's own slot.
    must(m("mmd") + "::OTHER");
    must(m("mmd") + "::DIR");
    put("DIR/A.TXT", "a");
    const std::vector<unsigned> dir = chain_of("DIR");
    must(m("mdeltree") + "::DIR");
    // A file written and deleted since, over the directory's first cluster:
    // that cluster is free again, but holds the file's bytes.
    put("OTHER/TEMP.BIN", random_bytes(cluster_bytes_, 7));
    ASSERT_EQ(chain_of("OTHER/TEMP.BIN"), dir);
    must(m("mdel") + "::OTHER/TEMP.BIN");
    const std::string before = read_file(img_);

    const RunResult listing = bring_back("A:\\", "");
    EXPECT_EQ(listing.code, 0);
    EXPECT_NE(listing.out.find("?IR          <DIR>"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.err.find("tarvix:"), std::string::npos) << listing.err;

    const RunResult r = bring_back("A:\\DIR", "y");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "tarvix: ?IR: the deleted directory is not offered: its first cluster (cluster " +
                  std::to_string(dir.at(0)) +
                  ") no longer begins with its \".\" and \"..\" entries, so it has been overwritten since\n" +
                  message_cp932(42));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(img_), before);
}

INSTANTIATE_TEST_SUITE_P(Judges, MtoolsDirectory, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string("Fat") + param.param;
                         });

// --- Built volumes -------------------------------------------------------------

// A 1.44 MB floppy (512-byte clusters of 16 slots) with a deleted directory
// DIR in cluster 10 whose sixteen slots are full: ".", "..", and fourteen
// deleted files in clusters 11 to 24, one each. Whatever reads as the rest
// of the directory is put in later.
ImageBuilder full_first_cluster() {
    ImageBuilder b;
    b.add_dir(0, "DIR", {10});
    for (int i = 0; i < 14; ++i) {
        const std::string name = "F" + std::to_string(i + 1) + ".TXT";
        b.delete_entry(10, b.add_file(10, name, std::string(100, static_cast<char>('a' + i)),
                                      {static_cast<uint16_t>(11 + i)}));
    }
    b.delete_entry(0, 0);
    return b;
}

// A 32-byte slot: name11, attribute, first cluster, size.
template <size_t N>
std::string slot(const char (&name11)[N], uint8_t attr, uint16_t cluster, uint32_t size) {
    static_assert(N == 12, "an 11-byte name");
    std::string s(32, '\0');
    s.replace(0, 11, std::string(name11, 11));  // the name may hold zero bytes
    s[11] = static_cast<char>(attr);
    store_le16(reinterpret_cast<uint8_t*>(s.data()) + 26, cluster);
    store_le32(reinterpret_cast<uint8_t*>(s.data()) + 28, size);
    return s;
}

// Runs in code page 932 without an undo journal.
class BuiltDirectory : public BuiltImage {
  protected:
    RunResult run(const ImageBuilder& b, std::vector<std::string> program_args, const std::string& keys) {
        program_args.insert(program_args.begin(), {"--console=cp932", "--no-undo"});
        return run_on(b, program_args, keys);
    }
};

TEST_F(BuiltDirectory, AFreeClusterIsTakenOnlyWhenEverySlotReadsAsADirectorys) {
    // The candidate in cluster 30: its slots, then end slots. Clusters 25 to
    // 29 are free and zero (their first slot is an end slot).
    const std::string deleted = slot("\xE5OLD    TXT", 0x20, 40, 700);
    const auto past_highest = static_cast<uint16_t>(full_first_cluster().max_cluster() + 1);
    const std::string file = slot("NEW     TXT", 0x20, 41, 700);
    struct Case {
        const char* name;
        std::string slots;
        bool taken;
    };
    const Case cases[] = {
        {"deleted entries", deleted + deleted, true},
        {"a plausible short entry", file, true},
        {"long-name fragments, then their deleted entry",
         slot("\x42l\0o\0n\0g\0\0\0", 0x0F, 0, 0xFFFFFFFF) + slot("\x01X\0Y\0Z\0\0\0\0\0", 0x0F, 0, 0) +
             deleted,
         true},
        {"a kanji name, its lead byte 0xE5 stored as 0x05", slot("\x05\x40\x93\xFA    TXT", 0x20, 42, 10),
         true},
        {"an empty file without a cluster, a read-only hidden system file, a subdirectory",
         slot("EMPTY      ", 0x20, 0, 0) + slot("IO      SYS", 0x27, 43, 100) +
             slot("SUB        ", 0x10, 44, 0),
         true},
        {"an end slot first", std::string(32, '\0') + file, false},
        {"an unknown attribute bit", slot("NEW     TXT", 0x60, 41, 700), false},
        {"a control byte in the name", slot("NE\x01     TXT", 0x20, 41, 700), false},
        {"a blank first character", slot(" EW     TXT", 0x20, 41, 700), false},
        {"a character no short name holds", slot("NE*     TXT", 0x20, 41, 700), false},
        {"a lead byte without its trail byte", slot("NEW    \x93TXT", 0x20, 41, 700), false},
        {"a first cluster past the highest", slot("NEW     TXT", 0x20, past_highest, 700), false},
        {"a first cluster of 1", slot("NEW     TXT", 0x20, 1, 700), false},
        {"a size without a cluster", slot("NEW     TXT", 0x20, 0, 700), false},
        {"a long-name fragment with a cluster", slot("\x41X\0Y\0Z\0\0\0\0\0", 0x0F, 41, 0), false},
        {"a '.' entry", slot(".          ", 0x10, 30, 0), false},
        {"a good entry after a bad one", slot("NE*     TXT", 0x20, 41, 700) + file, false},
        {"a bad one after an end slot", file + std::string(32, '\0') + slot("NE*     TXT", 0x20, 41, 700),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b = full_first_cluster();
        b.write_cluster(30, c.slots);
        const RunResult r = run(b, {"A:\\DIR"}, "y");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, message_cp932(24) + message_cp932(22) + message_cp932(17));
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.chain(10), c.taken ? (std::vector<uint16_t>{10, 30}) : (std::vector<uint16_t>{10}));
    }
}

TEST_F(BuiltDirectory, TheSearchPassesOverUsedAndClaimedClustersAndGoesABoundedWay) {
    // What reads as the rest of the directory: a deleted entry and end slots.
    const std::string rest = slot("\xE5OLD    TXT", 0x20, 2000, 100);
    struct Case {
        const char* name;
        std::vector<uint16_t> candidates;  // clusters holding rest
        std::vector<uint16_t> used;        // clusters of a live file
        uint32_t size_of_f14;              // the size of the deleted F14.TXT in cluster 24
        std::vector<uint16_t> chain;
    };
    std::vector<uint16_t> used_25_to_199;
    for (uint16_t cl = 25; cl < 200; ++cl) used_25_to_199.push_back(cl);
    // F1 to F14 claim 11 to 24; the search may pass 14 + 64 free clusters.
    const Case cases[] = {
        {"the first free cluster after the claimed ones", {25, 26}, {}, 100, {10, 25}},
        {"a claimed cluster is passed over", {24, 26}, {}, 100, {10, 26}},
        {"a larger size claims the free clusters after its first", {26, 40}, {}, 3 * 512, {10, 40}},
        {"clusters in use are passed over without counting", {200}, used_25_to_199, 100, {10, 200}},
        // 11 to 24 and 25 to 88 are the 78 free clusters the search may pass.
        {"the last free cluster within reach", {88}, {}, 100, {10, 88}},
        {"the first one out of reach", {89}, {}, 100, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b = full_first_cluster();
        std::string f14 = b.entry_bytes(10, 15);
        store_le32(reinterpret_cast<uint8_t*>(f14.data()) + 28, c.size_of_f14);
        b.set_entry_bytes(10, 15, f14);
        for (uint16_t cl : c.candidates) b.write_cluster(cl, rest);
        if (!c.used.empty())
            b.add_file(0, "LIVE.BIN", std::string(c.used.size() * 512, 'L'), c.used);
        const RunResult r = run(b, {"A:\\DIR"}, "y");
        EXPECT_EQ(r.code, 0) << r.err;
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.chain(10), c.chain);
        expect_clean();
    }
}

TEST_F(BuiltDirectory, AFreeClusterThatALiveChainRunsIntoIsPassedOver) {
    // LIVE.BIN's chain, 200 then 25, runs into a cluster the FAT marks free (a
    // damage fsck.fat repairs by ending the chain there). Cluster 25 belongs
    // to LIVE.BIN, although it reads as the rest of the directory, as 26 does.
    const std::string rest = slot("\xE5OLD    TXT", 0x20, 2000, 100);
    ImageBuilder b = full_first_cluster();
    b.add_file(0, "LIVE.BIN", std::string(2 * 512, 'L'), {200, 25});
    b.set_fat(25, 0);
    b.write_cluster(25, rest);
    b.write_cluster(26, rest);
    const RunResult r = run(b, {"A:\\DIR"}, "y");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(after(b).chain(10), (std::vector<uint16_t>{10, 26}));
}

TEST_F(BuiltDirectory, AChainOfThreeWrapsPastTheHighestClusterAndListsEveryEntry) {
    // DIR in 2847, then 2848 (the highest), then, after the wrap, 3: each of
    // the first two full of deleted files, the third with one and an end slot.
    ImageBuilder b;
    b.add_dir(0, "DIR", {2847, 2848, 3});
    ASSERT_EQ(b.max_cluster(), 2848);
    uint16_t next = 100;
    for (int i = 0; i < 14 + 16 + 1; ++i) {
        b.delete_entry(2847, b.add_file(2847, "F" + std::to_string(i + 1) + ".TXT", "x", {next++}));
    }
    b.delete_entry(0, 0);
    // The deleted files' clusters lie far from the directory: nothing of them
    // is between its clusters.
    const RunResult r = run(b, {"A:\\DIR"}, "y");
    EXPECT_EQ(r.code, 0) << r.err;
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.chain(2847), (std::vector<uint16_t>{2847, 2848, 3}));
    expect_clean();
    const RunResult listing = run(a, {"A:\\DIR\\"}, "");
    EXPECT_NE(listing.out.find("\n      31    !  31 "), std::string::npos) << listing.out;
}

TEST_F(BuiltDirectory, ViewAndDumpModeShowAndConfirmEachClusterOfTheDirectory) {
    // DIR in 10 and 30: the first full, the second with two deleted files.
    const auto two_clusters = [] {
        ImageBuilder b;
        b.add_dir(0, "DIR", {10, 30});
        for (int i = 0; i < 16; ++i) {
            b.delete_entry(10, b.add_file(10, "F" + std::to_string(i + 1) + ".TXT", "x",
                                          {static_cast<uint16_t>(11 + i)}));
        }
        b.delete_entry(0, 0);
        return b;
    };
    const std::string esc = "\x1b";
    struct Case {
        const char* name;
        const char* option;
        std::string keys;  // after the y that allocates
        std::string dialogue;
        std::vector<uint16_t> chain;
        int code;
    };
    const std::string closing = std::string("\n") + message_cp932(38);
    const std::string use_too = std::string("\n") + cp932("\rクラスタ番号 01e ") + message_cp932(39);
    const Case cases[] = {
        {"view, y", "-v", "xy", notice(10) + taken(30), {10, 30}, 0},
        // The dump sets each sector's heading between two line feeds.
        {"dump, y", "-s", "xy", "\n\n" + notice(10) + "\n\n" + taken(30), {10, 30}, 0},
        {"view, n: nothing else reads as the directory", "-v", "xn", notice(10) + skipped(30), {10}, 0},
        {"ESC, y, y: this cluster ends the directory",
         "-v",
         "x" + esc + "yy",
         notice(10) + message_cp932(36) + closing + "y" + use_too + "y\n",
         {10, 30},
         0},
        {"ESC, y, n: the directory ends without it",
         "-v",
         "x" + esc + "yn",
         notice(10) + message_cp932(36) + closing + "y" + use_too + "n\n",
         {10},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBuilder b = two_clusters();
        const RunResult r = run(b, {c.option, "A:\\DIR"}, "y" + c.keys);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, message_cp932(24) + c.dialogue + message_cp932(22) + message_cp932(17));
        const ImageBuilder a = after(b);
        EXPECT_EQ(a.chain(10), c.chain);
        expect_clean();
    }
}

TEST_F(BuiltDirectory, ADirectoryOfOneClusterIsShownOnceAndAnOverwrittenOneNotAtAll) {
    {
        ImageBuilder b;
        const uint16_t dir = b.add_dir(0, "DIR", {10});
        b.delete_entry(dir, b.add_file(dir, "F.TXT", "x", {11}));
        b.delete_entry(0, 0);
        const RunResult r = run(b, {"-v", "A:\\DIR"}, "yx");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, message_cp932(24) + notice(10) + message_cp932(22) + message_cp932(17));
        EXPECT_EQ(after(b).chain(10), std::vector<uint16_t>{10});
    }
    // The first cluster begins with "." but no "..".
    ImageBuilder b;
    b.add_dir(0, "DIR", {10});
    b.delete_entry(0, 0);
    b.write_cluster(10, slot(".          ", 0x10, 10, 0) + slot("F       TXT", 0x20, 11, 1));
    const std::vector<uint8_t> before = b.bytes();
    const RunResult r = run(b, {"-v", "A:\\DIR"}, "y");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "tarvix: ?IR: the deleted directory is not offered: its first cluster (cluster 10) no longer begins "
        "with its \".\" and \"..\" entries, so it has been overwritten since\n" +
            message_cp932(42));
    EXPECT_EQ(read_file(path_), std::string(before.begin(), before.end()));
}

TEST(DirectoryReadFaults, EveryReadThatFailsEndsTheRunWithNothingWritten) {
    // Whether a directory goes on cannot be known past a cluster that cannot
    // be read: each read of a directory's recovery (the FAT, the root, the
    // first cluster's "." and "..", the clusters looked at), failed in turn,
    // ends the run before anything is written.
    ImageBuilder b = full_first_cluster();
    b.write_cluster(30, slot("\xE5OLD    TXT", 0x20, 2000, 100));
    const std::vector<std::string> args = {"A:\\DIR"};
    const FaultRun whole = run_with_medium(b.bytes(), args, {"", "y"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    int k = 0;
    for (const Transfer& t : whole.log) {
        if (t.write)
            break;
        ++k;
        SCOPED_TRACE("read " + std::to_string(k) + " at sector " + std::to_string(t.offset / 512));
        const FaultRun r =
            run_with_medium(b.bytes(), args, {"", "y"}, [&](MemoryStore& s) { s.fail_read_number = k; });
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.err.find(message_cp932(22)), std::string::npos);
        EXPECT_EQ(r.image, b.bytes());
        // A cluster of the directory, or one looked at as more of it.
        const uint64_t sector = t.offset / 512;
        if (sector >= b.first_data_sector() + 8) {
            EXPECT_EQ(r.code, 3);
            EXPECT_TRUE(r.err.size() >= message_cp932(9).size() &&
                        r.err.compare(r.err.size() - message_cp932(9).size(), std::string::npos,
                                      message_cp932(9)) == 0)
                << r.err;
        }
    }
    EXPECT_GT(k, 10);
}

}  // namespace
}  // namespace tarvix::test
