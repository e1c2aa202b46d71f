#include "host/partitions.h"

#include <set>

#include "base/bytes.h"
#include "host/boot_sector.h"

namespace tarvix::host {

namespace {

constexpr int kPartitionTable = 0x1BE;
constexpr int kEntrySize = 16;
constexpr int kEntryStatus = 0;
constexpr int kEntryType = 4;
constexpr int kEntryFirstLba = 8;
constexpr int kEntrySectors = 12;
// Far more logical drives than any disk has; a chain longer than this loops.
constexpr int kMaxLogical = 128;

// The logical drives of one extended partition, walked as Linux walks them:
// each extended boot record holds the data partition(s) of one logical drive,
// relative to itself, and a link to the next record, relative to the start of
// the extended partition. The walk stops at a link outside the store or the
// extended partition, a record seen before, or a missing signature.
void walk_extended(BlockStore& store, uint64_t store_units, const Partition& ext, std::vector<Partition>* out,
                   int* next_number, IoResult* failed_read) {
    std::set<uint64_t> seen;
    uint64_t record = ext.first;
    uint64_t record_size = ext.count;
    for (int steps = 0; steps < kMaxLogical; ++steps) {
        if (record >= store_units || !seen.insert(record).second)
            return;
        uint8_t s[kBootBytes];
        if (const IoResult read = store.read_at(record * kTableUnit, sizeof s, s); !read.ok()) {
            if (failed_read->ok())
                *failed_read = read;
            return;
        }
        if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
            return;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = s + kPartitionTable + i * kEntrySize;
            const uint64_t first = load_le32(e + kEntryFirstLba);
            const uint64_t count = load_le32(e + kEntrySectors);
            if (count == 0 || is_extended_type(e[kEntryType]))
                continue;
            // The third and fourth entries often hold garbage; they count only
            // when they lie inside this record's part of the extended partition.
            if (i >= 2 && (first + count > record_size || record + first + count > ext.first + ext.count)) {
                continue;
            }
            out->push_back({(*next_number)++, e[kEntryType], record + first, count});
        }
        uint64_t link = 0;
        for (int i = 0; i < 4 && link == 0; ++i) {
            const uint8_t* e = s + kPartitionTable + i * kEntrySize;
            if (load_le32(e + kEntrySectors) != 0 && is_extended_type(e[kEntryType])) {
                link = load_le32(e + kEntryFirstLba);
                record_size = load_le32(e + kEntrySectors);
            }
        }
        if (link == 0 || link >= ext.count)
            return;
        record = ext.first + link;
    }
}

}  // namespace

bool is_fat_type(uint8_t t) {
    switch (t) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0E:  // FAT12, FAT16 < 32 MB, FAT16, FAT16 (LBA)
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1E:  // the same, hidden
            return true;
        default:
            return false;
    }
}

bool is_extended_type(uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

bool is_partition_table(const uint8_t* s, uint64_t store_units) {
    if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
        return false;
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + kPartitionTable + i * kEntrySize;
        if (e[kEntryStatus] != 0x00 && e[kEntryStatus] != 0x80)
            return false;
        const uint32_t first = load_le32(e + kEntryFirstLba);
        const uint32_t count = load_le32(e + kEntrySectors);
        if (e[kEntryType] == 0 && count == 0)
            continue;
        if (first == 0 || count == 0 || first >= store_units)
            return false;
        ++used;
    }
    return used > 0;
}

std::vector<Partition> list_partitions(BlockStore& store, const uint8_t* mbr, uint64_t store_units,
                                       IoResult* failed_read) {
    std::vector<Partition> parts;
    std::vector<Partition> extended;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + kPartitionTable + i * kEntrySize;
        const Partition p{i + 1, e[kEntryType], load_le32(e + kEntryFirstLba), load_le32(e + kEntrySectors)};
        if (p.count == 0)
            continue;
        if (is_extended_type(p.type))
            extended.push_back(p);
        parts.push_back(p);
    }
    int next_number = 5;
    for (const Partition& ext : extended)
        walk_extended(store, store_units, ext, &parts, &next_number, failed_read);
    return parts;
}

}  // namespace tarvix::host
