// Disks of Japanese PC-98 machines: the containers emulators keep them in
// (HDI, FDI, NHD, raw floppy images), the PC-98 partition table beside the
// MBR, FAT sectors larger than the device's, and floppies without a BPB.
// Fixtures are built here, a few hundred KB at most; every expected offset is
// computed from the layout the test chose, not asked of the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/disk_state.h"
#include "disk/volume.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "journal_lines.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Chs {
    uint32_t cylinders, heads, sectors, sector_size;
    uint64_t per_cylinder() const { return uint64_t{heads} * sectors; }
    uint64_t bytes() const { return cylinders * per_cylinder() * sector_size; }
};

struct Pc98Entry {
    int slot;  // 1-based
    uint8_t mid, sid;
    uint16_t start_cyl, end_cyl;
};

// A PC-98 hard disk: the IPL with its signatures in sector 0, the table in
// sector 1.
Bytes pc98_disk(const Chs& g, const std::vector<Pc98Entry>& entries) {
    Bytes d(g.bytes(), 0);
    const uint8_t ipl[] = {0xEB, 0x0A, 0x90, 0x90, 'I', 'P', 'L', '1'};
    std::memcpy(d.data(), ipl, sizeof ipl);
    d[g.sector_size - 2] = 0x55;
    d[g.sector_size - 1] = 0xAA;
    for (const Pc98Entry& e : entries) {
        const size_t at = g.sector_size + (e.slot - 1) * 32;
        d[at] = e.mid;
        d[at + 1] = e.sid;
        put16(d, at + 6, e.start_cyl);
        put16(d, at + 0x0A, e.start_cyl);
        put16(d, at + 0x0E, e.end_cyl);
        std::memcpy(d.data() + at + 0x10, "MS-DOS 6.20     ", 16);
    }
    return d;
}

void place(Bytes& disk, uint64_t at, const Bytes& volume) {
    std::memcpy(disk.data() + at, volume.data(), volume.size());
}

Bytes anex(const Bytes& data, uint32_t header, const Chs& g, uint32_t type = 0) {
    Bytes f(header, 0);
    put32(f, 4, type);
    put32(f, 8, header);
    put32(f, 0x0C, static_cast<uint32_t>(data.size()));
    put32(f, 0x10, g.sector_size);
    put32(f, 0x14, g.sectors);
    put32(f, 0x18, g.heads);
    put32(f, 0x1C, g.cylinders);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes nhd(const Bytes& data, uint32_t header, const Chs& g) {
    Bytes f(header, 0);
    std::memcpy(f.data(), "T98HDDIMAGE.R0", 15);
    put32(f, 0x110, header);
    put32(f, 0x114, g.cylinders);
    put16(f, 0x118, g.heads);
    put16(f, 0x11A, g.sectors);
    put16(f, 0x11C, g.sector_size);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A FAT12 volume with logical sectors of bps bytes, as NEC's DOS formats hard
// disks; hidden = the partition's first device sector, as its boot sector
// records it.
ImageBuilder nec_volume(uint16_t bps, uint32_t total, uint32_t hidden) {
    Geometry g;
    g.bytes_per_sector = bps;
    g.root_entries = 64;
    g.total_sectors = total;
    g.media = 0xF8;
    ImageBuilder b(g);
    b.set_boot_field(0x1C, 4, hidden);
    return b;
}

// The 1.25 MB floppy of the PC-98: 77 cylinders, 2 heads, 8 sectors of 1024
// bytes.
const Geometry kFloppy1232{
    .bytes_per_sector = 1024, .root_entries = 192, .total_sectors = 1232, .media = 0xFE};

// That floppy with LOST.TXT (1500 bytes in clusters 2 and 3) deleted.
ImageBuilder hdm_volume() {
    ImageBuilder b(kFloppy1232);
    b.delete_entry(0, b.add_file(0, "LOST.TXT", std::string(1500, 'x'), {2, 3}));
    return b;
}

// A file and the reason a run on it is refused with.
struct Refusal {
    const char* name;
    Bytes file;
    std::string why;
};

// A run on the file at path is refused before anything is read for a
// recovery: exit code 4, the one line "tarvix: PATH: why", the file as it was.
void expect_refused(const std::string& path, const Bytes& file, const std::string& why,
                    const std::string& target, const std::string& keys = {}) {
    write_bytes(path, file);
    const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + path, target}, keys);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "tarvix: " + path + ": " + why + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_bytes(path), file);
}

// Every byte that differs lies in one of the ranges [from, to).
void expect_changes_only(const Bytes& before, const Bytes& after,
                         const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i])
            continue;
        bool inside = false;
        for (const auto& [from, to] : ranges) inside = inside || (i >= from && i < to);
        EXPECT_TRUE(inside) << "byte " << i << " changed";
    }
}

// Mounts path in process as drive A (with --scheme as given): "" or the error.
std::string mount(const std::string& location, int scheme = 0) {
    host::disk_state().scheme = scheme;
    std::string error, warning;
    const bool ok = host::mount_path('A', location, &error, &warning);
    host::disk_state().scheme = 0;
    return ok ? "" : error;
}

// ---------------------------------------------------------------------------
// Containers: where a volume's sector k lies in the file

TEST(Pc98Containers, SectorKOfTheVolumeIsReadAtItsFileOffset) {
    struct Case {
        const char* name;
        Chs disk;
        uint32_t header;   // bytes before device sector 0
        uint16_t bps;      // the FAT's logical sector
        const char* kind;  // hdi, nhd
    };
    const Case cases[] = {
        {"HDI, 256-byte sectors, 1024-byte FAT sectors", {8, 4, 33, 256}, 4096, 1024, "hdi"},
        {"HDI, 512-byte sectors, header 0x2000, 51 sectors a cylinder", {8, 3, 17, 512}, 0x2000, 1024, "hdi"},
        {"NHD, header 0x400, 2048-byte FAT sectors", {4, 8, 17, 512}, 0x400, 2048, "nhd"},
        {"HDI, 512-byte FAT sectors", {6, 8, 17, 512}, 4096, 512, "hdi"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t start_lba = c.disk.per_cylinder();  // cylinder 1
        const uint64_t part_bytes = (c.disk.cylinders - 1) * c.disk.per_cylinder() * c.disk.sector_size;
        const auto total = static_cast<uint32_t>(part_bytes / c.bps);
        ImageBuilder vol =
            nec_volume(c.bps, std::min<uint32_t>(total, 400), static_cast<uint32_t>(start_lba));
        Bytes data = pc98_disk(c.disk, {{1, 0xA1, 0xA1, 1, static_cast<uint16_t>(c.disk.cylinders - 1)}});
        place(data, start_lba * c.disk.sector_size, vol.bytes());
        Bytes file =
            std::string(c.kind) == "nhd" ? nhd(data, c.header, c.disk) : anex(data, c.header, c.disk);
        // A marker in sector k of the volume, where the file holds it.
        const uint32_t k = 7;
        const uint64_t at = c.header + start_lba * c.disk.sector_size + uint64_t{k} * c.bps;
        std::memcpy(file.data() + at, "MARKER-K", 8);
        const std::string path = dir.file(std::string("disk.") + c.kind);
        write_bytes(path, file);
        InProcess p;
        ASSERT_EQ(mount(path), "");
        EXPECT_EQ(host::volume_letter('A')->offset, c.header + start_lba * c.disk.sector_size);
        Bytes sector(c.bps);
        ASSERT_TRUE(host::sector_read(0, k, 1, sector.data()));
        EXPECT_EQ(std::string(sector.begin(), sector.begin() + 8), "MARKER-K");
        // @1 names the same entry.
        host::unmount_all();
        ASSERT_EQ(mount(path + "@1"), "");
        EXPECT_EQ(host::volume_letter('A')->offset, c.header + start_lba * c.disk.sector_size);
    }
}

// Floppy containers: a raw 1.25 MB image and the same disk in an FDI, with a
// BPB and without one.
TEST(Pc98Containers, FloppiesWithAndWithoutABpb) {
    ImageBuilder b = hdm_volume();
    ASSERT_EQ(b.bytes().size(), 1261568u);
    ASSERT_EQ(b.sectors_per_fat(), 2u);
    Bytes bpb_less = b.bytes();
    std::fill(bpb_less.begin(), bpb_less.begin() + 1024, 0);
    const Chs floppy{77, 2, 8, 1024};
    TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        uint64_t data;  // the file offset of the volume
    };
    const Case cases[] = {
        {"HDM with a BPB", b.bytes(), 0},
        {"HDM without a BPB", bpb_less, 0},
        {"FDI without a BPB", anex(bpb_less, 4096, floppy, 0x90), 4096},
        {"FDI with a BPB", anex(b.bytes(), 4096, floppy, 0x90), 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("floppy.bin");
        write_bytes(path, c.file);
        const RunResult list = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\"});
        EXPECT_EQ(list.code, 0) << list.err;
        EXPECT_NE(list.out.find("?OST     TXT     1500"), std::string::npos) << list.out;
        // Bring it back: the first FAT entries of both copies and the
        // directory slot change, at offsets from the 1.25 MB layout
        // (1 reserved sector, 2 FATs of 2 sectors, the root in sector 5).
        const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\LOST.TXT"}, "y2\r");
        EXPECT_EQ(r.code, 0) << r.err;
        const Bytes after = read_bytes(path);
        ASSERT_EQ(after.size(), c.file.size());
        const uint64_t fat1 = c.data + 1024, fat2 = c.data + 3 * 1024, slot = c.data + 5 * 1024;
        expect_changes_only(c.file, after, {{fat1 + 3, fat1 + 6}, {fat2 + 3, fat2 + 6}, {slot, slot + 1}});
        EXPECT_EQ(after[slot], 'L');
        EXPECT_NE(std::memcmp(after.data() + fat1 + 3, c.file.data() + fat1 + 3, 3), 0);
        EXPECT_EQ(std::memcmp(after.data() + fat1, after.data() + fat2, 2048), 0);
    }
}

// ---------------------------------------------------------------------------
// The PC-98 table and the MBR

TEST(Pc98Table, EntriesAreNumberedBySlotAndSleepingOnesAreSkipped) {
    const Chs g{8, 8, 17, 512};
    // Slot 1 empty, slot 2 sleeping (active bit clear), slot 3 active.
    // Slot 3 ends at the cylinder count, as some tools write it: the disk's end.
    Bytes data = pc98_disk(g, {{2, 0x20, 0x21, 1, 3}, {3, 0x20, 0xA1, 4, 8}});
    place(data, 136 * 512, nec_volume(1024, 200, 136).bytes());
    place(data, 4 * 136 * 512, nec_volume(1024, 200, 4 * 136).bytes());
    TempDir dir;
    const std::string path = dir.file("disk.hdi");
    write_bytes(path, anex(data, 4096, g));
    InProcess p;
    EXPECT_EQ(mount(path), "");
    EXPECT_EQ(host::volume_letter('A')->offset, 4096u + 4 * 136 * 512);
    host::unmount_all();
    EXPECT_EQ(mount(path + "@2"), "");
    EXPECT_EQ(host::volume_letter('A')->offset, 4096u + 136 * 512);
    host::unmount_all();
    EXPECT_EQ(mount(path + "@1"), path + "@1: partition 1 does not exist");
    EXPECT_EQ(mount(path + "@9"), path + "@9: partition 9 does not exist");
    // A FAT32 partition is named as one.
    Bytes fat32 = data;
    fat32[512 + 2 * 32 + 1] = 0xE1;
    write_bytes(path, anex(fat32, 4096, g));
    EXPECT_EQ(mount(path + "@3"),
              path + "@3: partition 3 (type 0xE1) is FAT32; FAT32 volumes are not supported");
}

// A disk converted for PC/AT machines inside an emulator's container: its
// MBR's extended boot records are the disk's sectors, counted from the
// disk's start after the header, not from the file's. A logical drive that
// starts past the disk's last sector (in bytes an NHD file may hold after
// its sectors) is outside the disk.
TEST(Pc98Containers, LogicalDrivesOfAnMbrAreTheDisksOwnSectors) {
    const Chs g{3, 8, 17, 512};
    // The MBR's extended partition at sector 4 (sectors 1 to 3 empty, so
    // no PC-98 table); its record holds logical drive 5 at sector 8.
    Bytes data(g.bytes(), 0);
    const auto entry = [&](uint64_t table, uint8_t type, uint32_t first, uint32_t count) {
        std::vector<uint8_t> sector(data.begin() + static_cast<ptrdiff_t>(table * 512),
                                    data.begin() + static_cast<ptrdiff_t>(table * 512 + 512));
        put_mbr_entry(sector, 0, 0, type, first, count);
        std::copy(sector.begin(), sector.end(), data.begin() + static_cast<ptrdiff_t>(table * 512));
    };
    entry(0, 0x05, 4, 404);
    entry(4, 0x01, 4, 400);
    place(data, 8 * 512, nec_volume(512, 400, 8).bytes());
    TempDir dir;
    for (const bool nhd_file : {false, true}) {
        SCOPED_TRACE(nhd_file ? "NHD" : "HDI");
        const std::string path = dir.file(nhd_file ? "disk.nhd" : "disk.hdi");
        write_bytes(path, nhd_file ? nhd(data, 0x200, g) : anex(data, 4096, g));
        InProcess p;
        ASSERT_EQ(mount(path + "@5"), "");
        EXPECT_EQ(host::volume_letter('A')->offset, (nhd_file ? 0x200u : 4096u) + 8 * 512);
    }
    // Logical drive 5 moved to sector 500, in bytes after the NHD's 408
    // sectors, where the volume is put.
    entry(4, 0x01, 496, 400);
    Bytes file = nhd(data, 0x200, g);
    file.resize(0x200 + 900 * 512);
    place(file, 0x200 + 500 * 512, nec_volume(512, 400, 500).bytes());
    const std::string path = dir.file("trailing.nhd");
    write_bytes(path, file);
    InProcess p;
    EXPECT_EQ(mount(path + "@5"), path + "@5: partition 5 lies outside the image");
}

// A raw PC-98 disk (a CF card's dump) records no geometry: the one under
// which the table checks and the boot sectors name their own starts is taken.
// One with an MBR as well is read by the MBR's table where the two agree and
// refused where they do not, until --scheme says which.
TEST(Pc98Table, SchemeDiscrimination) {
    const Chs g{10, 8, 17, 512};
    Bytes pc98 = pc98_disk(g, {{1, 0xA0, 0xA1, 2, 9}});
    place(pc98, 2 * 136 * 512, nec_volume(1024, 300, 2 * 136).bytes());
    auto with_mbr = [](Bytes d, uint32_t first) {
        put_mbr_entry(d, 0, 0, 0x01, first, 600);
        return d;
    };
    const Bytes agree = with_mbr(pc98, 2 * 136);
    Bytes disagree = with_mbr(pc98, 900);
    place(disagree, 900 * 512, nec_volume(512, 300, 900).bytes());
    TempDir dir;
    struct Case {
        const char* name;
        Bytes disk;
        int scheme;
        uint64_t offset;  // 0: refused with the line below
        std::string error;
    };
    const std::string refusal =
        "the MBR and the PC-98 partition table describe different partitions; --scheme=pc98 or --scheme=mbr "
        "says which to read";
    const Case cases[] = {
        {"PC-98 only", pc98, 0, 2 * 136 * 512, ""},
        {"both, agreeing", agree, 0, 2 * 136 * 512, ""},
        {"both, disagreeing", disagree, 0, 0, refusal},
        {"both, --scheme=pc98", disagree, 1, 2 * 136 * 512, ""},
        {"both, --scheme=mbr", disagree, 2, 900 * 512, ""},
        {"MBR only, --scheme=pc98", with_mbr(Bytes(g.bytes(), 0), 100), 1, 0, "no PC-98 partition table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cf.img");
        Bytes disk = c.disk;
        if (std::string(c.name) == "MBR only, --scheme=pc98") {
            disk[0x1FE] = 0x55;
            disk[0x1FF] = 0xAA;
            place(disk, 100 * 512, nec_volume(512, 500, 100).bytes());
        }
        write_bytes(path, disk);
        InProcess p;
        const std::string error = mount(path, c.scheme);
        if (c.offset == 0) {
            EXPECT_EQ(error, path + ": " + c.error);
        } else {
            ASSERT_EQ(error, "");
            EXPECT_EQ(host::volume_letter('A')->offset, c.offset);
        }
        EXPECT_EQ(read_bytes(path), disk);
    }
}

// NEC's DOS 3.3 writes only the DOS 2.0 part of the BPB; what follows is its
// own data, and heads and sectors per track may be 0.
TEST(Pc98Table, ShortBpbAndZeroGeometryMount) {
    const Chs g{8, 8, 17, 512};
    ImageBuilder vol = nec_volume(1024, 300, 0);
    for (int i = 0x18; i < 0x3E; ++i) vol.set_boot_field(i, 1, 0);
    vol.set_boot_field(0x18, 4, 136);
    vol.set_boot_field(0x00, 1, 0xEB);
    vol.set_boot_field(0x01, 1, 0x1F);
    vol.delete_entry(0, vol.add_file(0, "OLD.DOC", std::string(100, 'o'), {2}));
    Bytes data = pc98_disk(g, {{1, 0xA1, 0x91, 1, 7}});
    place(data, 136 * 512, vol.bytes());
    TempDir dir;
    const std::string path = dir.file("dos33.nhd");
    write_bytes(path, nhd(data, 0x200, g));
    const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("?LD      DOC      100"), std::string::npos) << r.out;
}

// A katakana name on a PC-98 hard disk with 1024-byte FAT sectors over
// 512-byte device sectors, in a partition that starts at an odd device sector
// (3 heads x 17 sectors a cylinder). Deletion overwrote the name's lead byte
// 0x83; the user's name gives it back.
TEST(Pc98Table, ShiftJisUndeleteChangesOnlyTheSlotAndTheFats) {
    const Chs g{8, 3, 17, 512};
    const uint64_t part = 51 * 512;  // cylinder 1
    ImageBuilder vol = nec_volume(1024, 170, 51);
    const std::string kana = "\x83\x4A\x83\x69.TXT";  // カナ.TXT
    vol.delete_entry(0, vol.add_file(0, kana, std::string(1500, 'k'), {2, 3}));
    Bytes data = pc98_disk(g, {{1, 0xA1, 0xA1, 1, 7}});
    place(data, part, vol.bytes());
    const Bytes file = anex(data, 4096, g);
    TempDir dir;
    const std::string path = dir.file("kana.hdi");
    write_bytes(path, file);
    const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\" + kana}, "y2\r");
    EXPECT_EQ(r.code, 0) << r.err;
    const Bytes after = read_bytes(path);
    ASSERT_EQ(after.size(), file.size());
    // 1 reserved sector, 2 FATs of 1 sector, the root in sector 3; FAT12
    // entries 2 and 3 are bytes 3 to 5 of each FAT.
    const uint64_t vol_at = 4096 + part;
    const uint64_t fat1 = vol_at + 1024, fat2 = vol_at + 2 * 1024, slot = vol_at + 3 * 1024;
    ASSERT_EQ(vol.sectors_per_fat(), 1u);
    expect_changes_only(file, after, {{fat1 + 3, fat1 + 6}, {fat2 + 3, fat2 + 6}, {slot, slot + 1}});
    EXPECT_EQ(after[slot], 0x83);
    EXPECT_EQ(after[fat1 + 3], 0x03);  // entry 2 -> 3
    EXPECT_EQ(std::memcmp(after.data() + fat1, after.data() + fat2, 1024), 0);
}

// ---------------------------------------------------------------------------
// Refusals: one line naming the field, exit code 4, the file unchanged

TEST(Pc98Refusals, MalformedHeadersAndTables) {
    const Chs g{8, 8, 17, 512};
    Bytes good = pc98_disk(g, {{1, 0xA1, 0xA1, 1, 7}});
    place(good, 136 * 512, nec_volume(1024, 300, 136).bytes());
    const Bytes hdi = anex(good, 4096, g);
    auto edit_hdi = [&](size_t at, uint32_t v) {
        Bytes b = hdi;
        put32(b, at, v);
        return b;
    };
    auto edit_table = [&](size_t at, uint8_t v) {
        Bytes b = hdi;
        b[4096 + 512 + at] = v;
        return b;
    };
    Bytes truncated(20, 0);
    Bytes longer = hdi;
    longer.push_back(0);
    const Bytes raw = ImageBuilder().bytes();
    char first[16];
    std::snprintf(first, sizeof first, "0x%02X%02X%02X%02X", raw[3], raw[2], raw[1], raw[0]);
    Bytes nhd_bad_magic = nhd(good, 0x200, g);
    nhd_bad_magic[13] = '1';
    Bytes nhd_small_header = nhd(good, 0x200, g);
    put32(nhd_small_header, 0x110, 0x100);
    Bytes overlap = hdi;
    {
        const size_t e = 4096 + 512 + 32;
        overlap[e] = 0xA0;
        overlap[e + 1] = 0xA1;
        put16(overlap, e + 0x0A, 5);
        put16(overlap, e + 0x0E, 7);
    }
    Bytes standard = anex(pc98_disk({8, 4, 33, 256}, {}), 4096, {8, 4, 33, 256});
    standard[4096 + 254] = 0;
    standard[4096 + 255] = 0;
    const Bytes blank = anex(pc98_disk(g, {}), 4096, g);
    Bytes raw_misnamed = good;  // the boot sector names another start
    put32(raw_misnamed, 136 * 512 + 0x1C, 99);
    Bytes too_big = hdi;
    put16(too_big, 4096 + 136 * 512 + 0x13, 600);  // 600 KB in a partition of 476 KB
    struct Case {
        const char* name;
        const char* file_name;
        Bytes file;
        std::string why;
    };
    const Case cases[] = {
        {"truncated", "t.hdi", truncated, "truncated HDI header: file 20 bytes, need 32"},
        {"raw renamed", "raw.hdi", raw,
         std::string("HDI header: first field (") + first +
             ") is not 0; the file looks headerless (a raw image renamed?)"},
        {"header size 0", "z.hdi", edit_hdi(8, 0), "HDI header: header size (0) is smaller than the header"},
        {"header size past the end", "p.hdi", edit_hdi(8, 0x7FFFFFFF),
         "HDI header: header size (2147483647) is beyond the end of the file (" + std::to_string(hdi.size()) +
             " bytes)"},
        {"sector size 300", "s.hdi", edit_hdi(0x10, 300),
         "HDI header: sector size (300) is not a power of two from 256 to 2048"},
        {"heads 0", "h.hdi", edit_hdi(0x18, 0), "HDI header: heads (0) is not from 1 to 255"},
        {"sectors 256", "n.hdi", edit_hdi(0x14, 256),
         "HDI header: sectors per track (256) is not from 1 to 255"},
        {"header not a multiple of the sector", "m.hdi", edit_hdi(8, 4000),
         "HDI header: header size (4000) is not a multiple of the sector size (512)"},
        {"data size", "d.hdi", edit_hdi(0x0C, 1000),
         "HDI header: data size (1000) is not cylinders x heads x sectors x sector size (557056)"},
        {"file size", "f.hdi", longer,
         "HDI header: header size + data size (561152) is not the file size (561153)"},
        {"NHD magic", "b.nhd", nhd_bad_magic, "not an NHD image: no T98HDDIMAGE.R0 at byte 0"},
        {"NHD header size", "c.nhd", nhd_small_header, "NHD header: header size (256) is smaller than 512"},
        {"pad byte", "pad.hdi", edit_table(2, 0x01), "PC-98 partition 1: pad bytes (0x01 0x00) are not 0"},
        {"start head", "sh.hdi", edit_table(9, 8),
         "PC-98 partition 1: start head (8) is not below the heads (8)"},
        {"start sector", "ss.hdi", edit_table(8, 17),
         "PC-98 partition 1: start sector (17) is not below the sectors per track (17)"},
        {"cylinder 0", "c0.hdi", edit_table(0x0A, 0),
         "PC-98 partition 1: start cylinder (0) is the cylinder of the partition table"},
        {"end beyond the disk", "e.hdi", edit_table(0x0E, 9),
         "PC-98 partition 1: end cylinder (9) is beyond the disk's last cylinder (7)"},
        {"overlap", "o.hdi", overlap, "PC-98 partitions 1 and 2 overlap"},
        {"standard format", "std.hdi", standard,
         "the IPL sector carries no 0x55 0xAA: a disk in the old standard format has no partition table"},
        {"an empty table", "blank.hdi", blank, "the PC-98 partition table holds no partition"},
        {"a raw disk no geometry fits", "cf.img", raw_misnamed,
         "the PC-98 partition table fits no known disk geometry"},
        {"FAT32", "fat32.hdi", edit_table(1, 0xE1), "no FAT12/FAT16 partition found"},
        {"volume larger than its partition", "big.hdi", too_big,
         "partition 1: its volume (614400 bytes) is larger than the partition (487424 bytes)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(dir.file(c.file_name), c.file, c.why, "A:\\X.TXT", "y1\r");
    }
}

// A floppy without a BPB is taken only when the FAT confirms the format.
TEST(Pc98Refusals, BpbLessFloppyTheFatDoesNotConfirm) {
    Bytes base = ImageBuilder(kFloppy1232).bytes();
    std::fill(base.begin(), base.begin() + 1024, 0);
    Bytes no_media = base;
    no_media[1024] = 0;
    Bytes differ = base;
    differ[3 * 1024 + 5] = 0x12;
    TempDir dir;
    const Refusal cases[] = {
        {"media byte 0", no_media, "no BPB, and the FAT's media byte (0x00) is not that of a 1.25 MB floppy"},
        {"FAT copies differ", differ, "no BPB, and the two FAT copies of the 1.25 MB floppy differ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(dir.file("disk.hdm"), c.file, c.why, "A:\\");
    }
}

// ---------------------------------------------------------------------------
// D88: sectors in records of their own, interleaved in each track

// The records of a track in the order they pass the head.
constexpr int kInterleave[8] = {1, 3, 5, 7, 2, 4, 6, 8};
constexpr size_t kRecord = 16 + 1024;

uint64_t track_offset(int t) {
    return 0x2B0 + uint64_t(t) * 8 * kRecord;
}
// Where logical sector l of a 1.25 MB disk keeps its data in the D88 file.
uint64_t d88_data(uint32_t l) {
    const int t = static_cast<int>(l / 8);
    const int r = static_cast<int>(l % 8) + 1;
    int slot = 0;
    while (kInterleave[slot] != r) ++slot;
    return track_offset(t) + slot * kRecord + 16;
}

Bytes d88(const Bytes& disk) {
    Bytes f(0x2B0, 0);
    std::memcpy(f.data(), "GAME DISK", 9);
    f[0x1B] = 0x20;  // 2HD
    for (int t = 0; t < 154; ++t) {
        put32(f, 0x20 + 4 * t, static_cast<uint32_t>(track_offset(t)));
        for (int r : kInterleave) {
            Bytes rec(16, 0);
            rec[0] = static_cast<uint8_t>(t / 2);
            rec[1] = static_cast<uint8_t>(t % 2);
            rec[2] = static_cast<uint8_t>(r);
            rec[3] = 3;  // 1024 bytes
            put16(rec, 4, 8);
            put16(rec, 0x0E, 1024);
            f.insert(f.end(), rec.begin(), rec.end());
            const size_t from = (size_t(t) * 8 + r - 1) * 1024;
            f.insert(f.end(), disk.begin() + from, disk.begin() + from + 1024);
        }
    }
    put32(f, 0x1C, static_cast<uint32_t>(f.size()));
    return f;
}

TEST(Pc98D88, InterleavedRecordsAreReadAndWrittenBySectorNumber) {
    Bytes disk = hdm_volume().bytes();
    std::memcpy(disk.data() + 20 * 1024 + 1000, "MARK-L20", 8);  // a free cluster: track 2, R 5
    TempDir dir;
    for (const bool bpb : {true, false}) {
        SCOPED_TRACE(bpb ? "with a BPB" : "without a BPB");
        Bytes volume = disk;
        if (!bpb)
            std::fill(volume.begin(), volume.begin() + 1024, 0);
        const Bytes file = d88(volume);
        const std::string path = dir.file("game.d88");
        write_bytes(path, file);
        {
            InProcess p;
            ASSERT_EQ(mount(path), "");
            Bytes sector(1024);
            ASSERT_TRUE(host::sector_read(0, 20, 1, sector.data()));
            EXPECT_EQ(std::string(sector.begin() + 1000, sector.begin() + 1008), "MARK-L20");
        }
        const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\LOST.TXT"}, "y2\r");
        EXPECT_EQ(r.code, 0) << r.err;
        const Bytes after = read_bytes(path);
        // FAT entries 2 and 3 in sectors 1 and 3, the slot in sector 5:
        // their records' data, nothing of any record header.
        expect_changes_only(file, after,
                            {{d88_data(1) + 3, d88_data(1) + 6},
                             {d88_data(3) + 3, d88_data(3) + 6},
                             {d88_data(5), d88_data(5) + 1}});
        EXPECT_EQ(after[d88_data(5)], 'L');
        EXPECT_NE(std::memcmp(after.data() + d88_data(1) + 3, file.data() + d88_data(1) + 3, 3), 0);
    }
}

TEST(Pc98D88, BrokenTracksAreRefusedAndProtectedImagesNotWritten) {
    const Bytes good = d88(hdm_volume().bytes());
    Bytes no_track = good;
    put32(no_track, 0x20 + 4 * 5, 0);
    Bytes duplicate = good;
    duplicate[track_offset(2) + 3 * kRecord + 2] = 5;  // the fourth record (R 7) says R 5
    Bytes bad_length = good;
    put16(bad_length, track_offset(1) + 0x0E, 512);
    TempDir dir;
    const Refusal refused[] = {
        {"a track missing", no_track, "D88 track 5: missing"},
        {"a sector twice", duplicate, "D88 track 2: sector 5 appears twice"},
        {"a length not 128 << N", bad_length,
         "D88 track 1: record 1: data length (512) is not 128 << N (N 3)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expect_refused(dir.file("bad.d88"), c.file, c.why, "A:\\LOST.TXT", "y2\r");
    }
    Bytes protect = good;
    protect[0x1A] = 0x10;
    Bytes two_disks = good;
    two_disks.insert(two_disks.end(), good.begin(), good.end());
    const Refusal read_only[] = {
        {"write-protected", protect, "the D88 image is write-protected"},
        {"two disks", two_disks, "the D88 file holds more than one disk"},
    };
    for (const auto& c : read_only) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("ro.d88");
        write_bytes(path, c.file);
        const std::string line = "tarvix: " + path + ": " + c.why + "; nothing on it will be written\n";
        const RunResult list = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\"});
        EXPECT_EQ(list.code, 0) << list.err;
        EXPECT_EQ(list.err.substr(0, line.size()), line);
        const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\LOST.TXT"}, "y2\r");
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.err.substr(0, line.size()), line);
        EXPECT_EQ(read_bytes(path), c.file);
    }
}

// A run that may write claims the image for writing before it asks
// anything: a write-protected D88 ends a recovery there, after the mount's
// line, with the refusal and no undo journal.
TEST(Pc98D88, AProtectedImageEndsARecoveryBeforeItsFirstQuestion) {
    Bytes protect = d88(hdm_volume().bytes());
    protect[0x1A] = 0x10;
    TempDir dir;
    const std::string path = dir.file("ro.d88");
    const std::string undo = dir.file("undo");
    write_bytes(path, protect);
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + undo};
    const RunResult r =
        run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\LOST.TXT"}, "y2\r", options);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarvix: " + path +
                         ": the D88 image is write-protected; nothing on it will be written\n" +
                         "tarvix: " + path +
                         ": cannot be written: the D88 image is write-protected (--dry-run shows what a run "
                         "would do)\n");
    EXPECT_TRUE(!std::filesystem::exists(undo) || std::filesystem::is_empty(undo));
    EXPECT_EQ(read_bytes(path), protect);
}

// A write-protected D88 is only read, and a run with --to only reads: the
// file comes out of it, the image stays as it was.
TEST(Pc98D88, AProtectedImageIsCopiedFromWithTo) {
    Bytes protect = d88(hdm_volume().bytes());
    protect[0x1A] = 0x10;
    TempDir dir;
    const std::string path = dir.file("ro.d88");
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    write_bytes(path, protect);
    const RunResult r =
        run_tarvix({"--console=cp932", "--to", out, "--drive", "A=" + path, "A:\\LOST.TXT"}, "y2\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "tarvix: " + path + ": the D88 image is write-protected; nothing on it will be written\n");
    EXPECT_NE(r.err.find("tarvix: written to " + out + "/LOST.TXT (1500 bytes)\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_bytes(out + "/LOST.TXT"), Bytes(1500, 'x'));
    EXPECT_EQ(read_bytes(path), protect);
}

// The undo journal of a run on a container puts back the container's own
// bytes: the header and the records around the sectors stay as they were.
TEST(Pc98Undo, RunsOnHdiAndD88AreUndone) {
    const Chs g{8, 3, 17, 512};
    ImageBuilder vol = nec_volume(1024, 170, 51);
    vol.delete_entry(0, vol.add_file(0, "LOST.TXT", std::string(1500, 'k'), {2, 3}));
    Bytes data = pc98_disk(g, {{1, 0xA1, 0xA1, 1, 7}});
    place(data, 51 * 512, vol.bytes());
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {{"disk.hdi", anex(data, 4096, g)}, {"game.d88", d88(hdm_volume().bytes())}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.name);
        const std::string undo = dir.file("undo");
        write_bytes(path, c.file);
        SessionOptions options;
        options.env = {"TARVIX_UNDO_DIR=" + undo};
        const RunResult r =
            run_tarvix({"--console=cp932", "--drive", "A=" + path, "A:\\LOST.TXT"}, "y2\r", options);
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_NE(read_bytes(path), c.file);
        const std::vector<std::string> journals = journals_in(undo);
        ASSERT_EQ(journals.size(), 1u);
        const RunResult back = run_tarvix({"--undo", journals[0]}, {}, options);
        EXPECT_EQ(back.code, 0) << back.err;
        EXPECT_EQ(read_bytes(path), c.file);
    }
}

// What users have: a volume mkfs.fat made with 1024-byte sectors and mtools
// filled and deleted from, on a PC-98 hard disk with 51 sectors a cylinder.
// Tarvix brings the file back; fsck.fat finds the volume clean and mtools
// reads the file.
TEST(Pc98Judges, MkfsVolumeInAnHdiComesBackCleanForFsckAndMtools) {
    TARVIX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mdel", "mtype");
    TempDir dir;
    const std::string vol = dir.file("vol.img");
    const std::string rc = dir.file("rc");
    write_file(rc, "mtools_skip_check=1\n");
    const std::string text = dir.file("note.txt");
    std::string contents;
    for (int i = 0; i < 100; ++i) contents += "line " + std::to_string(i) + " of the note\r\n";
    write_file(text, contents);
    const std::string mt = "MTOOLSRC='" + rc + "' ";
    must("mkfs.fat --invariant -C -S 1024 -s 1 -F 12 -h 51 '" + vol + "' 170");
    must(mt + "mcopy -i '" + vol + "' '" + text + "' ::NOTE.TXT");
    must(mt + "mdel -i '" + vol + "' ::NOTE.TXT");
    const Chs g{8, 3, 17, 512};
    Bytes data = pc98_disk(g, {{1, 0xA1, 0x81, 1, 7}});
    place(data, 51 * 512, read_bytes(vol));
    const std::string hdi = dir.file("disk.hdi");
    write_bytes(hdi, anex(data, 4096, g));
    const uint64_t clusters = (contents.size() + 1023) / 1024;
    const RunResult r = run_tarvix({"--console=cp932", "--drive", "A=" + hdi, "A:\\NOTE.TXT"},
                                   std::string("y").append(std::to_string(clusters)).append("\r"));
    EXPECT_EQ(r.code, 0) << r.err;
    const Bytes after = read_bytes(hdi);
    const size_t at = 4096 + 51 * 512;
    write_bytes(vol, Bytes(after.begin() + static_cast<std::ptrdiff_t>(at),
                           after.begin() + static_cast<std::ptrdiff_t>(at + 170 * 1024)));
    const ShellResult fsck = shell("fsck.fat -n '" + vol + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(shell(mt + "mtype -i '" + vol + "' ::NOTE.TXT").output, contents);
    // Nothing outside the volume changed.
    const Bytes before = anex(data, 4096, g);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(at), before.begin()));
    EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(at + 170 * 1024), after.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(at + 170 * 1024)));
}

// The demo tool's PC-98 hard disk: the deleted Japanese file comes back, and
// the volume is clean for fsck.fat and read back by mtools afterwards.
TEST(Pc98Demo, HdiImageGivesBackItsJapaneseFile) {
    TARVIX_NEED_TOOLS("fsck.fat", "mtype");
    TempDir dir;
    const std::string hdi = dir.file("demo.hdi");
    ASSERT_EQ(shell(std::string(TARVIX_DEMO_IMAGE_TOOL) + " --pc98 '" + hdi + "'").status, 0);
    const std::string nihongo = "\x93\xFA\x96\x7B\x8C\xEA.TXT";  // 日本語.TXT
    const RunResult list = run_tarvix({"--console=cp932", "--drive", "A=" + hdi + "@1", "A:\\"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("?\xFA\x96\x7B\x8C\xEA   TXT"), std::string::npos) << list.out;
    const RunResult r =
        run_tarvix({"--console=cp932", "--drive", "A=" + hdi + "@1", "A:\\" + nihongo}, "y1\r");
    EXPECT_EQ(r.code, 0) << r.err;
    // The volume starts at cylinder 1: 8 heads x 17 sectors of 512 bytes
    // after the 4096-byte header.
    const Bytes disk = read_bytes(hdi);
    const size_t at = 4096 + 136 * 512;
    ASSERT_GT(disk.size(), at);
    const std::string vol = dir.file("vol.img");
    write_bytes(vol, Bytes(disk.begin() + static_cast<std::ptrdiff_t>(at), disk.end()));
    const ShellResult fsck = shell("fsck.fat -n '" + vol + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    write_file(dir.file("rc932"), "mtools_skip_check=1\ndefault_codepage=932\n");
    const ShellResult text = shell("LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC='" + dir.file("rc932") +
                                   "' mtype -i '" + vol + "' ::日本語.TXT");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_EQ(text.output.substr(0, cp932("日本語のテキスト").size()), cp932("日本語のテキスト"));
}

}  // namespace
}  // namespace tarvix::test
