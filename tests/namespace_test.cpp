// The DOS look-ups answered by the host namespace: the drive table, canonical
// paths, the searches by path and by FCB with DOS's matching rules, the free
// space, and the directory checks built on them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/dir_entry.h"
#include "console/messages.h"
#include "console/print.h"
#include "disk/volume.h"
#include "dos/dos_services.h"
#include "drives/drives.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "names/short_name.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix {
namespace {

using test::ImageBuilder;
using test::InProcess;
using test::short_name;

const std::string kHyo = "\x95\x5C";  // 表, whose trail byte is the backslash code

// The slot of the entry called name11 in directory dir of the builder.
int slot_of(const ImageBuilder& b, uint16_t dir, const std::string& name11) {
    for (int i = 0;; ++i) {
        const std::string e = b.entry_bytes(dir, i);
        if (e[0] == 0)
            return -1;
        if (e.compare(0, 11, name11) == 0)
            return i;
    }
}

// A volume with an entry of every kind the matching rules tell apart.
struct DiskD {
    ImageBuilder b;
    uint16_t work = 0, sub = 0, secret = 0;

    DiskD() {
        b.add_long_name(0, "Long name.txt", short_name("LONGNA~1.TXT"));
        b.add_file(0, "LONGNA~1.TXT", "long");
        b.add_volume_label("TARVIXDISK ");
        b.add_file(0, "README.TXT", "hello", {}, test::dos_date(1994, 5, 17), test::dos_time(10, 30, 4));
        ImageBuilder::Entry hidden;
        hidden.name11 = short_name("HIDDEN.SYS");
        hidden.attr = kAttrHidden | kAttrSystem;
        b.add_entry(0, hidden);
        work = b.add_dir(0, "WORK");
        sub = b.add_dir(work, "SUB");
        b.add_file(sub, "F.TXT", "f");
        b.delete_entry(0, b.add_file(0, "GONE.TXT", "bye"));
        b.add_file(0, "\xE5\x40X.TXT", "e5");  // stored with the 0x05 stand-in
        b.add_file(0, kHyo + ".TXT", "hyo");
        secret = b.add_dir(0, "SECRET");
        std::string e = b.entry_bytes(0, slot_of(b, 0, short_name("SECRET")));
        e[kDirAttr] = static_cast<char>(kAttrDirectory | kAttrHidden);
        b.set_entry_bytes(0, slot_of(b, 0, short_name("SECRET")), e);
        b.add_file(secret, "IN.TXT", "in");
    }
};

std::string cwd_of(char letter) {
    char buffer[65];
    if (dos_current_dir(letter, buffer) != 0)
        return "(rejected)";
    return buffer;
}

// Find first by path; the packed name, or "" when nothing matched.
std::string found_name(const std::string& path, uint16_t mask, uint8_t* buffer = nullptr) {
    uint8_t local[kFindBufferSize];
    uint8_t* find = buffer != nullptr ? buffer : local;
    std::memset(find, 0xAA, kFindBufferSize);
    const std::optional<FindBuffer> found = dos_find_first(path.c_str(), mask);
    if (!found)
        return "";
    std::memcpy(find, found->data(), kFindBufferSize);
    return reinterpret_cast<const char*>(find + 30);
}

// FCB find first into dta: 0 when a match was found, -1 otherwise.
int fcb_find_first(const uint8_t* fcb, uint8_t* dta) {
    const std::optional<FcbFindResult> found = dos_fcb_find_first(fcb);
    if (!found)
        return -1;
    std::memcpy(dta, found->data(), found->size());
    return 0;
}

class Namespace : public ::testing::Test {
  protected:
    void SetUp() override {
        ip.mount('B', ImageBuilder().shared_bytes());
        d_bytes = disk.b.shared_bytes();
        ip.mount('D', d_bytes);
    }
    void cd(const std::string& path) {
        std::string error;
        ASSERT_TRUE(host::set_current_dir_option(path, &error)) << error;
    }

    InProcess ip;
    DiskD disk;
    std::shared_ptr<std::vector<uint8_t>> d_bytes;
};

TEST_F(Namespace, CurrentDirectoriesAreKeptPerDrive) {
    // The lowest mounted drive is current, every drive at its root.
    EXPECT_EQ(dos_current_drive(), 'B');
    EXPECT_EQ(cwd_of(0), "\\");
    EXPECT_EQ(cwd_of('d'), "\\");
    ASSERT_EQ(dos_drive_cwd(4), "D:\\");

    cd("D:\\work\\sub");
    EXPECT_EQ(dos_current_drive(), 'D');
    EXPECT_EQ(cwd_of(0), "\\WORK\\SUB");
    EXPECT_EQ(cwd_of('D'), "\\WORK\\SUB");
    EXPECT_EQ(cwd_of('b'), "\\");
    EXPECT_EQ(dos_drive_cwd(4), "D:\\WORK\\SUB");
    EXPECT_EQ(dos_drive_cwd(2), "B:\\");
    EXPECT_EQ(dos_drive_cwd(1), std::nullopt);
    EXPECT_EQ(cwd_of('A'), "(rejected)");
    EXPECT_EQ(cwd_of('['), "(rejected)");

    // A drive letter in the path changes that drive's directory only; the
    // path must name an existing directory.
    EXPECT_EQ(dos_change_dir("D:.."), 0);
    EXPECT_EQ(cwd_of('D'), "\\WORK");
    EXPECT_EQ(dos_change_dir("SUB"), 0);
    EXPECT_EQ(cwd_of('D'), "\\WORK\\SUB");
    EXPECT_EQ(dos_change_dir("D:\\SECRET"), 0);  // hidden directories count
    EXPECT_EQ(dos_change_dir("D:\\README.TXT"), -1);
    EXPECT_EQ(dos_change_dir("D:\\NOPE"), -1);
    EXPECT_EQ(dos_change_dir("A:\\"), -1);
    EXPECT_EQ(cwd_of('D'), "\\SECRET");
    EXPECT_EQ(dos_change_dir("B:\\"), 0);
    EXPECT_EQ(dos_current_drive(), 'D');
}

TEST_F(Namespace, DriveOptionsAreRefusedWithTheirReasons) {
    struct Case {
        std::string cd, subst;  // one of them
        std::string error;
    };
    const std::vector<Case> cases = {
        {"D:\\NOPE", "", "--cd D:\\NOPE: no such directory"},
        {"D:\\README.TXT", "", "--cd D:\\README.TXT: not a directory"},
        {"A:\\", "", "--cd A:\\: drive A is not mounted"},
        {"", "D:\\NOPE", "--subst S=D:\\NOPE: no such directory"},
        {"", "A:\\WORK", "--subst S=A:\\WORK: drive A is not mounted"},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool ok = c.cd.empty() ? host::add_subst_option('S', c.subst, &error)
                                     : host::set_current_dir_option(c.cd, &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_FALSE(host::add_subst_option('B', "D:\\WORK", &error));
    EXPECT_EQ(error, "--subst B=D:\\WORK: drive B is already in use");
    EXPECT_EQ(dos_current_drive(), 'B');
}

TEST_F(Namespace, CanonicalPathsAreAbsoluteUpperCaseAndResolveSubstitutes) {
    cd("D:\\WORK\\SUB");
    std::string error;
    ASSERT_TRUE(host::add_subst_option('S', "d:\\work", &error)) << error;
    struct Case {
        std::string source, canonical;  // canonical empty: left untouched
    };
    const std::vector<Case> cases = {
        {"FOO", "D:\\WORK\\SUB\\FOO"},
        {"D:", "D:\\WORK\\SUB"},
        {"D:..\\.", "D:\\WORK"},
        {"b:x\\..\\y", "B:\\Y"},
        {"\\a" + kHyo + "b", "D:\\A" + kHyo + "B"},
        {"S:\\sub\\f.txt", "D:\\WORK\\SUB\\F.TXT"},
        {"S:", "D:\\WORK"},
        {"A:\\X", ""},
        {"D:\\..", ""},
    };
    for (const Case& c : cases) {
        char destination[128] = {};
        dos_canonical_path(c.source.c_str(), destination);
        EXPECT_EQ(std::string(destination), c.canonical) << c.source;
    }
    // The substitute keeps a current directory of its own.
    EXPECT_EQ(dos_change_dir("S:SUB"), 0);
    EXPECT_EQ(cwd_of('S'), "\\SUB");
    char destination[128] = {};
    dos_canonical_path("S:F.TXT", destination);
    EXPECT_STREQ(destination, "D:\\WORK\\SUB\\F.TXT");
    EXPECT_EQ(found_name("S:F.TXT", 0), "F.TXT");
    EXPECT_EQ(cwd_of('D'), "\\WORK\\SUB");
}

TEST_F(Namespace, FindFirstFillsTheFindBuffer) {
    uint8_t find[kFindBufferSize];
    ASSERT_EQ(found_name("D:\\readme.txt", 0, find), "README.TXT");
    const std::string entry = disk.b.entry_bytes(0, slot_of(disk.b, 0, short_name("README.TXT")));
    const auto* raw = reinterpret_cast<const uint8_t*>(entry.data());
    EXPECT_EQ(find[21], kAttrArchive);
    EXPECT_EQ(load_le16(find + 22), test::dos_time(10, 30, 4));
    EXPECT_EQ(load_le16(find + 24), test::dos_date(1994, 5, 17));
    EXPECT_EQ(load_le32(find + 26), 5u);
    EXPECT_EQ(load_le16(find + 22), load_le16(raw + kDirTime));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(find + 30), 13), std::string("README.TXT\0\0\0", 13));
    EXPECT_EQ(found_name("D:\\WORK", 0x10, find), "WORK");
    EXPECT_EQ(find[21], kAttrDirectory);
}

TEST_F(Namespace, FindFirstMatchesAsDosDoes) {
    struct Case {
        std::string path;
        uint16_t mask;
        std::string found;  // empty: no match
    };
    const std::vector<Case> cases = {
        {"D:\\README.TXT", 0, "README.TXT"},
        {"D:\\R?ADME.*", 0, "README.TXT"},
        {"D:\\READ*.T?T", 0, "README.TXT"},
        {"D:\\READ*", 0, ""},  // no extension in the pattern: only names without one
        {"D:\\README.TXT.", 0, ""},
        // Attribute masks: normal entries always match, the others only when
        // asked for; labels only with the volume bit, and alone with 0x08.
        {"D:\\HIDDEN.SYS", 0, ""},
        {"D:\\HIDDEN.SYS", kAttrHidden, ""},
        {"D:\\HIDDEN.SYS", kAttrHidden | kAttrSystem, "HIDDEN.SYS"},
        {"D:\\WORK", 0, ""},
        {"D:\\WORK", 0x12, "WORK"},
        {"D:\\TARVIXDI.SK", 0x16, ""},
        {"D:\\TARVIXDI.SK", 0x3F, "TARVIXDI.SK"},
        {"D:\\*.*", 0x08, "TARVIXDI.SK"},
        // Long-name entries come first in the root and never match.
        {"D:\\*.*", 0x3F, "LONGNA~1.TXT"},
        {"D:\\GONE.TXT", 0x3F, ""},
        {"D:\\?ONE.TXT", 0x3F, ""},
        // A first byte 0xE5 of a name is stored as 0x05 and given back.
        {"D:\\\xE5\x40X.TXT", 0, "\xE5\x40X.TXT"},
        {"D:\\" + kHyo + ".TXT", 0, kHyo + ".TXT"},
        {"D:\\WORK\\SUB\\F.TXT", 0, "F.TXT"},
        {"D:/work/sub/f.txt", 0, "F.TXT"},
        {"D:\\WORK\\SUB\\..\\SUB\\F.TXT", 0, "F.TXT"},
        {"D:\\WORK\\SUB\\*.*", 0x10, "."},
        {"D:\\SECRET\\IN.TXT", 0, "IN.TXT"},
        {"D:\\W*\\SUB\\F.TXT", 0, ""},
        {"D:\\README.TXT\\F.TXT", 0, ""},
        {"D:\\NOPE\\F.TXT", 0, ""},
        {"D:\\", 0x3F, ""},
        {"A:\\README.TXT", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(found_name(c.path, c.mask), c.found) << c.path << " " << c.mask;
    cd("D:\\WORK\\SUB");
    EXPECT_EQ(found_name("F.TXT", 0), "F.TXT");
    EXPECT_EQ(found_name("..\\SUB", 0x10), "SUB");
}

TEST_F(Namespace, LookUpsSeeEverySectorTheProgramWrote) {
    EXPECT_EQ(found_name("D:\\NEW.TXT", 0), "");
    FreeSpace space = dos_free_space(4);
    const uint32_t free_before = space.bytes;

    // A new root entry and its cluster taken in the FAT, written through the
    // sector layer as the program writes them.
    const uint32_t root = disk.b.first_root_sector();
    const int slot = slot_of(disk.b, 0, short_name("SECRET")) + 1;
    std::vector<uint8_t> sector(1024);
    ASSERT_TRUE(host::sector_read(3, root + slot / 16, 1, sector.data()));
    const std::string name = short_name("NEW.TXT");
    std::memcpy(sector.data() + (slot % 16) * 32, name.data(), 11);
    sector[(slot % 16) * 32 + kDirAttr] = kAttrArchive;
    ASSERT_TRUE(host::sector_write(3, root + slot / 16, 1, sector.data()));
    const uint16_t cluster = disk.b.max_cluster();
    ASSERT_EQ(disk.b.fat(cluster), 0);
    const uint32_t fat_sector = 1 + (cluster + cluster / 2) / 512;
    ASSERT_TRUE(host::sector_read(3, fat_sector, 2, sector.data()));
    const size_t at = (cluster + cluster / 2) % 512;
    if ((cluster & 1) != 0) {
        sector[at] = static_cast<uint8_t>(sector[at] | 0xF0);
        sector[at + 1] = 0xFF;
    } else {
        sector[at] = 0xFF;
        sector[at + 1] = static_cast<uint8_t>(sector[at + 1] | 0x0F);
    }
    ASSERT_TRUE(host::sector_write(3, fat_sector, 2, sector.data()));

    EXPECT_EQ(found_name("D:\\NEW.TXT", 0), "NEW.TXT");
    space = dos_free_space(4);
    EXPECT_EQ(space.bytes, free_before - 512);
}

// The free-space count reads the FAT's entries in one transfer; when that
// transfer fails there is no count, and the program sees no free space.
TEST(NamespaceFreeSpace, TheFatIsReadInOneTransferThatMustSucceed) {
    InProcess ip;
    ImageBuilder b;
    b.add_file(0, "A.TXT", std::string(3 * 512, 'a'));
    test::MemoryStore* store = ip.mount('A', b.shared_bytes());
    const int reads = store->reads;
    FreeSpace space = dos_free_space(1);
    EXPECT_EQ(store->reads, reads + 1);
    EXPECT_EQ(space.bytes, (uint32_t{b.max_cluster()} - 1 - 3) * 512);
    store->fail_read_number = store->reads + 1;
    space = dos_free_space(1);
    EXPECT_EQ(space.bytes, 0u);
}

// The same pass finds the free clusters that an entry in use points at, each
// once, wherever the link lies: to the next cluster or further, across the
// count's blocks of entries, from the last entry or to the last cluster.
// Valid fragmented chains, end and bad marks, reserved values and clusters
// past the volume are no such links. They are not free space.
TEST(NamespaceFreeSpace, FreeClustersThatAChainRunsIntoAreFoundInTheSamePass) {
    for (const bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
        InProcess ip;
        test::Geometry g;
        if (fat16) {
            g.kind = test::Geometry::Kind::Fat16;
            g.total_sectors = 1 + 2 * 17 + 14 + 4200;
            g.media = 0xF8;
        }
        test::ImageBuilder b(g);
        b.add_file(0, "FRAG.TXT", std::string(3 * 512, 'f'), {100, 101, 500});
        const uint16_t max = b.max_cluster();
        b.set_fat(10, 11);
        b.set_fat(20, 300);
        b.set_fat(70, 300);
        b.set_fat(257, 258);
        b.set_fat(max, 40);
        b.set_fat(60, static_cast<uint16_t>(max - 1));
        b.set_fat(120, fat16 ? 0xFFF7 : 0xFF7);
        b.set_fat(121, 1);
        b.set_fat(122, static_cast<uint16_t>(max + 1));
        const uint32_t zero_entries = b.free_clusters();
        ip.mount('A', b.shared_bytes());
        FreeSpace space = dos_free_space(1);
        EXPECT_EQ(space.linked_free, (std::vector<Cluster>{11, 40, 258, 300, static_cast<Cluster>(max - 1)}));
        EXPECT_EQ(space.bytes, (zero_entries - 5) * 512);
    }
}

// The same on a 32-bit FAT, which is taken in parts as it is read and looked
// at in blocks of 64 entries: links inside a block and across one, from the
// last entry of a part to the first of the next, back to an earlier part,
// from the last entry of the FAT, to the last cluster; the four top bits of
// an entry are no part of its value. The run's first count is the one the
// mount made as it compared the copies (128 KiB of entries a read), without
// a read of its own; a later one, or one after a write, reads the FAT again, a
// megabyte at a time.
TEST(NamespaceFreeSpace, Fat32FreeClustersThatAChainRunsIntoAreFoundAcrossItsReads) {
    TARVIX_NEED_TOOLS("mkfs.fat");
    test::TempDir dir;
    const std::string img = dir.file("card.img");
    test::must("truncate -s 160M " + img + " && mkfs.fat -F 32 -s 1 --invariant " + img + " >/dev/null");
    const std::string whole = test::read_file(img);
    const auto field = [&](size_t at, int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v |= uint32_t{static_cast<uint8_t>(whole[at + i])} << (8 * i);
        return v;
    };
    const uint32_t reserved = field(0x0E, 2);
    const uint32_t spf = field(0x24, 4);
    const uint32_t max = (field(0x20, 4) - reserved - 2 * spf) + 1;
    ASSERT_GT(max, 262150u);
    // The reserved sectors, both FATs and the root's cluster: all the count
    // reads.
    auto bytes =
        std::make_shared<std::vector<uint8_t>>(whole.begin(), whole.begin() + (reserved + 2 * spf + 1) * 512);
    const auto set = [&](uint32_t cluster, uint32_t value) {
        for (uint32_t copy = 0; copy < 2; ++copy)
            store_le32(bytes->data() + (reserved + copy * spf) * 512 + 4 * size_t{cluster}, value);
    };
    constexpr uint32_t kEnd = 0x0FFFFFFF;
    set(10, 11);
    set(63, 64);
    set(200, 300);
    set(201, 300);
    set(262143, 262144);
    set(262150, 40);
    set(max, 50);
    set(70, max - 1);
    set(1000, 1001);
    set(1001, 1002);
    set(1002, kEnd);
    set(1100, 0x0FFFFFF7);
    set(1101, 1);
    set(1102, max + 1);
    set(1200, 0xF0000000);
    set(1201, 0x10000000 | 1202);
    for (uint32_t c = 2048; c < 2112; ++c) set(c, c + 1 < 2112 ? c + 1 : kEnd);
    uint32_t zero_entries = 0;
    for (uint32_t c = 2; c <= max; ++c)
        zero_entries += (load_le32(bytes->data() + reserved * 512 + 4 * size_t{c}) & 0x0FFFFFFF) == 0 ? 1 : 0;
    InProcess ip;
    test::MemoryStore* store = ip.mount('A', bytes);
    for (const bool mount_count : {true, false}) {
        SCOPED_TRACE(mount_count ? "the mount's count" : "the count's own reads");
        const int reads = store->reads;
        const FreeSpace space = dos_free_space(1);
        EXPECT_EQ(store->reads - reads, mount_count ? 0 : 2);
        EXPECT_EQ(space.linked_free, (std::vector<Cluster>{11, 40, 50, 64, 300, 1202, 262144, max - 1}));
        EXPECT_EQ(space.bytes, (zero_entries - 8) * 512);
    }
    // Mounted again, and a free cluster taken before the first count: the
    // mount's count is the disk's no longer, and the count reads the FAT.
    test::MemoryStore* again = ip.mount('B', std::make_shared<std::vector<uint8_t>>(*bytes));
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(host::sector_read(1, reserved, 1, sector.data()));
    store_le32(sector.data() + 4 * 5, kEnd);
    ASSERT_TRUE(host::sector_write(1, reserved, 1, sector.data()));
    const int reads = again->reads;
    const FreeSpace space = dos_free_space(2);
    EXPECT_EQ(again->reads - reads, 2);
    EXPECT_EQ(space.bytes, (zero_entries - 8 - 1) * 512);
}

TEST(NamespaceWalk, DamagedDirectoryChainsEndTheWalk) {
    ImageBuilder b;
    // LOOP: cluster 11 leads back to 10, and neither holds a never-used
    // entry, so only the loop can end the walk.
    const uint16_t loop = b.add_dir(0, "LOOP", {10, 11});
    b.add_file(loop, "IN.TXT", "in");
    std::string first = b.read_cluster(10);
    std::fill(first.begin() + 96, first.end(), '\xE5');
    b.write_cluster(10, first);
    b.write_cluster(11, std::string(512, '\xE5'));
    b.set_fat(11, 10);
    // OUT: its chain leaves the volume after its first cluster.
    b.add_dir(0, "OUT", {20});
    first = b.read_cluster(20);
    std::fill(first.begin() + 64, first.end(), '\xE5');
    b.write_cluster(20, first);
    b.set_fat(20, static_cast<uint16_t>(b.max_cluster() + 1));
    // BAD: an entry whose first cluster lies past the last cluster.
    ImageBuilder::Entry bad;
    bad.name11 = short_name("BAD");
    bad.attr = kAttrDirectory;
    bad.first_cluster = 0xFF0;
    b.add_entry(0, bad);
    // FAR: a directory in a cluster that the cut image no longer holds.
    b.add_dir(0, "FAR", {2800});
    b.truncate(2000 * 512);

    InProcess ip;
    ip.mount('A', b.shared_bytes());
    EXPECT_EQ(found_name("A:\\LOOP\\IN.TXT", 0), "IN.TXT");
    EXPECT_EQ(found_name("A:\\LOOP\\X.TXT", 0), "");
    EXPECT_EQ(found_name("A:\\OUT\\X.TXT", 0), "");
    EXPECT_EQ(found_name("A:\\BAD\\X.TXT", 0), "");
    EXPECT_EQ(found_name("A:\\FAR\\X.TXT", 0), "");
    EXPECT_EQ(found_name("A:\\FAR", 0x10), "FAR");
    EXPECT_EQ(dos_change_dir("A:\\FAR"), 0);
    EXPECT_EQ(found_name("A:X.TXT", 0), "");
}

TEST(ParseFcbName, FillsDriveNameAndExtension) {
    InProcess ip;
    ip.mount('B', ImageBuilder().shared_bytes());
    struct Case {
        std::string text;
        uint8_t drive;
        std::string name11;
        unsigned result;
    };
    const std::string nichi = "\x93\xFA";
    const std::vector<Case> cases = {
        {"FOO.TXT", 0, "FOO     TXT", 0},
        {"b:foo", 2, "FOO        ", 0},
        {"*.*", 0, "???????????", 1},
        {"F*X.T?", 0, "F???????T? ", 1},
        {"", 0, "           ", 0},
        {"abcdefghij.txtx", 0, "ABCDEFGHTXT", 0},
        {"A+B", 0, "A          ", 0},
        {kHyo + kHyo + kHyo + kHyo + kHyo, 0, kHyo + kHyo + kHyo + kHyo + "   ", 0},
        {"a" + nichi + nichi + nichi + nichi + ".b", 0, "A" + nichi + nichi + nichi + " B  ", 0},
        {"x\x82\x61.\x82\x61", 0, "X\x82\x61     \x82\x61 ", 0},
        {"X:FOO", 0, "FOO        ", 0xFF},
    };
    for (const Case& c : cases) {
        uint8_t fcb[kExtFcbSize];
        init_ext_fcb(fcb);
        EXPECT_EQ(fcb[0], 0xFF);
        EXPECT_EQ(fcb[6], 0x12);
        EXPECT_EQ(dos_parse_fcb_name(fcb + 7, c.text.c_str()), c.result) << c.text;
        if (c.result != 0xFF) {
            EXPECT_EQ(fcb[7], c.drive) << c.text;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fcb + 8), 11), c.name11) << c.text;
        EXPECT_EQ(fcb[19], 0) << c.text;
    }
}

TEST_F(Namespace, FcbSearchLooksInTheCurrentDirectoryOfItsDrive) {
    cd("D:\\WORK\\SUB");
    uint8_t fcb[kExtFcbSize];
    init_ext_fcb(fcb);
    ASSERT_EQ(dos_parse_fcb_name(fcb + 7, "f.txt"), 0u);
    uint8_t dta[40];
    std::memset(dta, 0xAA, sizeof dta);
    ASSERT_EQ(fcb_find_first(fcb, dta), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dta), 8), std::string("\xFF\0\0\0\0\0\x12\x04", 8));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dta + 8), 32),
              disk.b.entry_bytes(disk.sub, slot_of(disk.b, disk.sub, short_name("F.TXT"))));

    // The drive byte names the drive; its current directory is searched.
    fcb[7] = 2;
    EXPECT_EQ(fcb_find_first(fcb, dta), -1);
    fcb[7] = 1;
    EXPECT_EQ(fcb_find_first(fcb, dta), -1);
    // Attribute 0x12 finds hidden directories but no system file.
    ASSERT_EQ(dos_change_dir("D:\\"), 0);
    init_ext_fcb(fcb);
    dos_parse_fcb_name(fcb + 7, "SECRET");
    fcb[7] = 4;
    ASSERT_EQ(fcb_find_first(fcb, dta), 0);
    EXPECT_EQ(load_le16(dta + 34), disk.secret);
    dos_parse_fcb_name(fcb + 7, "HIDDEN.SYS");
    EXPECT_EQ(fcb_find_first(fcb, dta), -1);
}

TEST(FreeSpace, CountsFreeClustersTimesClusterBytes) {
    test::Geometry fat16;
    fat16.total_sectors = 40000;
    fat16.sectors_per_cluster = 2;
    fat16.root_entries = 512;
    ImageBuilder a;
    a.add_file(0, "ODD.DAT", std::string(1500, 'o'), {3, 5, 7});
    a.add_file(0, "EVEN.DAT", std::string(600, 'e'), {4, 2846});
    ImageBuilder c(fat16);
    ASSERT_TRUE(c.fat16());
    c.add_file(0, "BIG.DAT", std::string(5000, 'b'));
    InProcess ip;
    ip.mount('A', a.shared_bytes());
    ip.mount('C', c.shared_bytes());
    std::string error;
    ASSERT_TRUE(host::add_subst_option('S', "C:\\", &error)) << error;

    FreeSpace space = dos_free_space(1);
    EXPECT_EQ(space.bytes, a.free_clusters() * 512);
    EXPECT_EQ(a.free_clusters(), a.max_cluster() - 1u - 5u);
    space = dos_free_space(0);  // the default drive, A:
    EXPECT_EQ(space.bytes, a.free_clusters() * 512);
    space = dos_free_space(3);
    EXPECT_EQ(space.bytes, c.free_clusters() * 1024);
    space = dos_free_space(19);  // S:, a substitute for C:
    EXPECT_EQ(space.bytes, c.free_clusters() * 1024);
    space = dos_free_space(2);
    EXPECT_EQ(space.bytes, 0u);
}

TEST(DirectoryChecks, FindEachDirectoryAndLeaveTheCurrentDirectoriesAsTheyWere) {
    DiskD disk;
    InProcess ip;
    ip.mount('A', ImageBuilder().shared_bytes());
    ip.mount('D', disk.b.shared_bytes());
    std::string error;
    ASSERT_TRUE(host::set_current_dir_option("D:\\WORK", &error)) << error;
    ASSERT_TRUE(host::add_subst_option('S', "D:\\WORK", &error)) << error;
    ASSERT_TRUE(host::add_subst_option('T', "D:\\WORK", &error)) << error;
    ASSERT_EQ(dos_change_dir("T:\\SUB"), 0);

    struct Case {
        const char* dir_path;
        const char* canonical;
        bool exists;
        uint16_t start;
    };
    const std::vector<Case> cases = {
        {"D:\\", "D:\\", true, 0},
        {"X:\\", "X:\\", true, 0},
        {"D:\\WORK", "D:\\WORK", true, disk.work},
        {"D:\\WORK\\SUB", "D:\\WORK\\SUB", true, disk.sub},
        {"D:\\SECRET", "D:\\SECRET", true, disk.secret},
        {"D:\\NOPE", "D:\\NOPE", false, 0xFFFF},
        {"D:\\README.TXT", "D:\\README.TXT", false, 0},
        {"S:\\", "D:\\WORK", true, disk.work},
        {"S:\\SUB", "D:\\WORK\\SUB", true, disk.sub},
        {"T:\\SUB", "D:\\WORK\\SUB", true, disk.sub},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir_path);
        int16_t exists = 1;
        EXPECT_EQ(ip.run([&] { exists = check_dir_exists(c.dir_path, c.canonical); }), InProcess::kReturned);
        const std::string err = ip.output().err;
        if (c.exists) {
            EXPECT_EQ(exists, 0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(find_dir_start_cluster(c.dir_path, c.canonical, false, false), c.start);
        } else {
            EXPECT_EQ(exists, -1);
            EXPECT_EQ(err, "\n\"" + std::string(c.dir_path) + "\"" + test::message_cp932(12));
            if (c.start == 0xFFFF) {  // not found
                EXPECT_EQ(find_dir_start_cluster(c.dir_path, c.canonical, false, false), std::nullopt);
            }
        }
        EXPECT_EQ(dos_current_drive(), 'D');
        EXPECT_EQ(cwd_of('D'), "\\WORK");
        EXPECT_EQ(cwd_of('S'), "\\");
        EXPECT_EQ(cwd_of('T'), "\\SUB");
        EXPECT_EQ(cwd_of('A'), "\\");
    }
}

TEST(MtoolsImage, JapaneseNamesWrittenByMtoolsAreFoundByTheirBytes) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mmd");
    test::TempDir temp;
    const std::string dir = temp.path();
    test::write_file(dir + "/rc932", "mtools_skip_check=1\ndefault_codepage=932\n");
    test::write_file(dir + "/six", "hello\n");
    // mtools keeps only as many bytes of a code page 932 short name as the
    // name has characters, so each double-byte character needs one filler
    // character after it, which falls off.
    const std::string img = dir + "/disk.img";
    const std::string mtools = "LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC='" + dir + "/rc932' ";
    const test::ShellResult made =
        test::shell("mkfs.fat --invariant -C '" + img + "' 1440 && " + mtools + "mmd -i '" + img +
                    "' ::資料XY && " + mtools + "mcopy -i '" + img + "' '" + dir +
                    "/six' ::資料/日本語XYZ.TXT && " + mtools + "mdir -i '" + img + "' ::資料");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string& listing = made.output;
    auto bytes = std::make_shared<std::vector<uint8_t>>(test::read_bytes(img));

    InProcess ip;
    ip.mount('D', bytes);
    const std::string shiryo = "\x8E\x91\x97\xBF";           // 資料
    const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語
    uint8_t find[kFindBufferSize];
    EXPECT_EQ(found_name("D:\\" + shiryo + "\\" + nihongo + ".TXT", 0, find), nihongo + ".TXT");
    EXPECT_EQ(load_le32(find + 26), 6u);
    EXPECT_EQ(found_name("D:\\" + shiryo + "\\" + "*.txt", 0), nihongo + ".TXT");
    EXPECT_EQ(found_name("D:\\" + shiryo.substr(0, 2) + "*", 0x10), shiryo);
    EXPECT_EQ(check_dir_exists(("D:\\" + shiryo).c_str(), ("D:\\" + shiryo).c_str()), 0);
    EXPECT_EQ(find_dir_start_cluster(("D:\\" + shiryo).c_str(), ("D:\\" + shiryo).c_str(), false, false), 2);

    // The free space agrees with the figure mdir prints ("1 456 128 bytes free").
    std::string digits;
    const size_t end = listing.find(" bytes free");
    ASSERT_NE(end, std::string::npos) << listing;
    for (size_t i = listing.rfind('\n', end) + 1; i < end; ++i) {
        if (listing[i] >= '0' && listing[i] <= '9')
            digits += listing[i];
    }
    FreeSpace space = dos_free_space(4);
    EXPECT_EQ(std::to_string(space.bytes), digits);
}

TEST(DriveOptions, CurrentDirectoryAndSubstituteReachTheProgram) {
    ImageBuilder b;
    const uint16_t work = b.add_dir(0, "WORK");
    b.delete_entry(work, b.add_file(work, "GONE.TXT", "gone"));
    test::TempDir temp;
    const std::string img = temp.file("d.img");
    b.write_file(img);

    // The current directory of D: names the directory a bare drive means,
    // and a substitute drive's root is the directory it stands for.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--drive", "D=" + img, "--cd", "D:\\work", "D:"},
             {"--drive", "D=" + img, "--subst", "S=D:\\WORK", "S:\\"},
         }) {
        const test::RunResult r = test::run_tarvix(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("?ONE     TXT"), std::string::npos) << r.out;
    }
    const test::RunResult r = test::run_tarvix({"--drive", "D=" + img, "--cd", "D:\\NOPE", "D:"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "tarvix: --cd D:\\NOPE: no such directory\n");
}

}  // namespace
}  // namespace tarvix
