// The damaged-image catalogue: volumes broken in one known way each (boot
// sector fields zero or absurd, a FAT too small, chains that loop, cross,
// leave the volume or end in a free cluster, directories that point at
// themselves or at clusters that cannot be theirs, sizes of 0xFFFFFFFF,
// deleted long-name fragments and labels, images cut short in every region,
// partition tables that point past the end, loop or end before their volume
// does), each listed, recovered
// and used in manual mode through the real binary. Every run ends with a
// stated exit code and message bytes; a run that refuses or only lists
// leaves the image byte for byte as it was, and a run that writes changes
// only FAT sectors and one directory sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// PREFIX, the number and ".TXT": a name for one of many files.
std::string numbered_name(const char* prefix, int i) {
    std::string name(prefix);
    name.append(std::to_string(i)).append(".TXT");
    return name;
}

// Root directory slots and clusters of the base volumes.
constexpr int kLiveSlot = 1;
constexpr int kFileSlot = 2;  // FILE.TXT, deleted: 3 clusters from 4
constexpr int kSubSlot = 3;   // SUB, at clusters 10 and 14
constexpr uint16_t kSub = 10;
constexpr uint16_t kSubNext = 14;

// FAT12: 391 one-sector clusters (200 KiB); FAT16: 4,200 (2.1 MiB).
// Root: a label, LIVE.TXT (2-3), FILE.TXT deleted (4-6, free), SUB.
// SUB: ".", "..", KEEP.TXT (11), GONE.TXT deleted (12-13, free) and twelve
// empty files fill its first cluster, so that the scan goes on to the second
// (14), which holds LAST.TXT, deleted (15, free): a damaged link of the chain
// is met after GONE.TXT and before LAST.TXT.
ImageBuilder base(bool fat16) {
    Geometry g;
    g.root_entries = 64;
    g.total_sectors = fat16 ? 1 + 2 * 17 + 4 + 4200 : 400;
    g.kind = fat16 ? Geometry::Kind::Fat16 : Geometry::Kind::Fat12;
    g.media = 0xF8;
    ImageBuilder b(g);
    b.add_volume_label("CATALOGUE  ");
    b.add_file(0, "LIVE.TXT", std::string(600, 'l'), {2, 3});
    b.delete_entry(0, b.add_file(0, "FILE.TXT", std::string(1300, 'f'), {4, 5, 6}));
    b.add_dir(0, "SUB", {kSub, kSubNext});
    b.add_file(kSub, "KEEP.TXT", std::string(100, 'k'), {11});
    b.delete_entry(kSub, b.add_file(kSub, "GONE.TXT", std::string(700, 'g'), {12, 13}));
    for (int i = 0; i < 12; ++i) b.add_file(kSub, numbered_name("E", i), "");
    b.delete_entry(kSub, b.add_file(kSub, "LAST.TXT", std::string(100, 'z'), {15}));
    return b;
}

// A field of a directory entry.
void patch_entry(ImageBuilder& b, uint16_t dir, int slot, int offset, int width, uint32_t value) {
    std::string e = b.entry_bytes(dir, slot);
    for (int i = 0; i < width; ++i) e[offset + i] = static_cast<char>(value >> (8 * i));
    b.set_entry_bytes(dir, slot, e);
}

// The base FAT12 volume in the first primary partition at sector 8.
ImageBuilder partitioned() {
    Geometry g = base(false).geometry();
    g.partition_lba = 8;
    ImageBuilder b(g);
    b.add_file(0, "LIVE.TXT", std::string(600, 'l'), {2, 3});
    b.delete_entry(0, b.add_file(0, "FILE.TXT", std::string(1300, 'f'), {4, 5, 6}));
    return b;
}

// Expected console bytes.
std::string m(int n) {
    return message_cp932(n);
}
std::string heading(const std::string& dir) {
    return m(21) + "  " + dir + "    \n\n";
}
// A refusal at mount: "tarvix: disk.img: REASON".
std::string refused(const std::string& reason) {
    return std::string("tarvix: disk.img: ") + reason + "\n";
}
std::string shorter(uint32_t present, uint32_t total) {
    return std::string("tarvix: disk.img: image is shorter than its volume (") + std::to_string(present) +
           std::string(" of ") + std::to_string(total) + " sectors)\n";
}

// The mount's line for free clusters that a chain in use runs into.
std::string linked_free(bool fat16, uint16_t cluster) {
    char number[8];
    std::snprintf(number, sizeof number, fat16 ? "%04x" : "%03x", cluster);
    return std::string("tarvix: disk.img: 1 cluster marked free in the FAT is linked from a chain in use ") +
           "(cluster " + number + "); it is treated as in use: check the volume with fsck.fat\n";
}

// The list summary on standard output: "\n%8d " and, when some first
// clusters are free, "   !%4d ".
std::string summary(int count, int free) {
    std::string s =
        std::string("\n") + std::string(8 - std::to_string(count).size(), ' ') + std::to_string(count) + " ";
    if (free != 0)
        s += std::string("   !") + std::string(4 - std::to_string(free).size(), ' ') + std::to_string(free) +
             " ";
    return s;
}

struct Expect {
    int code;
    std::string err;
    bool writes = false;
    std::string out_end = {};  // what standard output ends with
};

struct Case {
    const char* name;
    bool fat16;
    std::function<void(ImageBuilder&)> damage;
    // The directory listed and searched: "" the root (FILE.TXT is recovered,
    // 3 clusters), else its path (GONE.TXT, 2 clusters).
    std::string where;
    int partition;  // @N on the drive option; 0: none
    Expect list, recover, manual;
    std::string file = {};  // another file to recover, with 3 clusters
    // The exit code of the recovery with --to, which reads the file's
    // clusters, where it is not the recovery's (-1).
    int copy_out = -1;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Sectors of the volume in which the images differ.
std::set<uint32_t> changed_sectors(const std::string& a, const std::string& b, uint64_t offset,
                                   uint32_t bps) {
    std::set<uint32_t> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i])
            out.insert(static_cast<uint32_t>((i - offset) / bps));
    }
    return out;
}

class DamagedCatalogue : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedCatalogue, EachModeEndsAsStatedAndWritesOnlyWhereItMay) {
    const Case& c = GetParam();
    ImageBuilder b = c.partition != 0 ? partitioned() : base(c.fat16);
    c.damage(b);
    TempDir dir;
    const std::string path = dir.file("disk.img");
    b.write_file(path);
    const std::string original = read_file(path);
    const std::string drive =
        std::string("A=disk.img") + (c.partition != 0 ? std::string("@") + std::to_string(c.partition) : "");

    struct Run {
        const char* mode;
        std::vector<std::string> args;
        std::string keys;
        const Expect& expect;
    };
    const std::string dir_path = c.where.empty() ? "A:\\" : "A:\\" + c.where + "\\";
    const std::string file = !c.file.empty() ? c.file : c.where.empty() ? "FILE.TXT" : "GONE.TXT";
    std::string listed;  // the listing's standard output
    const Run runs[] = {
        {"list", {dir_path}, "", c.list},
        {"recover", {dir_path + file}, c.where.empty() || !c.file.empty() ? "y3\r" : "y2\r", c.recover},
        {"manual", {"-m//2", "NEW.TXT"}, "", c.manual},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.mode);
        b.write_file(path);
        SessionOptions options;
        options.cwd = dir.path();
        // Each run's undo journal goes to a directory of its own; its two
        // lines are checked and taken out, the rest compared as it stands.
        const std::string undo_dir = dir.file(std::string("undo-") + run.mode);
        options.env.push_back("TARVIX_UNDO_DIR=" + undo_dir);
        std::vector<std::string> args = {"--console=cp932", "--drive", drive};
        args.insert(args.end(), run.args.begin(), run.args.end());
        RunResult r = run_tarvix(args, run.keys, options);
        if (std::string(run.mode) == "list")
            listed = r.out;
        const std::string journal = take_journal_lines(&r, undo_dir);
        EXPECT_EQ(journal.empty(), !run.expect.writes) << "a journal exactly when the run writes";
        EXPECT_EQ(r.code, run.expect.code) << r.err;
        EXPECT_EQ(r.err, run.expect.err);
        EXPECT_TRUE(r.out.ends_with(run.expect.out_end)) << r.out;
        const std::string after = read_file(path);
        ASSERT_EQ(after.size(), original.size());
        if (!run.expect.writes) {
            EXPECT_TRUE(after == original) << "the image changed";
            continue;
        }
        // FAT sectors, and at most one sector beyond them: the directory
        // sector.
        const uint32_t bps = b.geometry().bytes_per_sector;
        const uint32_t fat_end = b.geometry().reserved_sectors + b.geometry().fat_count * b.sectors_per_fat();
        int others = 0;
        const std::set<uint32_t> changed = changed_sectors(original, after, b.volume_offset(), bps);
        EXPECT_FALSE(changed.empty());
        for (uint32_t s : changed) {
            EXPECT_GE(s, b.geometry().reserved_sectors) << "sector " << s;
            others += s >= fat_end ? 1 : 0;
        }
        EXPECT_LE(others, 1);
    }

    // --all on the directory: no stated bytes, but the rules of every run. A
    // volume refused at mount is refused as the listing's run was; otherwise
    // the run ends with one of the program's codes, keeps a journal exactly
    // when it wrote, and writes only FAT sectors and sectors of the root
    // directory or of a directory's clusters (SUB's, 10 and 14).
    {
        SCOPED_TRACE("all");
        b.write_file(path);
        SessionOptions options;
        options.cwd = dir.path();
        const std::string undo_dir = dir.file("undo-all");
        options.env.push_back("TARVIX_UNDO_DIR=" + undo_dir);
        RunResult r = run_tarvix({"--console=cp932", "--drive", drive, "--all", dir_path}, "", options);
        const std::string journal = take_journal_lines(&r, undo_dir);
        if (c.list.code == 4) {
            EXPECT_EQ(r.code, 4) << r.err;
            EXPECT_EQ(r.err, c.list.err);
        }
        EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 2 || r.code == 3 || r.code == 4 || r.code == 255)
            << r.code << r.err;
        const std::string after = read_file(path);
        ASSERT_EQ(after.size(), original.size());
        const uint32_t bps = b.geometry().bytes_per_sector;
        const std::set<uint32_t> changed = changed_sectors(original, after, b.volume_offset(), bps);
        EXPECT_EQ(journal.empty(), changed.empty()) << "a journal exactly when the run writes";
        const uint32_t fat_end = b.geometry().reserved_sectors + b.geometry().fat_count * b.sectors_per_fat();
        const uint32_t data = b.first_data_sector();
        const uint32_t per_cluster = b.geometry().sectors_per_cluster;
        for (uint32_t s : changed) {
            const bool fat = s >= b.geometry().reserved_sectors && s < fat_end;
            const bool root = s >= b.first_root_sector() && s < data;
            const uint32_t cluster = s >= data ? 2 + (s - data) / per_cluster : 0;
            EXPECT_TRUE(fat || root || cluster == kSub || cluster == kSubNext) << "sector " << s;
        }
    }

    // The listing as records: it ends as the listing does and writes
    // nothing; standard error holds what the listing's did but its heading
    // and closing lines. With --recursive every directory below is read
    // too, however damaged: still nothing written, the same exit code (but
    // 3 where a directory below cannot be read, which is named), and every
    // line a record of eleven fields.
    b.write_file(path);
    const Expect& list = c.list;
    std::string err = list.err;
    if (const size_t at = err.find(m(21)); at != std::string::npos)
        err.erase(at, err.find("    \n\n", at) + 6 - at);
    // The listing's last line about long names it did not show: records
    // carry the long names.
    if (err.ends_with("; --long-names shows them\n"))
        err.erase(err.rfind("tarvix: "));
    for (const std::string& closing : {m(26) + m(40), m(26), m(32)}) {
        if (list.code == 0 && err.ends_with(closing)) {
            err.erase(err.size() - closing.size());
            break;
        }
    }
    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "records, recursive" : "records");
        std::vector<std::string> args = {"--console=cp932", "--list-format=tsv", "--drive", drive, dir_path};
        if (recursive)
            args.insert(args.begin() + 2, "--recursive");
        SessionOptions options;
        options.cwd = dir.path();
        options.env.push_back("TARVIX_UNDO_DIR=" + dir.file("undo-records"));
        const RunResult r = run_tarvix(args, "", options);
        const bool unreadable_below =
            recursive &&
            r.err.find(": the directory cannot be read; its records are missing\n") != std::string::npos;
        EXPECT_EQ(r.code, unreadable_below && list.code == 0 ? 3 : list.code) << r.err;
        if (!recursive) {
            EXPECT_EQ(r.err, err);
        }
        // A record for every line of the listing, those written before a
        // damaged part ended the run too.
        size_t lines = 0;
        for (size_t at = listed.find("\r?"); at != std::string::npos; at = listed.find("\r?", at + 1))
            ++lines;
        if (!recursive) {
            EXPECT_EQ(static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')), lines) << r.out;
        }
        for (size_t at = 0; at < r.out.size();) {
            const size_t end = r.out.find('\n', at);
            ASSERT_NE(end, std::string::npos) << r.out;
            const std::string record = r.out.substr(at, end - at);
            EXPECT_EQ(std::count(record.begin(), record.end(), '\t'), 10) << record;
            at = end + 1;
        }
        EXPECT_TRUE(read_file(path) == original) << "the image changed";
    }

    // The recovery once more with --to: it ends as the recovery in place
    // does, and whatever it brings out goes into DIR, never to the image.
    SCOPED_TRACE("copy-out");
    b.write_file(path);
    const std::string to = dir.file("to");
    std::filesystem::create_directory(to);
    SessionOptions options;
    options.cwd = dir.path();
    options.env.push_back("TARVIX_UNDO_DIR=" + dir.file("undo-copy-out"));
    const RunResult r =
        run_tarvix({"--console=cp932", "--to", to, "--drive", drive, runs[1].args[0]}, runs[1].keys, options);
    EXPECT_EQ(r.code, c.copy_out != -1 ? c.copy_out : c.recover.code) << r.err;
    EXPECT_TRUE(read_file(path) == original) << "the image changed";
    EXPECT_FALSE(std::filesystem::exists(dir.file("undo-copy-out")));
    // No file is left half written, under its temporary name or any other.
    for (const auto& e : std::filesystem::recursive_directory_iterator(to))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tarvix-")) << e.path();
    if (c.copy_out != -1) {
        EXPECT_TRUE(std::filesystem::is_empty(to));
    }
    // Beside DIR only the image and the other runs' undo directories.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "disk.img" || name == "to" || name.starts_with("undo-")) << name;
    }
}

std::vector<Case> cases() {
    std::vector<Case> v;
    const auto boot = [](int offset, int width, uint32_t value) {
        return [=](ImageBuilder& b) { b.set_boot_field(offset, width, value); };
    };
    // Several fields at once, each {offset, width, value}.
    struct Field {
        int offset, width;
        uint32_t value;
    };
    const auto boots = [](std::initializer_list<Field> fields) {
        return [all = std::vector<Field>(fields)](ImageBuilder& b) {
            for (const Field& f : all) b.set_boot_field(f.offset, f.width, f.value);
        };
    };
    const auto refuse = [&](const char* name, std::function<void(ImageBuilder&)> damage,
                            const std::string& why) {
        const Expect e{4, refused(why)};
        v.push_back({name, false, std::move(damage), "", 0, e, e, e});
    };

    // --- Boot sector fields: the volume is refused at mount -----------------
    refuse("BytesPerSector0", boot(0x0B, 2, 0),
           "bytes per sector (0) is not a power of two from 256 to 4096");
    refuse("BytesPerSector513", boot(0x0B, 2, 513),
           "bytes per sector (513) is not a power of two from 256 to 4096");
    refuse("BytesPerSector8192", boot(0x0B, 2, 8192),
           "bytes per sector (8192) is not a power of two from 256 to 4096");
    refuse("SectorsPerCluster0", boot(0x0D, 1, 0),
           "sectors per cluster (0) is not a power of two from 1 to 128");
    refuse("SectorsPerCluster3", boot(0x0D, 1, 3),
           "sectors per cluster (3) is not a power of two from 1 to 128");
    refuse("ClusterOf64KiB", boot(0x0D, 1, 128), "a cluster of 65536 bytes is larger than 32 KiB");
    refuse("NoReservedSectors", boot(0x0E, 2, 0), "the boot sector reserves no sectors");
    refuse("NoFatCopies", boot(0x10, 1, 0), "the number of FAT copies (0) is not from 1 to 16");
    refuse("FatCopies200", boot(0x10, 1, 200), "the number of FAT copies (200) is not from 1 to 16");
    refuse("FatOfNoSectors", boot(0x16, 2, 0), "the FAT has no sectors");
    refuse("NoRootEntries", boot(0x11, 2, 0), "the root directory has no entries");
    refuse("TotalSectors0", boots({{0x13, 2, 0}, {0x20, 4, 0}}),
           "the total sector count (0) leaves no data cluster");
    refuse("TotalSectorsBeforeTheData", boot(0x13, 2, 5),
           "the total sector count (5) leaves no data cluster");
    refuse("FatTooSmall", boot(0x16, 2, 1), "the FAT (1 sectors) is too small for 393 clusters");
    refuse(
        "TotalSectorsOfAFat32Volume", boots({{0x13, 2, 0}, {0x20, 4, 0xFFFFFFFF}}),
        "4294967286 clusters are more than a FAT16 volume can have (65524); the boot sector is no FAT32 one");
    refuse("RootBeyondSector65535", boots({{0x0E, 2, 0xFFFF}, {0x13, 2, 0}, {0x20, 4, 0xFFFF + 4 + 4 + 100}}),
           "the root directory starts at sector 65539, beyond sector 65535");
    refuse(
        "ExFatName", [](ImageBuilder& b) { std::copy_n("EXFAT   ", 8, b.bytes().begin() + 3); },
        "exFAT volumes are not supported");
    refuse("Fat32BootSector", boots({{0x16, 2, 0}, {0x11, 2, 0}, {0x24, 4, 600}}),
           "the FSInfo sector (18255) lies outside the 1 reserved sectors");
    refuse(
        "NoBootSector", [](ImageBuilder& b) { std::fill_n(b.bytes().begin(), 512, 0); },
        "no FAT volume found");
    refuse(
        "ShorterThanABootSector", [](ImageBuilder& b) { b.truncate(100); },
        "too short to hold a boot sector");

    const auto add = [&](const char* name, bool fat16, bool in_sub, std::function<void(ImageBuilder&)> damage,
                         Expect list, Expect recover, Expect manual, int partition = 0) {
        v.push_back({name, fat16, std::move(damage), in_sub ? "SUB" : "", partition, std::move(list),
                     std::move(recover), std::move(manual)});
    };
    // The ends of a run that went through: the listing with its counts, the
    // recovery of the file offered, the manual-mode file made.
    const auto listed = [](const std::string& dir, int count, int free) {
        return Expect{0, heading(dir) + m(26) + (free != 0 ? m(40) : ""), false, summary(count, free)};
    };
    const Expect root_listed = listed("A:\\", 1, 1);
    const Expect sub_listed = listed("A:\\SUB", 2, 2);
    const Expect recovered{0, m(24) + m(33) + m(22) + m(17), true};
    const Expect made{0, m(22), true};
    // GONE.TXT listed or rebuilt, then a link of SUB's chain that cannot be
    // followed (message 5).
    const Expect sub_broken_list{1, heading("A:\\SUB") + m(5)};
    const Expect sub_broken_recover{1, m(24) + m(33) + m(22) + m(5), true};
    // SUB's chain ends early: only GONE.TXT, in its first cluster, is met.
    const Expect sub_cut_short = listed("A:\\SUB", 1, 1);
    // FILE.TXT's first cluster is in use: listed without "!", never offered.
    const Expect root_in_use = listed("A:\\", 1, 0);
    const Expect root_in_use_recover{0, m(42)};
    const Expect disk_full{1, m(30)};

    add("TotalSectorsForOneCluster", false, false, boot(0x13, 2, 10), root_in_use, disk_full, disk_full);

    // --- Images cut short in each region --------------------------------------
    // The mount warns; what lies past the end cannot be read (messages 4 and
    // 9), and what is there is used.
    for (bool fat16 : {false, true}) {
        const ImageBuilder b = base(fat16);
        const uint32_t total = b.geometry().total_sectors;
        const auto cut = [](uint32_t sectors) {
            return [=](ImageBuilder& x) { x.truncate(sectors * 512u); };
        };
        const auto warned = [=](uint32_t sectors, Expect e) {
            e.err = shorter(sectors, total) + e.err;
            return e;
        };
        const uint32_t fat2 = 1 + b.sectors_per_fat(), root = b.first_root_sector(),
                       data = b.first_data_sector();
        // The sector read past the end is named before the program's message.
        const auto unread = [](uint32_t sector, const std::string& what, Expect e) {
            e.err = "tarvix: A: sector " + std::to_string(sector) + " (" + what +
                    "): past the end of the image\n" + e.err;
            return e;
        };
        // A 12-bit FAT is read whole before the first directory sector; with
        // a 16-bit one the root directory sector is read first.
        const Expect no_fat = fat16 ? unread(root, "root directory", Expect{3, m(9)})
                                    : unread(2, "FAT copy 1", Expect{2, m(4)});
        add("CutInsideTheFirstFat", fat16, false, cut(2), warned(2, no_fat), warned(2, no_fat),
            warned(2, no_fat));
        const Expect no_root = unread(root, "root directory", Expect{3, m(9)});
        add("CutInsideTheSecondFat", fat16, false, cut(fat2 + 1), warned(fat2 + 1, no_root),
            warned(fat2 + 1, no_root), warned(fat2 + 1, no_root));
        add("CutInsideTheRoot", fat16, false, cut(root + 1), warned(root + 1, root_listed),
            warned(root + 1, recovered), warned(root + 1, made));
        add("CutAtTheDataArea", fat16, false, cut(data), warned(data, root_listed), warned(data, recovered),
            warned(data, made));
        const uint32_t in_sub = data + (kSub - 2);
        const Expect no_sub = unread(in_sub, "cluster " + std::to_string(kSub), Expect{3, m(9)});
        add("CutInsideSub", fat16, true, cut(in_sub), warned(in_sub, no_sub), warned(in_sub, no_sub),
            warned(in_sub, made));
    }

    // --- FAT chains -------------------------------------------------------------
    for (bool fat16 : {false, true}) {
        // A chain that comes back to a cluster already read would be read
        // forever: it ends the run as a broken chain does.
        add(
            "SubChainLoopsOnItself", fat16, true, [](ImageBuilder& b) { b.set_fat(kSub, kSub); },
            sub_broken_list, sub_broken_recover, made);
        add(
            "SubChainLoopsOverTwo", fat16, true,
            [](ImageBuilder& b) {
                for (int i = 0; i < 15; ++i) b.add_file(kSub, numbered_name("F", i), "");
                b.set_fat(kSubNext, kSub);
            },
            sub_broken_list, sub_broken_recover, made);
        add(
            "SubChainLeavesTheVolume", fat16, true,
            [fat16](ImageBuilder& b) { b.set_fat(kSub, fat16 ? 0xFFF0 : 0xFF0); }, sub_broken_list,
            sub_broken_recover, made);
        // Cluster 30 is free and empty: its first entry ends the directory.
        // The mount says that a chain runs into it.
        const auto warned = [=](uint16_t cluster, Expect e) {
            e.err = linked_free(fat16, cluster) + e.err;
            return e;
        };
        add(
            "SubChainLinksToAFreeCluster", fat16, true, [](ImageBuilder& b) { b.set_fat(kSub, 30); },
            warned(30, sub_cut_short), warned(30, recovered), warned(30, made));
        add(
            "SubClusterMarkedFree", fat16, true, [](ImageBuilder& b) { b.set_fat(kSub, 0); }, sub_broken_list,
            sub_broken_recover, made);
        add(
            "SubChainLeadsToCluster1", fat16, true, [](ImageBuilder& b) { b.set_fat(kSub, 1); },
            sub_broken_list, sub_broken_recover, made);
        // A bad-cluster mark is at or above the chain's end values.
        add(
            "SubChainLeadsToABadCluster", fat16, true,
            [fat16](ImageBuilder& b) { b.set_fat(kSub, fat16 ? 0xFFF7 : 0xFF7); }, sub_cut_short, recovered,
            made);
        // Cluster 3 holds LIVE.TXT's text, which holds no entry.
        add(
            "SubChainCrossLinkedIntoALiveFile", fat16, true, [](ImageBuilder& b) { b.set_fat(kSub, 3); },
            sub_cut_short, recovered, made);
        add(
            "FirstClusterCrossLinkedWithALiveFile", fat16, false,
            [](ImageBuilder& b) {
                b.set_fat(3, 4);
                b.set_fat(4, b.end_mark());
            },
            root_in_use, root_in_use_recover, made);
        // LIVE.TXT's chain goes on into FILE.TXT's first cluster, which the
        // FAT marks free: it is in use all the same, so FILE.TXT is not
        // offered and the manual-mode file does not get it.
        add(
            "LiveChainEndsInTheDeletedFilesCluster", fat16, false, [](ImageBuilder& b) { b.set_fat(3, 4); },
            warned(4, root_in_use), warned(4, root_in_use_recover), warned(4, made));
        add(
            "EveryClusterInUse", fat16, false,
            [](ImageBuilder& b) {
                for (uint16_t c = 2; c <= b.max_cluster(); ++c) {
                    if (b.fat(c) == 0)
                        b.set_fat(c, b.end_mark());
                }
            },
            root_in_use, disk_full, disk_full);
        // A 16-bit FAT's entry 1 holds the flags of a clean shutdown and of
        // no disk errors; cleared, both say the volume needs a check.
        const auto flags_line = [=](Expect e) {
            if (fat16) {
                e.err =
                    "tarvix: disk.img: the volume's dirty bit is set (it was not cleanly unmounted) and it "
                    "is "
                    "marked as having met disk errors: check the volume with fsck.fat\n" +
                    e.err;
            }
            return e;
        };
        add(
            "FatHeadCleared", fat16, false,
            [](ImageBuilder& b) {
                b.set_fat(0, 0);
                b.set_fat(1, 0);
            },
            flags_line(root_listed), flags_line(recovered), flags_line(made));
    }

    // --- Directory entries ------------------------------------------------------
    for (bool fat16 : {false, true}) {
        const auto sub_at = [](uint32_t c) {
            return [=](ImageBuilder& b) { patch_entry(b, 0, kSubSlot, 26, 2, c); };
        };
        const Expect invalid_cluster{1, m(5)};
        // Cluster 0 names the root directory, as ".." does.
        add("SubAtCluster0", fat16, true, sub_at(0), listed("A:\\SUB", 1, 1), Expect{0, m(15)}, made);
        add("SubAtCluster1", fat16, true, sub_at(1), invalid_cluster, invalid_cluster, made);
        add("SubAtClusterFFF7", fat16, true, sub_at(0xFFF7), invalid_cluster, invalid_cluster, made);
        // 0xFFFF is the start-cluster search's "not found".
        add("SubAtClusterFFFF", fat16, true, sub_at(0xFFFF), Expect{255, m(14)}, Expect{255, m(14)}, made);
        add(
            "SubAtTheLastClusterPlus1", fat16, true,
            [](ImageBuilder& b) { patch_entry(b, 0, kSubSlot, 26, 2, b.max_cluster() + 1u); },
            invalid_cluster, invalid_cluster, made);
        v.push_back({"SubHoldsItself", fat16,
                     [](ImageBuilder& b) {
                         ImageBuilder::Entry e;
                         e.name11 = short_name("LOOP");
                         e.attr = 0x10;
                         e.first_cluster = kSub;
                         b.add_entry(kSub, e);
                     },
                     "SUB\\LOOP\\LOOP", 0, listed("A:\\SUB\\LOOP\\LOOP", 2, 2), recovered, made});
        add(
            "DeletedSizeFFFFFFFF", fat16, false,
            [](ImageBuilder& b) { patch_entry(b, 0, kFileSlot, 28, 4, 0xFFFFFFFF); }, root_listed, recovered,
            made);
        add(
            "LiveSizeFFFFFFFF", fat16, false,
            [](ImageBuilder& b) { patch_entry(b, 0, kLiveSlot, 28, 4, 0xFFFFFFFF); }, root_listed, recovered,
            made);
        add(
            "DeletedFirstClusterPastTheVolume", fat16, false,
            [](ImageBuilder& b) { patch_entry(b, 0, kFileSlot, 26, 2, 0xFFFF); }, root_in_use,
            root_in_use_recover, made);
        add(
            "DeletedFirstCluster1", fat16, false,
            [](ImageBuilder& b) { patch_entry(b, 0, kFileSlot, 26, 2, 1); }, root_in_use, root_in_use_recover,
            made);
    }
    // Long-name fragments are skipped; a deleted one with a first-cluster
    // word is skipped too. The listing ends with a line about the long name
    // it did not show.
    Expect long_listed = listed("A:\\SUB", 3, 3);
    long_listed.err += "tarvix: 1 deleted file has a long name; --long-names shows them\n";
    add(
        "DeletedLongNameFragments", false, true,
        [](ImageBuilder& b) {
            b.add_long_name(kSub, "A long lost name.txt", short_name("ALONGL~1.TXT"));
            b.delete_entry(kSub, b.add_file(kSub, "ALONGL~1.TXT", "x", {40}));
        },
        long_listed, recovered, made);
    add(
        "DeletedLongNameFragmentsAlone", false, true,
        [](ImageBuilder& b) {
            b.add_long_name(kSub, "Orphan fragment", short_name("ORPHAN.TXT"));
            for (int slot : {17, 18}) {
                std::string e = b.entry_bytes(kSub, slot);
                e[0] = '\xE5';
                e[26] = 40;
                b.set_entry_bytes(kSub, slot, e);
            }
        },
        sub_listed, recovered, made);
    // A deleted label is listed as <VOL>; with a free first cluster it is
    // offered and rebuilt like a file.
    add(
        "DeletedLabel", false, false, [](ImageBuilder& b) { patch_entry(b, 0, 0, 0, 1, 0xE5); },
        listed("A:\\", 2, 1), recovered, made);
    v.push_back({"DeletedLabelWithAFreeFirstCluster", false,
                 [](ImageBuilder& b) {
                     patch_entry(b, 0, 0, 0, 1, 0xE5);
                     patch_entry(b, 0, 0, 26, 2, 40);
                 },
                 "", 0, listed("A:\\", 2, 2), recovered, made, "CATALOGU.E"});
    add(
        "RootFullWithoutADeletedEntry", false, false,
        [](ImageBuilder& b) {
            for (int i = 0;; ++i) {
                try {
                    b.add_file(0, numbered_name("X", i), "");
                } catch (const std::invalid_argument&) {
                    break;
                }
            }
            patch_entry(b, 0, kFileSlot, 0, 1, 'F');
            patch_entry(b, 0, kFileSlot, 26, 2, 0);
        },
        // No slot for the manual file: message 37, and manual mode's failure.
        Expect{0, heading("A:\\") + m(32)}, Expect{0, m(32)}, Expect{5, m(37)});

    // --- Partition tables -------------------------------------------------------
    // The base FAT12 volume without SUB is primary partition 1, at sector 8;
    // sectors 1 to 7 are free for extended boot records.
    add(
        "PartitionRunsPastTheEnd", false, false,
        [](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 0, 0x01, 8, 0x7FFFFFFF); }, root_listed, recovered,
        made, 1);
    const auto refused_partition = [](int n, const std::string& why) {
        return Expect{4, std::string("tarvix: disk.img@") + std::to_string(n) + ": " + why + "\n"};
    };
    const Expect no_table = refused_partition(2, "no partition table, so partition 2 does not exist");
    add(
        "PartitionStartsPastTheEnd", false, false,
        [](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 1, 0x01, 0x100000, 400); }, no_table, no_table,
        no_table, 2);
    const Expect no_volume = refused_partition(2, "partition 2 (type 0x01) holds no FAT volume");
    add(
        "PartitionHoldsNoVolume", false, false,
        [](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 1, 0x01, 1, 7); }, no_volume, no_volume, no_volume,
        2);
    // An entry with a type but no sectors is an empty slot, as Linux reads it:
    // the table around it still holds.
    add(
        "PartitionEntryWithATypeAndNoSectors", false, false,
        [](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 2, 0x83, 0x1000, 0); }, root_listed, recovered,
        made, 1);
    const Expect no_third = refused_partition(3, "partition 3 does not exist");
    add(
        "PartitionNumber3IsEmpty", false, false, [](ImageBuilder&) {}, no_third, no_third, no_third, 3);
    const Expect extended = refused_partition(2, "partition 2 is an extended partition, not a volume");
    add(
        "ExtendedChosenAsAVolume", false, false,
        [](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 1, 0x05, 1, 7); }, extended, extended, extended, 2);
    // Extended partition at sector 1: its first record (sector 1) holds the
    // volume as logical drive 5 and links to a second record (sector 2) that
    // holds it again as drive 6 and links to itself.
    const auto looping = [](ImageBuilder& b) {
        put_mbr_entry(b.bytes(), 0, 1, 0x05, 1, 7 + 400);
        put_mbr_entry(b.bytes(), 1, 0, 0x01, 7, 400);
        put_mbr_entry(b.bytes(), 1, 1, 0x05, 1, 1);
        put_mbr_entry(b.bytes(), 2, 0, 0x01, 6, 400);
        put_mbr_entry(b.bytes(), 2, 1, 0x05, 1, 1);
    };
    add("ExtendedRecordLoopingOnItself", false, false, looping, root_listed, recovered, made, 6);
    const Expect no_seventh = refused_partition(7, "partition 7 does not exist");
    add("ExtendedLoopHasNoThirdDrive", false, false, looping, no_seventh, no_seventh, no_seventh, 7);
    add(
        "ExtendedLinksPastTheEnd", false, false,
        [](ImageBuilder& b) {
            put_mbr_entry(b.bytes(), 0, 1, 0x05, 1, 0x100000);
            put_mbr_entry(b.bytes(), 1, 0, 0x01, 7, 400);
            put_mbr_entry(b.bytes(), 1, 1, 0x05, 0x80000, 10);
        },
        root_listed, recovered, made, 5);
    const Expect outside = refused_partition(5, "partition 5 lies outside the image");
    add(
        "LogicalDriveBeyondTheImage", false, false,
        [](ImageBuilder& b) {
            put_mbr_entry(b.bytes(), 0, 1, 0x05, 1, 0x1000);
            put_mbr_entry(b.bytes(), 1, 0, 0x01, 0x800, 400);
        },
        outside, outside, outside, 5);
    // A partition shorter than its volume ends it as a short image does; one
    // that ends before the data area is refused.
    {
        const ImageBuilder p = partitioned();
        const uint32_t total = p.geometry().total_sectors, data = p.first_data_sector();
        const auto ends_at = [](uint32_t sectors) {
            return [=](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 0, 0x01, 8, sectors); };
        };
        const auto warned = [=](uint32_t sectors, Expect e) {
            e.err = "tarvix: disk.img@1: partition 1 is shorter than its volume (" + std::to_string(sectors) +
                    " of " + std::to_string(total) +
                    " sectors); Tarvix reads and writes none of the sectors past its end\n" + e.err;
            return e;
        };
        add("PartitionShorterThanItsVolume", false, false, ends_at(total - 100),
            warned(total - 100, root_listed), warned(total - 100, recovered), warned(total - 100, made), 1);
        // A partition that runs past the end of a short image: the image's
        // end is the one the volume meets, and the one the mount names.
        const auto image_short = [=](Expect e) {
            e.err = "tarvix: disk.img@1: image is shorter than its volume (200 of " + std::to_string(total) +
                    " sectors)\n" + e.err;
            return e;
        };
        add(
            "PartitionPastTheEndOfAShortImage", false, false,
            [](ImageBuilder& b) {
                put_mbr_entry(b.bytes(), 0, 0, 0x01, 8, 0x7FFFFFFF);
                b.truncate((8 + 200) * 512);
            },
            image_short(root_listed), image_short(recovered), image_short(made), 1);
        // Partition 2 starts inside partition 1: the mount says that writes
        // to partition 1 may change it.
        const auto overlapped = [](Expect e) {
            e.err =
                "tarvix: disk.img@1: partition 1 overlaps partition 2 in the partition table; a write to the "
                "sectors they share changes both\n" +
                e.err;
            return e;
        };
        add(
            "PartitionsOverlap", false, false,
            [](ImageBuilder& b) { put_mbr_entry(b.bytes(), 0, 1, 0x01, 300, 108); }, overlapped(root_listed),
            overlapped(recovered), overlapped(made), 1);
        add("PartitionEndsAtTheDataArea", false, false, ends_at(data), warned(data, root_listed),
            warned(data, recovered), warned(data, made), 1);
        const Expect no_room = refused_partition(
            1, "partition 1: its boot sector, FATs and root directory (" + std::to_string(data * 512) +
                   " bytes) do not fit in the partition (" + std::to_string((data - 1) * 512) + " bytes)");
        add("PartitionEndsInsideTheRoot", false, false, ends_at(data - 1), no_room, no_room, no_room, 1);
    }
    // Cut before FILE.TXT's clusters: in place only its FAT entries and its
    // directory entry are written; copied out, its clusters cannot be read.
    for (Case& k : v) {
        if (std::string(k.name) == "CutInsideTheRoot" || std::string(k.name) == "CutAtTheDataArea" ||
            std::string(k.name) == "PartitionEndsAtTheDataArea")
            k.copy_out = 3;
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedCatalogue, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.fat16 ? "Fat16" : "Fat12") + p.param.name;
                         });

}  // namespace
}  // namespace tarvix::test
