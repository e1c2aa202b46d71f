// MBR partition tables and the logical drives of extended partitions, read
// and numbered as Linux reads and numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/storage.h"

namespace tarvix::host {

// Partition tables count in 512-byte units.
inline constexpr uint64_t kTableUnit = 512;

struct Partition {
    int number;  // as Linux numbers it: 1-4 primary, 5 and up logical
    uint8_t type;
    uint64_t first;  // in units, from the start of the store
    uint64_t count;
    uint32_t unit = kTableUnit;  // bytes: 512 for an MBR, the device sector for a PC-98 table
    bool pc98 = false;           // from a PC-98 table: type is its system id
};

// Whether the partition holds a FAT volume by its type (on a PC-98 table
// FAT12 or FAT16 only).
bool is_fat_partition(const Partition& p);

// FAT12, FAT16 and FAT32 partition types of an MBR, visible or hidden.
bool is_fat_type(uint8_t type);
bool is_extended_type(uint8_t type);

// A sector read from the store as a partition table: the signature, and
// every entry in use marked active or not and starting inside the store.
bool is_partition_table(const uint8_t* sector, uint64_t store_units);

// A table that mkfs.fat --mbr (and Windows, on a whole disk) writes into
// the volume's own boot sector: the signature, every entry in use marked
// active or not and starting inside the store, and one of them starting at
// sector 0, which is the volume itself. Whether sector 0 is a FAT boot
// sector is the caller's to check.
bool is_table_in_boot_sector(const uint8_t* sector, uint64_t store_units);

// Every partition of the table mbr (sector 0 of the disk, which starts at
// byte base of store, after a container's header): the primaries (extended
// ones included, as Linux lists them) and the logical drives. A read of an
// extended boot record that fails ends that walk; the first such failure is
// left in *failed_read.
std::vector<Partition> list_partitions(BlockStore& store, uint64_t base, const uint8_t* mbr,
                                       uint64_t store_units, IoResult* failed_read);

// The PC-98 partition table: device sector 1 of a disk from a PC-98
// machine, 32-byte entries (8 on 256-byte sectors, 16 on larger ones) that
// locate partitions by cylinder, head and sector. Entries are numbered by
// their slot, from 1, empty slots included, as MBR entries are.
struct Pc98Disk {
    uint32_t sector_size;  // device sector
    uint32_t cylinders, heads, sectors;
    uint64_t disk_sectors;  // device sectors the medium holds
};

// The entries of the table (sector 1, sector_size bytes) checked strictly:
// pad bytes 0, sector and head numbers inside the geometry, a start in
// cylinder 1 or later and not after the end, an end on the disk, no two
// partitions overlapping. Empty is a table without a used entry. False with
// the entry and the field at fault in *why.
bool read_pc98_table(const uint8_t* table, const Pc98Disk& disk, std::vector<Partition>* parts, bool* empty,
                     std::string* why);

// The IPL sector (sector 0) of a disk initialised on a PC-98: its signature
// "IPL1" (or a PC-98 boot loader's) at byte 4.
bool has_pc98_ipl(const uint8_t* ipl);
// 0x55 0xAA at byte 0xFE or at the end of the sector: the disk has a table
// (a 256-byte disk in the old standard format has none).
bool has_pc98_table_mark(const uint8_t* ipl, uint32_t sector_size);

}  // namespace tarvix::host
