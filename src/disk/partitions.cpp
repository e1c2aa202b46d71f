#include "disk/partitions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/boot_record.h"
#include "base/bytes.h"
#include "base/numbers.h"
#include "disk/boot_sector.h"

namespace tarvix::host {

namespace {

// The i-th of the four entries of a partition table in sector s.
const uint8_t* table_entry(const uint8_t* s, int i) {
    return s + kPartitionTable + static_cast<ptrdiff_t>(i) * kPartitionEntrySize;
}

// Far more logical drives than any disk has; a chain longer than this loops.
constexpr int kMaxLogical = 128;

// The logical drives of one extended partition, walked as Linux walks them:
// each extended boot record holds the data partition(s) of one logical drive,
// relative to itself, and a link to the next record, relative to the start of
// the extended partition. The walk stops at a link outside the store or the
// extended partition, a record seen before, or a missing signature.
void walk_extended(BlockStore& store, uint64_t base, uint64_t store_units, const Partition& ext,
                   std::vector<Partition>* out, int* next_number, IoResult* failed_read) {
    std::set<uint64_t> seen;
    uint64_t record = ext.first;
    uint64_t record_size = ext.count;
    for (int steps = 0; steps < kMaxLogical; ++steps) {
        if (record >= store_units || !seen.insert(record).second)
            return;
        uint8_t s[kBootBytes];
        if (const IoResult read = store.read_at(base + record * kTableUnit, sizeof s, s); !read.ok()) {
            if (failed_read->ok())
                *failed_read = read;
            return;
        }
        if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
            return;
        for (int i = 0; i < kPartitionEntries; ++i) {
            const uint8_t* e = table_entry(s, i);
            const uint64_t first = load_le32(e + kPartitionFirstLba);
            const uint64_t count = load_le32(e + kPartitionSectors);
            if (count == 0 || is_extended_type(e[kPartitionType]))
                continue;
            // The third and fourth entries often hold garbage; they count only
            // when they lie inside this record's part of the extended partition.
            if (i >= 2 && (first + count > record_size || record + first + count > ext.first + ext.count)) {
                continue;
            }
            out->push_back({(*next_number)++, e[kPartitionType], record + first, count});
        }
        uint64_t link = 0;
        for (int i = 0; i < kPartitionEntries && link == 0; ++i) {
            const uint8_t* e = table_entry(s, i);
            if (load_le32(e + kPartitionSectors) != 0 && is_extended_type(e[kPartitionType])) {
                link = load_le32(e + kPartitionFirstLba);
                record_size = load_le32(e + kPartitionSectors);
            }
        }
        if (link == 0 || link >= ext.count)
            return;
        record = ext.first + link;
    }
}

// A PC-98 table entry.
constexpr int kPc98EntrySize = 32;
constexpr int kPc98Mid = 0x00;
constexpr int kPc98Sid = 0x01;
constexpr int kPc98Pad1 = 0x02;
constexpr int kPc98Pad2 = 0x03;
constexpr int kPc98IplSector = 0x04;
constexpr int kPc98IplHead = 0x05;
constexpr int kPc98StartSector = 0x08;
constexpr int kPc98StartHead = 0x09;
constexpr int kPc98StartCylinder = 0x0A;
constexpr int kPc98EndSector = 0x0C;
constexpr int kPc98EndHead = 0x0D;
constexpr int kPc98EndCylinder = 0x0E;

std::string hex8(uint8_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

}  // namespace

bool is_fat_partition(const Partition& p) {
    if (!p.pc98)
        return is_fat_type(p.type);
    // FAT12, FAT16 below 32 MB, FAT16; the top bit marks the partition active.
    const uint8_t sid = p.type & 0x7F;
    return sid == 0x01 || sid == 0x11 || sid == 0x21;
}

bool has_pc98_ipl(const uint8_t* ipl) {
    return std::memcmp(ipl + 4, "IPL1", 4) == 0 || std::memcmp(ipl + 4, "Linux 98", 8) == 0 ||
           std::memcmp(ipl + 4, "GRUB/98 ", 8) == 0;
}

bool has_pc98_table_mark(const uint8_t* ipl, uint32_t sector_size) {
    const auto mark_at = [&](uint32_t at) { return ipl[at] == 0x55 && ipl[at + 1] == 0xAA; };
    return mark_at(0xFE) || mark_at(sector_size - 2);
}

bool read_pc98_table(const uint8_t* table, const Pc98Disk& d, std::vector<Partition>* parts, bool* empty,
                     std::string* why) {
    parts->clear();
    const uint32_t entries = std::min<uint32_t>(16, d.sector_size / kPc98EntrySize);
    const uint64_t per_cylinder = uint64_t{d.heads} * d.sectors;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = table + static_cast<ptrdiff_t>(i) * kPc98EntrySize;
        if (e[kPc98Mid] == 0 && e[kPc98Sid] == 0)
            continue;
        const std::string name = "PC-98 partition " + num(i + 1) + ": ";
        if (e[kPc98Pad1] != 0 || e[kPc98Pad2] != 0) {
            *why = name + "pad bytes (" + hex8(e[kPc98Pad1]) + " " + hex8(e[kPc98Pad2]) + ") are not 0";
            return false;
        }
        const struct {
            const char* field;
            uint8_t value;
            uint32_t limit;
            const char* of;
        } ranges[] = {{"IPL sector", e[kPc98IplSector], d.sectors, "sectors per track"},
                      {"IPL head", e[kPc98IplHead], d.heads, "heads"},
                      {"start sector", e[kPc98StartSector], d.sectors, "sectors per track"},
                      {"start head", e[kPc98StartHead], d.heads, "heads"},
                      {"end sector", e[kPc98EndSector], d.sectors, "sectors per track"},
                      {"end head", e[kPc98EndHead], d.heads, "heads"}};
        for (const auto& r : ranges) {
            if (r.value >= r.limit) {
                *why = name + r.field + " (" + num(r.value) + ") is not below the " + r.of + " (" +
                       num(r.limit) + ")";
                return false;
            }
        }
        const uint32_t start_cyl = load_le16(e + kPc98StartCylinder);
        const uint32_t end_cyl = load_le16(e + kPc98EndCylinder);
        if (start_cyl == 0) {
            *why = name + "start cylinder (0) is the cylinder of the partition table";
            return false;
        }
        if (start_cyl > end_cyl) {
            *why = name + "start cylinder (" + num(start_cyl) + ") is after its end cylinder (" +
                   num(end_cyl) + ")";
            return false;
        }
        // The end cylinder is the last one of the partition; some tools
        // write the disk's cylinder count instead, one past its end.
        if (end_cyl > d.cylinders) {
            *why = name + "end cylinder (" + num(end_cyl) + ") is beyond the disk's last cylinder (" +
                   num(d.cylinders - 1) + ")";
            return false;
        }
        const uint64_t first =
            (uint64_t{start_cyl} * d.heads + e[kPc98StartHead]) * d.sectors + e[kPc98StartSector];
        const uint64_t end =
            std::min<uint64_t>((uint64_t{end_cyl} + 1) * per_cylinder, uint64_t{d.cylinders} * per_cylinder);
        if (end > d.disk_sectors) {
            *why = name + "it ends at sector " + num(end) + ", beyond the end of the disk (" +
                   num(d.disk_sectors) + " sectors)";
            return false;
        }
        if (first >= end) {
            *why = name + "start sector " + num(first) + " is not before its end (" + num(end) + ")";
            return false;
        }
        for (const Partition& other : *parts) {
            if (first < other.first + other.count && other.first < end) {
                *why = "PC-98 partitions " + num(other.number) + " and " + num(i + 1) + " overlap";
                return false;
            }
        }
        parts->push_back({static_cast<int>(i + 1), e[kPc98Sid], first, end - first, d.sector_size, true});
    }
    *empty = parts->empty();
    return true;
}

bool is_fat_type(uint8_t t) {
    switch (t) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:  // FAT12, FAT16 < 32 MB, FAT16, FAT32, FAT32 (LBA), FAT16 (LBA)
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1B:
        case 0x1C:
        case 0x1E:  // the same, hidden
            return true;
        default:
            return false;
    }
}

bool is_extended_type(uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

namespace {

// What the four entries of a table in sector s say, once each has passed the
// checks every entry must: a status byte of 0x00 or 0x80, and either an empty
// slot (a count of 0, whatever its type byte says: Linux and the partitioning
// tools skip it too) or a start inside the store. False when one fails.
struct TableShape {
    int used = 0;
    bool starts_at_zero = false;           // an entry starts at the table's own sector
    bool extended_starts_at_zero = false;  // ... and is an extended partition
};

bool table_shape(const uint8_t* s, uint64_t store_units, TableShape* shape) {
    if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
        return false;
    for (int i = 0; i < kPartitionEntries; ++i) {
        const uint8_t* e = table_entry(s, i);
        if (e[kPartitionStatus] != 0x00 && e[kPartitionStatus] != 0x80)
            return false;
        const uint32_t first = load_le32(e + kPartitionFirstLba);
        const uint32_t count = load_le32(e + kPartitionSectors);
        if (count == 0)
            continue;
        if (first >= store_units)
            return false;
        ++shape->used;
        if (first == 0) {
            shape->starts_at_zero = true;
            shape->extended_starts_at_zero =
                shape->extended_starts_at_zero || is_extended_type(e[kPartitionType]);
        }
    }
    return true;
}

}  // namespace

bool is_partition_table(const uint8_t* s, uint64_t store_units) {
    TableShape shape;
    return table_shape(s, store_units, &shape) && !shape.starts_at_zero && shape.used > 0;
}

bool is_table_in_boot_sector(const uint8_t* s, uint64_t store_units) {
    // An extended partition at sector 0 would make the boot sector its own
    // chain of logical drives.
    TableShape shape;
    return table_shape(s, store_units, &shape) && shape.starts_at_zero && !shape.extended_starts_at_zero;
}

std::vector<Partition> list_partitions(BlockStore& store, uint64_t base, const uint8_t* mbr,
                                       uint64_t store_units, IoResult* failed_read) {
    std::vector<Partition> parts;
    std::vector<Partition> extended;
    for (int i = 0; i < kPartitionEntries; ++i) {
        const uint8_t* e = table_entry(mbr, i);
        const Partition p{i + 1, e[kPartitionType], load_le32(e + kPartitionFirstLba),
                          load_le32(e + kPartitionSectors)};
        if (p.count == 0)
            continue;
        if (is_extended_type(p.type))
            extended.push_back(p);
        parts.push_back(p);
    }
    int next_number = 5;
    for (const Partition& ext : extended)
        walk_extended(store, base, store_units, ext, &parts, &next_number, failed_read);
    return parts;
}

}  // namespace tarvix::host
