// The mount table: finding the volume in a medium (at its start or in a
// partition), checking its boot sector, and giving it a drive letter.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/boot_record.h"
#include "base/bytes.h"
#include "base/fat_codec.h"
#include "base/numbers.h"
#include "disk/boot_sector.h"
#include "disk/containers.h"
#include "disk/disk_state.h"
#include "disk/journal.h"
#include "disk/partitions.h"
#include "disk/volume.h"
#include "host/console.h"
#include "host/file_io.h"

namespace tarvix::host {

namespace {

// A read at mount that failed: the end of the medium keeps the plain
// sentence of its case, anything else is said as what it is (an I/O error on
// a card must not read as a short image).
std::string read_failure(const IoResult& r, const std::string& short_medium, const std::string& what) {
    return r.error == kEndOfMedium ? short_medium : what + ": " + io_reason(r.error);
}

// The partition the user asked for (0: the first FAT one), or
// nullptr with the reason in *why.
const Partition* choose_partition(const std::vector<Partition>& parts, int partition,
                                  const IoResult& failed_read, std::string* why) {
    for (const Partition& p : parts) {
        if (partition == 0 ? is_fat_type(p.type) : p.number == partition)
            return &p;
    }
    if (!failed_read.ok() && failed_read.error != kEndOfMedium) {
        // The partition may well be in the part of the chain that could not be read.
        *why = "reading the extended partition at byte " + num(failed_read.offset) +
               " failed: " + io_reason(failed_read.error);
        return nullptr;
    }
    *why = partition == 0 ? "no FAT partition found" : "partition " + num(partition) + " does not exist";
    return nullptr;
}

// A GPT disk keeps an MBR in sector 0 only to protect itself from tools that
// know no GPT: one partition of type 0xEE over the whole disk. Its real
// partitions are listed elsewhere, so nothing in that MBR is a volume.
bool is_gpt_protective(const uint8_t* s) {
    if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
        return false;
    for (int i = 0; i < kPartitionEntries; ++i) {
        if (s[kPartitionTable + i * kPartitionEntrySize + kPartitionType] == 0xEE)
            return true;
    }
    return false;
}

// What the PC-98 table in device sector 1 says, when the disk has one.
struct Pc98Reading {
    enum { Absent, Valid, Invalid } state = Absent;
    bool empty_table = false;  // a PC-98 disk's table without a partition
    std::vector<Partition> parts;
    std::string why;
};

// A FAT boot sector records the device sector its volume starts at: at 0x1C,
// or at 0x18 in the short BPB of NEC's DOS 3.3. On a disk whose geometry is
// not recorded anywhere, this tells the true one from the others.
bool boot_sector_at(BlockStore& medium, uint64_t base, const Partition& p) {
    uint8_t b[kBootBytes];
    if (!medium.read_at(base + p.first * p.unit, sizeof b, b).ok())
        return false;
    return load_le32(b + kHiddenSectors) == p.first || load_le32(b + kNecHiddenSectors) == p.first;
}

// Device sectors per cylinder that PC-98 disks are known to have: 8 x 17
// (IDE and SASI), 16 x 63 and 16 x 255 (large emulated disks), 8 x 32 (SCSI),
// 8 x 25 (an early SCSI board), 4, 6 and 8 x 33 (SASI).
constexpr uint32_t kPc98Geometries[][2] = {{8, 17}, {16, 63}, {16, 255}, {8, 32},
                                           {8, 25}, {4, 33},  {6, 33},   {8, 33}};

Pc98Reading read_pc98(BlockStore& medium, const Container& c, const uint8_t* s0) {
    Pc98Reading r;
    if (c.floppy())
        return r;
    const uint32_t ss = c.sector_size;
    // Sector 0 is in s0 already when it is no larger than a boot sector.
    std::vector<uint8_t> ipl(s0, s0 + std::min<size_t>(ss, kBootBytes)), table(ss);
    ipl.resize(ss);
    if ((ss > kBootBytes && !medium.read_at(c.data_offset, ss, ipl.data()).ok()) ||
        !medium.read_at(c.data_offset + ss, ss, table.data()).ok())
        return r;
    const bool ipl_mark = has_pc98_ipl(ipl.data());
    const bool table_mark = has_pc98_table_mark(ipl.data(), ss);
    const bool any_entry = std::any_of(table.begin(), table.end(), [](uint8_t b) { return b != 0; });
    const uint64_t disk_sectors = c.data_size / ss;
    if (c.pc98_disk()) {
        if (ipl_mark && !table_mark) {
            r.state = Pc98Reading::Invalid;
            r.why =
                "the IPL sector carries no 0x55 0xAA: a disk in the old standard format has no "
                "partition table";
            return r;
        }
        bool empty = true;
        const Pc98Disk disk{ss, c.cylinders, c.heads, c.sectors, disk_sectors};
        if (!read_pc98_table(table.data(), disk, &r.parts, &empty, &r.why)) {
            r.state = Pc98Reading::Invalid;
            return r;
        }
        r.state = empty ? Pc98Reading::Absent : Pc98Reading::Valid;
        r.empty_table = empty;
        return r;
    }
    // A raw image or a device: nothing records the geometry, so it is the
    // one known geometry under which the table checks and every FAT
    // partition's boot sector names its own start.
    if (!any_entry || (!ipl_mark && !table_mark))
        return r;
    std::vector<uint64_t> products;
    for (const auto& g : kPc98Geometries) {
        const uint64_t per_cylinder = uint64_t{g[0]} * g[1];
        const uint64_t cylinders = disk_sectors / per_cylinder;
        if (cylinders == 0 || cylinders > 65535)
            continue;
        const Pc98Disk disk{ss, static_cast<uint32_t>(cylinders), g[0], g[1], disk_sectors};
        std::vector<Partition> parts;
        bool empty = true;
        std::string why;
        if (!read_pc98_table(table.data(), disk, &parts, &empty, &why) || empty)
            continue;
        const bool named = std::all_of(parts.begin(), parts.end(), [&](const Partition& p) {
            return !is_fat_partition(p) || boot_sector_at(medium, c.data_offset, p);
        });
        if (!named)
            continue;
        if (std::find(products.begin(), products.end(), per_cylinder) == products.end())
            products.push_back(per_cylinder);
        r.parts = parts;
    }
    if (products.size() == 1) {
        r.state = Pc98Reading::Valid;
        return r;
    }
    r.parts.clear();
    // Without the IPL's signature nothing says this is a PC-98 disk: sector
    // 1 may hold anything (boot loader code, a damaged volume's data).
    if (products.empty() && !ipl_mark)
        return r;
    r.state = Pc98Reading::Invalid;
    r.why = products.empty() ? "the PC-98 partition table fits no known disk geometry"
                             : "the PC-98 partition table fits more than one disk geometry";
    return r;
}

// The same partitions, by where they start.
bool same_starts(const std::vector<Partition>& a, const std::vector<Partition>& b) {
    std::vector<uint64_t> x, y;
    for (const Partition& p : a) {
        if (!is_extended_type(p.type) || p.pc98)
            x.push_back(p.first * p.unit);
    }
    for (const Partition& p : b) {
        if (!is_extended_type(p.type) || p.pc98)
            y.push_back(p.first * p.unit);
    }
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

// A floppy of a PC-98 format whose boot sector has no BPB: its DOS knows the
// layout from the format, and the FAT's media byte says which format it is.
// Both FAT copies must begin alike before the layout is taken.
bool bpb_less_floppy(BlockStore& medium, const Container& c, uint8_t* boot, std::string* why) {
    const FloppyFormat* f = floppy_format(c);
    if (f == nullptr || !f->bpb_less)
        return false;
    const uint32_t ss = f->sector_size;
    std::vector<uint8_t> first(ss), second(ss);
    if (!medium.read_at(c.data_offset + ss, ss, first.data()).ok() ||
        !medium.read_at(c.data_offset + (uint64_t{f->fat_sectors} + 1) * ss, ss, second.data()).ok())
        return false;
    char media[8];
    std::snprintf(media, sizeof media, "0x%02X", first[0]);
    if (first[0] != f->media || first[1] != 0xFF || first[2] != 0xFF) {
        *why = std::string("no BPB, and the FAT's media byte (") + media + ") is not that of a " + f->name +
               " floppy";
        return true;
    }
    if (first != second) {
        *why = std::string("no BPB, and the two FAT copies of the ") + f->name + " floppy differ";
        return true;
    }
    std::memset(boot, 0, kBootBytes);
    store_le16(boot + kBytesPerSector, static_cast<uint16_t>(ss));
    boot[kSectorsPerCluster] = f->sectors_per_cluster;
    store_le16(boot + kReservedSectors, 1);
    boot[kFatCount] = f->fats;
    store_le16(boot + kRootEntries, f->root_entries);
    store_le16(boot + kTotalSectors16, static_cast<uint16_t>(f->cylinders * f->heads * f->sectors));
    boot[kMedia] = f->media;
    store_le16(boot + kSectorsPerFat16, f->fat_sectors);
    why->clear();
    return true;
}

// Where the volume lies in the medium, as choosing the table found it.
struct VolumePlace {
    uint64_t offset = 0;           // the byte of the medium its boot sector starts at
    std::optional<uint64_t> room;  // the bytes its partition gives it
    bool pc98 = false;             // the partition is one of a PC-98 table
    int partition = 0;             // the partition's number; 0: the volume at the medium's start
    uint8_t type = 0;              // the partition's type byte
    std::string note;              // which of several FAT partitions was taken, when partition 0 chose
    int overlapped = 0;            // another partition of the table that shares sectors with this one
    // Whether boot already holds the volume's boot sector: sector 0 of the
    // medium, read when choosing, or one made from a floppy's format.
    bool boot_read = false;
    uint8_t boot[kBootBytes] = {};
};

std::string partition_name(int number) {
    return "partition " + num(number);
}

std::string type_hex(uint8_t type) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", type);
    return hex;
}

std::string first_of_several(int number, uint64_t fat_parts) {
    return "mounted " + partition_name(number) + ", the first of " + num(fat_parts) + " FAT partitions";
}

// The partition of a PC-98 table the user asked for (0: the first awake FAT
// one). False with the reason in *why.
bool place_in_pc98(const std::vector<Partition>& parts, int partition, uint64_t base, VolumePlace* place,
                   std::string* why) {
    const Partition* chosen = nullptr;
    for (const Partition& p : parts) {
        // A sleeping partition (its active bit clear) is hidden from DOS.
        if (partition == 0 ? is_fat_partition(p) && (p.type & 0x80) != 0 : p.number == partition) {
            chosen = &p;
            break;
        }
    }
    if (chosen == nullptr) {
        *why =
            partition == 0 ? "no FAT12/FAT16 partition found" : partition_name(partition) + " does not exist";
        return false;
    }
    const std::string name = partition_name(chosen->number);
    const std::string type = type_hex(chosen->type);
    if (!is_fat_partition(*chosen)) {
        *why = (chosen->type & 0x7F) == 0x61
                   ? name + " (type " + type + ") is FAT32; FAT32 volumes are not supported"
                   : name + " (type " + type + ") is not a FAT12/FAT16 partition";
        return false;
    }
    if (partition == 0) {
        const auto fat_parts = std::count_if(parts.begin(), parts.end(), [](const Partition& p) {
            return is_fat_partition(p) && (p.type & 0x80) != 0;
        });
        if (fat_parts > 1)
            place->note = first_of_several(chosen->number, static_cast<uint64_t>(fat_parts));
    }
    place->offset = base + chosen->first * chosen->unit;
    // The volume must not reach into the next partition: its writes would land there.
    place->room = chosen->count * chosen->unit;
    place->pc98 = true;
    place->partition = chosen->number;
    place->type = chosen->type;
    return true;
}

// The partition of the MBR (or of the table in the volume's own boot sector)
// the user asked for (0: the first FAT one). False with the reason in *why.
bool place_in_mbr(BlockStore& medium, const uint8_t* s0, uint64_t units, bool table, int partition,
                  uint64_t base, VolumePlace* place, std::string* why) {
    // A partition that starts at sector 0 is the volume whose boot sector
    // holds the table.
    const bool own_table = !table && looks_like_boot_sector(s0) && is_table_in_boot_sector(s0, units);
    if (!table && !own_table) {
        *why = "no partition table, so " + partition_name(partition) + " does not exist";
        return false;
    }
    IoResult failed_read;
    const std::vector<Partition> parts = list_partitions(medium, base, s0, units, &failed_read);
    const Partition* chosen = choose_partition(parts, partition, failed_read, why);
    if (chosen == nullptr)
        return false;
    if (partition == 0) {
        const auto fat_parts =
            std::count_if(parts.begin(), parts.end(), [](const Partition& p) { return is_fat_type(p.type); });
        if (fat_parts > 1)
            place->note = first_of_several(chosen->number, static_cast<uint64_t>(fat_parts));
    }
    if (is_extended_type(chosen->type)) {
        *why = partition_name(chosen->number) + " is an extended partition, not a volume";
        return false;
    }
    // A partition that shares sectors with this one but starts elsewhere
    // holds another volume, which a write to those sectors changes too. (One
    // that starts at the same sector is this very volume listed twice.)
    for (const Partition& p : parts) {
        if (p.number != chosen->number && !is_extended_type(p.type) && p.first != chosen->first &&
            p.first < chosen->first + chosen->count && chosen->first < p.first + p.count) {
            place->overlapped = p.number;
            break;
        }
    }
    place->offset = base + chosen->first * kTableUnit;
    // The volume is kept inside its partition: past the end lies the next one.
    place->room = chosen->count * kTableUnit;
    place->partition = chosen->number;
    place->type = chosen->type;
    return true;
}

// Whether the PC-98 table numbers the partitions (else the MBR does, or
// there is no table), by --scheme and by what the tables in sector 0 (s) and
// in sector 1 (pc98) say. False with the reason in *why when neither may be
// read.
bool choose_table(const Container& c, BlockStore& medium, const uint8_t* s, uint64_t units, bool table,
                  const Pc98Reading& pc98, bool* use_pc98, std::string* why) {
    const int scheme = disk_state().scheme;
    *use_pc98 = false;
    if (scheme == 1) {
        if (pc98.state != Pc98Reading::Valid) {
            *why = pc98.state == Pc98Reading::Invalid ? pc98.why : "no PC-98 partition table";
            return false;
        }
        *use_pc98 = true;
    } else if (scheme == 0 && pc98.state == Pc98Reading::Valid) {
        *use_pc98 = true;
        if (table) {
            IoResult failed_read;
            if (!same_starts(list_partitions(medium, c.data_offset, s, units, &failed_read), pc98.parts)) {
                *why =
                    "the MBR and the PC-98 partition table describe different partitions; "
                    "--scheme=pc98 or --scheme=mbr says which to read";
                return false;
            }
            // Both describe the same partitions: a disk converted for PC/AT
            // machines. The table of the machine the container comes from numbers them.
            *use_pc98 = c.pc98_disk();
        }
    } else if (scheme == 0 && pc98.state == Pc98Reading::Invalid && (c.pc98_disk() || !table)) {
        *why = pc98.why;
        return false;
    }
    if (!*use_pc98 && pc98.empty_table && !table && !plausible_bpb(s)) {
        // A disk an emulator created and nobody partitioned: an IPL and
        // an empty table.
        *why = "the PC-98 partition table holds no partition";
        return false;
    }
    return true;
}

// Where the volume lies: in a partition of the PC-98 table or of the MBR,
// or at the medium's start. Reads sector 0 and, as the table needs, the rest
// of the tables. False with the reason in *why.
bool choose_place(BlockStore& medium, const Container& c, int partition, VolumePlace* place,
                  std::string* why) {
    const uint64_t base = c.data_offset;
    const uint64_t size = c.data_size;
    const uint64_t units = size / kTableUnit;
    const int scheme = disk_state().scheme;
    uint8_t* s = place->boot;
    if (size < kBootBytes) {
        *why = "too short to hold a boot sector";
        return false;
    }
    if (const IoResult read = medium.read_at(base, kBootBytes, s); !read.ok()) {
        *why = read_failure(read, "too short to hold a boot sector", "reading sector 0 failed");
        return false;
    }
    if (!plausible_bpb(s) && is_gpt_protective(s)) {
        *why = "GPT partition tables are not supported";
        return false;
    }
    const bool table = is_partition_table(s, units);
    const Pc98Reading pc98 = scheme == 2 || (partition == 0 && plausible_bpb(s) && scheme == 0)
                                 ? Pc98Reading{}
                                 : read_pc98(medium, c, s);
    bool use_pc98 = false;
    if (!choose_table(c, medium, s, units, table, pc98, &use_pc98, why))
        return false;
    if (use_pc98)
        return place_in_pc98(pc98.parts, partition, base, place, why);
    place->offset = base;
    if (partition == 0 && !table) {
        place->boot_read = true;
        std::string floppy_why;
        if (!plausible_bpb(s) && bpb_less_floppy(medium, c, s, &floppy_why)) {
            if (!floppy_why.empty()) {
                *why = floppy_why;
                return false;
            }
        }
        return true;
    }
    if (partition == 0 && plausible_bpb(s)) {
        // A boot sector whose code happens to look like a partition table:
        // its BPB decides.
        place->boot_read = true;
        return true;
    }
    return place_in_mbr(medium, s, units, table, partition, base, place, why);
}

// The one check of the boot sector wherever the volume lies: read it (unless
// choosing the place did), recognise it as a boot sector (one made from a
// floppy's format has a BPB as plausible as any), take its geometry, and keep
// the volume inside the room its partition gives it. Fills v; false with the
// reason in *why.
bool check_volume_at(BlockStore& medium, const Container& c, VolumePlace* at, Volume* v, std::string* why) {
    const VolumePlace& place = *at;
    const std::string name = partition_name(place.partition);
    // The disk ends where the container's sectors do: a file may hold more
    // bytes after them (an NHD's trailing bytes), which no partition reaches.
    if (place.offset + kBootBytes > c.data_offset + c.data_size) {
        *why = name + " lies outside the image";
        return false;
    }
    if (!place.boot_read) {
        if (const IoResult read = medium.read_at(place.offset, kBootBytes, at->boot); !read.ok()) {
            *why = read_failure(read, name + " lies outside the image",
                                name + ": reading its boot sector failed");
            return false;
        }
    }
    if (!looks_like_boot_sector(place.boot)) {
        *why = place.partition == 0 ? "no FAT volume found"
                                    : name + " (type " + type_hex(place.type) + ") holds no FAT volume";
        return false;
    }
    BootGeometry geometry;
    if (!check_boot_sector(place.boot, &geometry, why))
        return false;
    const uint32_t bps = geometry.params.bytes_per_sector;
    const uint64_t volume_bytes = uint64_t{geometry.total_sectors} * bps;
    if (place.room && place.pc98 && volume_bytes > *place.room) {
        *why = name + ": its volume (" + num(volume_bytes) + " bytes) is larger than the partition (" +
               num(*place.room) + " bytes)";
        return false;
    }
    // A volume an MBR partition is too small for (a damaged boot sector, or
    // a table edited after the format) keeps to its partition as a volume
    // keeps to a short image: its sectors past the end are not there. Only
    // the FATs and the root directory must lie inside, or nothing could be
    // read at all.
    const uint64_t system_bytes = uint64_t{geometry.params.first_data_sector} * bps;
    if (place.room && system_bytes > *place.room) {
        *why = name + ": its boot sector, FATs and root directory (" + num(system_bytes) +
               " bytes) do not fit in the partition (" + num(*place.room) + " bytes)";
        return false;
    }
    v->params = geometry.params;
    v->total_sectors = geometry.total_sectors;
    v->sectors_per_cluster = geometry.sectors_per_cluster;
    v->boot_marked_dirty = geometry.marked_dirty;
    v->fsinfo_sector = geometry.fsinfo_sector;
    v->below_fat32_minimum = geometry.below_fat32_minimum;
    v->offset = place.offset;
    v->medium_size = medium.size();
    const uint64_t present = (c.data_offset + c.data_size - place.offset) / bps;
    v->present_sectors = static_cast<uint32_t>(std::min<uint64_t>(present, v->total_sectors));
    if (place.room && *place.room / bps < v->present_sectors) {
        v->present_sectors = static_cast<uint32_t>(*place.room / bps);
        v->ends_at_partition = true;
    }
    return true;
}

// What the mount says of where it found the volume, each empty when there
// is nothing to say.
struct PlaceNotes {
    std::string chosen;     // which of several FAT partitions partition 0 took
    std::string overlap;    // the partition and the other one it shares sectors with
    std::string cut_short;  // the partition that ends the volume before its last sector
};

// Finds the volume in the medium, checks its boot sector and fills v. False
// with the reason in *why.
bool find_volume(BlockStore& medium, const Container& c, int partition, Volume* v, std::string* why,
                 PlaceNotes* notes) {
    VolumePlace place;
    if (!choose_place(medium, c, partition, &place, why))
        return false;
    notes->chosen = place.note;
    if (!check_volume_at(medium, c, &place, v, why))
        return false;
    if (place.overlapped != 0) {
        notes->overlap = partition_name(place.partition) + " overlaps " + partition_name(place.overlapped) +
                         " in the partition table; a write to the sectors they share changes both";
    }
    if (v->ends_at_partition)
        notes->cut_short = partition_name(place.partition);
    return true;
}

// FAT copies that differ are damage the user should know of before Tarvix
// writes: it reads the first copy and writes every FAT sector it changes to
// all copies, so a sector where copy 2 held the better data is overwritten.
// Only the sectors that hold cluster entries are compared, the ones Tarvix
// reads and writes; a FAT as large as the boot sector allows (65535 sectors
// of 4 KiB) could otherwise take minutes. A read that fails ends the
// comparison without a word: the sector is reported where the program reads it.
//
// What each copy held is what a later write of it is checked against (that no
// other program changed it since): the volume keeps how far each copy was
// compared, and the sectors of copy 2 on that differed from the first copy.
std::string compare_fat_copies(Volume& v, BlockStore& medium) {
    const DriveParams& dp = v.params;
    // With mirroring off the other copies are stale by design: only the
    // active one is read and written.
    if (dp.fat_count < 2 || dp.mirroring_off)
        return {};
    const FatKind kind = fat_kind_of(dp);
    const uint32_t bps = dp.bytes_per_sector;
    const auto used = static_cast<uint32_t>((fat_bytes_for(kind, dp.max_cluster) + bps - 1) / bps);
    const uint32_t sectors = std::min<uint32_t>(used, dp.sectors_per_fat);
    // The copies go chunk by chunk, each chunk of every copy read and compared
    // in two buffers of 128 KiB (a 16-bit FAT in one read per copy, a card's
    // 4 MiB in 32), straight from the medium: the read-ahead blocks are left
    // to what the run reads again (the windows, the directories).
    // Not cleared first: a chunk is looked at only when its read filled it.
    constexpr size_t kChunkBytes = size_t{128} * 1024;
    const uint32_t chunk = std::min(sectors, std::max<uint32_t>(1, static_cast<uint32_t>(kChunkBytes / bps)));
    const size_t span = static_cast<size_t>(chunk) * bps;
    const std::unique_ptr<uint8_t[]> first = std::make_unique_for_overwrite<uint8_t[]>(span);
    const std::unique_ptr<uint8_t[]> other = std::make_unique_for_overwrite<uint8_t[]>(span);
    const auto read_part = [&](uint32_t copy, uint32_t from, uint32_t n, uint8_t* into) {
        const uint32_t at = dp.first_fat_sector + copy * dp.sectors_per_fat + from;
        return at + n <= v.present_sectors &&
               medium.read_fresh_at(v.offset + uint64_t{at} * bps, size_t{n} * bps, into).ok();
    };
    // As if each copy were read whole: a copy whose read fails counts as not
    // compared at all, and one of the first copy leaves none compared.
    v.fat_compared.assign(dp.fat_count, 0);
    std::vector<std::string> differ(dp.fat_count);
    std::vector<std::vector<uint32_t>> kept(dp.fat_count);
    std::vector<bool> failed(dp.fat_count, false);
    // A 32-bit FAT's free count, made from the first copy as it is read.
    std::optional<Fat32Pass> pass;
    if (kind == FatKind::fat32 && used <= dp.sectors_per_fat)
        pass.emplace(dp.max_cluster, dp.root_cluster);
    const uint64_t entries = uint64_t{dp.max_cluster} + 1;
    const uint32_t per_sector = bps / 4;
    const auto forget = [&](uint32_t copy) {
        failed[copy] = true;
        v.fat_compared[copy] = 0;
        differ[copy].clear();
        for (const uint32_t at : kept[copy]) v.read_bytes.erase(at);
    };
    for (uint32_t from = 0; from < sectors; from += chunk) {
        const uint32_t n = std::min(chunk, sectors - from);
        if (!read_part(0, from, n, first.get())) {
            for (uint32_t copy = 1; copy < dp.fat_count; ++copy) forget(copy);
            v.fat_compared.clear();
            return {};
        }
        if (pass) {
            const auto at = static_cast<uint32_t>(uint64_t{from} * per_sector);
            pass->take(at,
                       static_cast<uint32_t>(std::min<uint64_t>(entries, uint64_t{from + n} * per_sector)),
                       first.get());
        }
        for (uint32_t copy = 1; copy < dp.fat_count; ++copy) {
            if (failed[copy])
                continue;
            if (!read_part(copy, from, n, other.get())) {
                forget(copy);
                continue;
            }
            for (uint32_t s = from; s < from + n; ++s) {
                const uint8_t* held = other.get() + size_t{s - from} * bps;
                if (std::memcmp(first.get() + size_t{s - from} * bps, held, bps) == 0)
                    continue;
                const uint32_t copy_at = dp.first_fat_sector + copy * dp.sectors_per_fat + s;
                v.read_bytes[copy_at].assign(held, held + bps);
                kept[copy].push_back(copy_at);
                if (differ[copy].empty()) {
                    differ[copy] = v.name + ": the FAT copies differ, first in sector " + num(copy_at) +
                                   " (sector " + num(s) + " of copy " + num(copy + 1) +
                                   "); Tarvix reads copy 1 and writes what it changes to every copy";
                }
            }
        }
    }
    v.fat_compared[0] = sectors;
    if (pass)
        v.mount_count = pass->finish();
    for (uint32_t copy = 1; copy < dp.fat_count; ++copy) {
        if (!failed[copy])
            v.fat_compared[copy] = sectors;
    }
    // The first copy that differs, in the order the copies were read; the
    // reads stopped at the first copy that failed.
    for (uint32_t copy = 1; copy < dp.fat_count; ++copy) {
        if (failed[copy]) {
            for (uint32_t later = copy + 1; later < dp.fat_count; ++later) forget(later);
            return {};
        }
        if (!differ[copy].empty())
            return differ[copy];
    }
    return {};
}

char upper_letter(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// "PATH@N" names partition N; anything else is a path as it stands.
void split_location(const std::string& location, std::string* path, int* partition) {
    *path = location;
    *partition = 0;
    const size_t at = location.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == location.size() || location.size() - at - 1 > 6)
        return;
    for (size_t i = at + 1; i < location.size(); ++i) {
        if (location[i] < '0' || location[i] > '9')
            return;
    }
    *path = location.substr(0, at);
    *partition = std::stoi(location.substr(at + 1));
}

}  // namespace

bool mount_store(char letter, std::unique_ptr<BlockStore> medium, int partition, const std::string& name,
                 std::string* error, std::string* warning) {
    letter = upper_letter(letter);
    if (letter < 'A' || letter > 'Z') {
        *error = name + ": drive letter is not A to Z";
        return false;
    }
    DiskState& state = disk_state();
    if (state.volumes[letter - 'A'] != nullptr) {
        *error = name + ": drive " + std::string(1, letter) + " is already mounted";
        return false;
    }
    auto v = std::make_unique<Volume>();
    std::string why;
    PlaceNotes notes;
    std::string path;
    int named_partition;
    split_location(name, &path, &named_partition);
    Container container;
    bool found = identify_container(*medium, path, &container, &why);
    if (found) {
        medium = map_container(std::move(medium), container);
        found = find_volume(*medium, container, partition, v.get(), &why, &notes);
    }
    if (!found) {
        *error = name + ": " + why;
        return false;
    }
    v->letter = letter;
    v->name = name;
    v->params.drive_index = static_cast<uint16_t>(letter - 'A');
    const std::string differ = compare_fat_copies(*v, *medium);
    medium->mounted();
    // The sink is chosen here, once: the sector layer never asks whether
    // this is a dry run.
    const uint16_t bps = v->params.bytes_per_sector;
    v->medium = medium.get();
    v->sink = direct_sink(std::move(medium), v->offset, bps);
    if (state.dry_run)
        v->sink = overlay_sink(std::move(v->sink), bps);
    // The mount's lines, one per fact, in the order a user meets them.
    std::vector<std::string> lines;
    if (!notes.chosen.empty())
        lines.push_back(name + ": " + notes.chosen + " (" + name + "@N mounts partition N)");
    if (!notes.overlap.empty())
        lines.push_back(name + ": " + notes.overlap);
    if (!notes.cut_short.empty()) {
        lines.push_back(name + ": " + notes.cut_short + " is shorter than its volume (" +
                        num(v->present_sectors) + " of " + num(v->total_sectors) +
                        " sectors); Tarvix reads and writes none of the sectors past its end");
    } else if (v->present_sectors < v->total_sectors) {
        lines.push_back(name + ": image is shorter than its volume (" + num(v->present_sectors) + " of " +
                        num(v->total_sectors) + " sectors)");
    }
    if (!differ.empty())
        lines.push_back(differ);
    if (v->params.mirroring_off) {
        lines.push_back(name + ": FAT mirroring is off; Tarvix reads and writes FAT copy " +
                        num(v->params.active_fat + 1) + " only");
    }
    if (v->below_fat32_minimum) {
        v->write_refusal = "a FAT32 volume of fewer than 65525 clusters";
        lines.push_back(name + ": a FAT32 volume of " + num(v->params.max_cluster - 1) +
                        " clusters, fewer than 65525, which other systems read as FAT16; nothing on it will "
                        "be written");
    }
    if (!container.write_refusal.empty())
        lines.push_back(name + ": " + container.write_refusal + "; nothing on it will be written");
    warning->clear();
    for (const std::string& line : lines) *warning += (warning->empty() ? "" : "\ntarvix: ") + line;
    state.volumes[letter - 'A'] = std::move(v);
    return true;
}

bool mount_path(char letter, const std::string& location, std::string* error, std::string* warning) {
    std::string path;
    int partition;
    split_location(location, &path, &partition);
    if (partition == 0 && path != location) {
        *error = location + ": partition 0 does not exist";
        return false;
    }
    std::unique_ptr<BlockStore> medium;
    std::string device_warning;
    if (!open_medium(path, &medium, error, &device_warning))
        return false;
    const DiskState& state = disk_state();
    const bool journal = state.journal_on && !state.dry_run;
    struct stat st;
    if (journal && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
        dir_on_device(state.undo_dir, st.st_rdev)) {
        // Writing the device would overwrite the journal's own blocks, or
        // unmount it from under the journal.
        *error = location + ": the undo directory " + state.undo_dir +
                 " lies on this device; choose another with --undo-dir";
        return false;
    }
    std::string short_warning;
    if (!mount_store(letter, std::move(medium), partition, location, error, &short_warning))
        return false;
    if (journal) {
        Volume& v = *volume_letter(letter);
        attach_journal(v, path, partition, disk_journal_dir(state.undo_dir));
        // Runs cut short on this volume, so that the user knows the way back.
        JournalHeader here;
        std::string why;
        if (volume_identity(*v.sink, v, &here, &why)) {
            for (const std::string& left : interrupted_journals(state.undo_dir, here)) {
                console_write_native(Stream::Err, "tarvix: an interrupted run left " + left +
                                                      "; tarvix --undo " + shell_quoted(left) +
                                                      " puts the disk back\n");
            }
        }
    }
    *warning = !device_warning.empty() ? device_warning : short_warning;
    if (!device_warning.empty() && !short_warning.empty())
        *warning += "\ntarvix: " + short_warning;
    return true;
}

void unmount_all() {
    for (auto& v : disk_state().volumes) v.reset();
}

Volume* volume_at(int drive_index) {
    if (drive_index < 0 || drive_index >= 26)
        return nullptr;
    return disk_state().volumes[drive_index].get();
}

Volume* volume_letter(char letter) {
    letter = upper_letter(letter);
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    return disk_state().volumes[letter - 'A'].get();
}

void set_dry_run(bool on) {
    disk_state().dry_run = on;
}

bool dry_run() {
    return disk_state().dry_run;
}

bool claim_for_writing(int drive_index) {
    const Volume* v = volume_at(drive_index);
    if (v == nullptr || v->medium == nullptr || disk_state().dry_run)
        return true;
    // The run's journal would expire old journals by a number it cannot read.
    if (const DiskState& state = disk_state(); state.journal_on && !state.undo_keep_refusal.empty()) {
        console_write_native(Stream::Err, "tarvix: " + state.undo_keep_refusal + "\n");
        return false;
    }
    std::string why = v->write_refusal;
    if (why.empty() && v->medium->claim_for_writing(&why))
        return true;
    console_write_native(Stream::Err, "tarvix: " + v->name + ": cannot be written: " + why +
                                          " (--dry-run shows what a run would do)\n");
    return false;
}

}  // namespace tarvix::host
