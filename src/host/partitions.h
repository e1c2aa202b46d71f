// MBR partition tables and the logical drives of extended partitions, read
// and numbered as Linux reads and numbers them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/storage.h"

namespace tarvix::host {

// Partition tables count in 512-byte units.
inline constexpr uint64_t kTableUnit = 512;

struct Partition {
    int number;  // as Linux numbers it: 1-4 primary, 5 and up logical
    uint8_t type;
    uint64_t first;  // in table units, from the start of the store
    uint64_t count;
};

// FAT12/FAT16 partition types, visible or hidden.
bool is_fat_type(uint8_t type);
bool is_extended_type(uint8_t type);

// A sector read from the store as a partition table: the signature, and
// every entry in use marked active or not and starting inside the store.
bool is_partition_table(const uint8_t* sector, uint64_t store_units);

// Every partition of the table mbr (sector 0 of store): the primaries
// (extended ones included, as Linux lists them) and the logical drives. A
// read of an extended boot record that fails ends that walk; the first such
// failure is left in *failed_read.
std::vector<Partition> list_partitions(BlockStore& store, const uint8_t* mbr, uint64_t store_units,
                                       IoResult* failed_read);

}  // namespace tarvix::host
