#include "disk/boot_sector.h"

#include <cstring>

#include "base/boot_record.h"
#include "base/bytes.h"
#include "base/cluster.h"
#include "base/fat_codec.h"
#include "base/numbers.h"

namespace tarvix::host {

namespace {

// The reserved byte after the drive number: Windows and Linux set its bit 0
// while the volume is mounted and clear it at a clean unmount.
constexpr int kStateByte = 0x25;  // FAT12/FAT16, with an extended boot signature
constexpr uint8_t kStateDirty = 0x01;

// The most data clusters 16-bit entries can number (FAT16).
constexpr uint32_t kMaxFat16Clusters = 65524;

// The most data clusters 28-bit entries can number: cluster numbers run from
// 2 to 0x0FFFFFF6, above which the values are the bad and end marks.
constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;

// Extended flags: bit 7 set turns mirroring off, and bits 0-3 then name the
// one FAT copy (from 0) that is read and written.
constexpr uint16_t kMirroringOff = 0x80;
constexpr uint16_t kActiveFatBits = 0x0F;

// An FSInfo sector number that means "none".
constexpr uint32_t kNoFsInfo = 0xFFFF;

bool is_power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool has_jump(const uint8_t* b) {
    return (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
}

bool is_exfat(const uint8_t* b) {
    return std::memcmp(b + kOemName, "EXFAT   ", 8) == 0;
}

// The BPB's fields, as the checks read them.
struct Bpb {
    const uint8_t* sector;
    uint32_t bytes_per_sector;
    uint32_t sectors_per_cluster;
    uint32_t reserved;
    uint32_t fats;
    uint32_t root_entries;
    uint32_t sectors_per_fat;  // the 16-bit field; on FAT32 the 32-bit one
    uint32_t total;
    // A FAT32 boot sector: the 16-bit FAT size 0, the 32-bit one not, and no
    // fixed root directory. The fields after it are read only then.
    bool fat32;
    uint32_t ext_flags;
    Cluster root_cluster;
    uint32_t fsinfo_sector;
};

// A FAT32 boot sector by the rule Linux and fsck.fat use (the 16-bit FAT size
// 0 and the 32-bit one not, whatever the cluster count), and with no fixed
// root directory, as every FAT32 formatter writes it.
bool is_fat32_bpb(const uint8_t* b) {
    return load_le16(b + kSectorsPerFat16) == 0 && load_le32(b + kSectorsPerFat32) != 0 &&
           load_le16(b + kRootEntries) == 0;
}

Bpb read_bpb(const uint8_t* b) {
    const uint16_t total16 = load_le16(b + kTotalSectors16);
    const bool fat32 = is_fat32_bpb(b);
    return Bpb{b,
               load_le16(b + kBytesPerSector),
               b[kSectorsPerCluster],
               load_le16(b + kReservedSectors),
               b[kFatCount],
               load_le16(b + kRootEntries),
               fat32 ? load_le32(b + kSectorsPerFat32) : load_le16(b + kSectorsPerFat16),
               total16 != 0 ? total16 : load_le32(b + kTotalSectors32),
               fat32,
               fat32 ? load_le16(b + kExtFlags) : 0u,
               fat32 ? load_le32(b + kRootCluster) : 0u,
               fat32 ? load_le16(b + kFsInfoSector) : 0u};
}

// Where the areas of the volume start, from a BPB that passed the field checks.
struct Layout {
    uint64_t first_root;
    uint64_t first_data;
    uint64_t clusters;
    uint64_t max_cluster;
};

Layout lay_out(const Bpb& f) {
    Layout l{};
    l.first_root = f.reserved + uint64_t{f.fats} * f.sectors_per_fat;
    const uint64_t root_sectors =
        (uint64_t{f.root_entries} * 32 + f.bytes_per_sector - 1) / f.bytes_per_sector;
    l.first_data = l.first_root + root_sectors;
    l.clusters = f.total > l.first_data ? (f.total - l.first_data) / f.sectors_per_cluster : 0;
    l.max_cluster = l.clusters + 1;
    return l;
}

// Each check returns false with its reason in *why.

bool check_not_exfat(const Bpb& f, std::string* why) {
    if (!is_exfat(f.sector))
        return true;
    *why = "exFAT volumes are not supported";
    return false;
}

bool check_sector_size(const Bpb& f, std::string* why) {
    const uint32_t bps = f.bytes_per_sector;
    if (is_power_of_two(bps) && bps >= 256 && bps <= 4096)
        return true;
    *why = "bytes per sector (" + num(bps) + ") is not a power of two from 256 to 4096";
    return false;
}

bool check_cluster_size(const Bpb& f, std::string* why) {
    const uint32_t spc = f.sectors_per_cluster;
    if (!is_power_of_two(spc) || spc > 128) {
        *why = "sectors per cluster (" + num(spc) + ") is not a power of two from 1 to 128";
        return false;
    }
    const uint64_t cluster_bytes = uint64_t{spc} * f.bytes_per_sector;
    if (cluster_bytes > 32768) {
        *why = "a cluster of " + num(cluster_bytes) + " bytes is larger than 32 KiB";
        return false;
    }
    return true;
}

bool check_reserved_sectors(const Bpb& f, std::string* why) {
    if (f.reserved >= 1)
        return true;
    *why = "the boot sector reserves no sectors";
    return false;
}

bool check_fat_copies(const Bpb& f, std::string* why) {
    if (f.fats >= 1 && f.fats <= 16)
        return true;
    *why = "the number of FAT copies (" + num(f.fats) + ") is not from 1 to 16";
    return false;
}

// A FAT32 boot sector keeps its FAT size in a 32-bit field further on and
// leaves the 16-bit one 0; it has no fixed root directory either. (In a
// FAT12/FAT16 boot sector the same bytes hold the drive number and the serial
// number, so the 32-bit field alone proves nothing.)
bool check_fat_sectors(const Bpb& f, std::string* why) {
    if (f.sectors_per_fat != 0)
        return true;
    const bool fat32 =
        load_le32(f.sector + kSectorsPerFat32) != 0 && std::memcmp(f.sector + kFat32Type, "FAT32   ", 8) == 0;
    *why = fat32 ? "the FAT32 boot sector gives the root directory " + num(f.root_entries) +
                       " fixed entries; a FAT32 root directory is a cluster chain"
                 : "the FAT has no sectors";
    return false;
}

bool check_root_entries(const Bpb& f, std::string* why) {
    if (f.fat32 || f.root_entries >= 1)
        return true;
    *why = "the root directory has no entries";
    return false;
}

// With mirroring off, the active FAT must be one the volume has.
bool check_active_fat(const Bpb& f, std::string* why) {
    if (!f.fat32 || (f.ext_flags & kMirroringOff) == 0 || (f.ext_flags & kActiveFatBits) < f.fats)
        return true;
    *why = "the extended flags make FAT copy " + num((f.ext_flags & kActiveFatBits) + 1) + " active, of " +
           num(f.fats) + " copies";
    return false;
}

// The FSInfo sector lies among the reserved sectors, after the boot sector;
// 0 and 0xFFFF mean there is none.
bool check_fsinfo_sector(const Bpb& f, std::string* why) {
    const uint32_t s = f.fsinfo_sector;
    if (!f.fat32 || s == 0 || s == kNoFsInfo || s < f.reserved)
        return true;
    *why = "the FSInfo sector (" + num(s) + ") lies outside the " + num(f.reserved) + " reserved sectors";
    return false;
}

bool check_cluster_count(const Bpb& f, const Layout& l, std::string* why) {
    if (l.clusters < 1) {
        *why = "the total sector count (" + num(f.total) + ") leaves no data cluster";
        return false;
    }
    if (f.fat32 && l.clusters > kMaxFat32Clusters) {
        *why = num(l.clusters) + " clusters are more than a FAT32 volume can have (" +
               num(kMaxFat32Clusters) + ")";
        return false;
    }
    if (!f.fat32 && l.clusters > kMaxFat16Clusters) {
        *why = num(l.clusters) + " clusters are more than a FAT16 volume can have (" +
               num(kMaxFat16Clusters) + "); the boot sector is no FAT32 one";
        return false;
    }
    return true;
}

// The FAT32 root directory is a chain that starts in a data cluster.
bool check_root_cluster(const Bpb& f, const Layout& l, std::string* why) {
    if (!f.fat32)
        return true;
    if (f.root_cluster < 2) {
        *why = "the root directory's first cluster (" + num(f.root_cluster) + ") is not a data cluster";
        return false;
    }
    if (f.root_cluster > l.max_cluster) {
        *why = "the root directory's first cluster (" + num(f.root_cluster) +
               ") lies past the last cluster (" + num(l.max_cluster) + ")";
        return false;
    }
    return true;
}

bool check_fat_size(const Bpb& f, const Layout& l, std::string* why) {
    // The program and the namespace decide the entry width by the same rule.
    const FatKind kind =
        f.fat32 ? FatKind::fat32 : fat_kind_for_clusters(static_cast<uint32_t>(l.max_cluster - 1));
    const uint64_t fat_bytes = fat_bytes_for(kind, static_cast<uint32_t>(l.max_cluster));
    if (uint64_t{f.sectors_per_fat} * f.bytes_per_sector >= fat_bytes)
        return true;
    *why =
        "the FAT (" + num(f.sectors_per_fat) + " sectors) is too small for " + num(l.clusters) + " clusters";
    return false;
}

// A FAT12/FAT16 volume's geometry is described as the DOS drive parameter
// block describes it, in 16-bit fields: a volume whose root directory or data
// area starts beyond sector 65535 cannot be. (A FAT32 drive's fields are
// 32-bit, as the FAT32 DOS block's are.)
bool check_areas_fit(const Bpb& f, const Layout& l, std::string* why) {
    if (f.fat32)
        return true;
    if (l.first_root > 0xFFFF) {
        *why = "the root directory starts at sector " + num(l.first_root) + ", beyond sector 65535";
        return false;
    }
    if (l.first_data > 0xFFFF) {
        *why = "the data area starts at sector " + num(l.first_data) + ", beyond sector 65535";
        return false;
    }
    return true;
}

// In this order: each check may rely on the fields the ones before it passed.
using FieldCheck = bool (*)(const Bpb&, std::string*);
constexpr FieldCheck kFieldChecks[] = {check_not_exfat,        check_sector_size, check_cluster_size,
                                       check_reserved_sectors, check_fat_copies,  check_fat_sectors,
                                       check_root_entries,     check_active_fat,  check_fsinfo_sector};
using LayoutCheck = bool (*)(const Bpb&, const Layout&, std::string*);
constexpr LayoutCheck kLayoutChecks[] = {check_cluster_count, check_fat_size, check_root_cluster,
                                         check_areas_fit};

}  // namespace

bool plausible_bpb(const uint8_t* b) {
    const uint16_t bps = load_le16(b + kBytesPerSector);
    const uint8_t media = b[kMedia];
    return is_power_of_two(bps) && bps >= 256 && bps <= 4096 && is_power_of_two(b[kSectorsPerCluster]) &&
           b[kSectorsPerCluster] <= 128 && load_le16(b + kReservedSectors) >= 1 && b[kFatCount] >= 1 &&
           b[kFatCount] <= 16 && (media == 0xF0 || media >= 0xF8);
}

bool looks_like_boot_sector(const uint8_t* b) {
    return has_jump(b) || plausible_bpb(b) || is_exfat(b);
}

bool check_boot_sector(const uint8_t* b, BootGeometry* geometry, std::string* why) {
    const Bpb f = read_bpb(b);
    for (FieldCheck check : kFieldChecks) {
        if (!check(f, why))
            return false;
    }
    const Layout l = lay_out(f);
    for (LayoutCheck check : kLayoutChecks) {
        if (!check(f, l, why))
            return false;
    }

    DriveParams& p = geometry->params;
    p = DriveParams{};
    p.bytes_per_sector = static_cast<uint16_t>(f.bytes_per_sector);
    p.cluster_mask = static_cast<uint16_t>(f.sectors_per_cluster - 1);
    p.cluster_shift = 0;
    while ((1u << p.cluster_shift) < f.sectors_per_cluster) ++p.cluster_shift;
    p.first_fat_sector = static_cast<uint16_t>(f.reserved);
    p.fat_count = static_cast<uint16_t>(f.fats);
    p.root_entries = static_cast<uint16_t>(f.root_entries);
    p.first_root_sector = static_cast<uint32_t>(l.first_root);
    p.first_data_sector = static_cast<uint32_t>(l.first_data);
    p.max_cluster = static_cast<Cluster>(l.max_cluster);
    p.sectors_per_fat = f.sectors_per_fat;
    p.fat32 = f.fat32;
    p.root_cluster = f.root_cluster;
    p.mirroring_off = (f.ext_flags & kMirroringOff) != 0;
    p.active_fat = p.mirroring_off ? static_cast<uint16_t>(f.ext_flags & kActiveFatBits) : 0;
    geometry->total_sectors = f.total;
    geometry->sectors_per_cluster = static_cast<uint16_t>(f.sectors_per_cluster);
    // The extended BPB, and in it the state byte, lies further on in a FAT32
    // boot sector.
    const int signature = f.fat32 ? kFat32BootSignature : kBootSignature;
    const int state = f.fat32 ? kFat32StateByte : kStateByte;
    geometry->marked_dirty = (b[signature] == 0x29 || b[signature] == 0x28) && (b[state] & kStateDirty) != 0;
    geometry->fsinfo_sector = f.fat32 && f.fsinfo_sector != kNoFsInfo ? f.fsinfo_sector : 0;
    geometry->below_fat32_minimum = f.fat32 && l.clusters < kMinFat32Clusters;
    return true;
}

}  // namespace tarvix::host
