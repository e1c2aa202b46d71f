// Disk image containers: the header in front of a disk's sectors (HDI, FDI,
// NHD) or none at all (raw floppy and hard-disk images, block devices). A
// container says where device sector 0 lies in the file, how many bytes of
// sectors follow and how large a device sector is; everything after that
// works in bytes from there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/storage.h"

namespace tarvix::host {

enum class ContainerKind { Raw, RawFloppy, Hdi, Fdi, Nhd, D88 };

struct Container {
    ContainerKind kind = ContainerKind::Raw;
    uint64_t data_offset = 0;    // byte offset of device sector 0 in the file
    uint64_t data_size = 0;      // bytes of sectors from there
    uint32_t sector_size = 512;  // device sector
    // The disk's geometry where the container records it (0 when it does not).
    uint32_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectors = 0;

    // A D88 image keeps each sector in a record of its own: the file offset
    // of every sector's data, in LBA order (empty for the others, whose
    // sectors follow one another).
    std::shared_ptr<const std::vector<uint64_t>> sector_map;
    // Non-empty: why the image must not be written (its write-protect flag,
    // further disks after the first).
    std::string write_refusal;

    bool floppy() const {
        return kind == ContainerKind::RawFloppy || kind == ContainerKind::Fdi || kind == ContainerKind::D88;
    }
    // A container only PC-98 emulators make: its disk carries a PC-98 table.
    bool pc98_disk() const { return kind == ContainerKind::Hdi || kind == ContainerKind::Nhd; }
};

// "HDI", "FDI", "NHD", "D88", "raw".
const char* container_name(ContainerKind kind);

// Reads the container of the medium at path. Recognition is by the header
// and its consistency with the file's size; the name only chooses what a
// refusal says: a file named .hdi, .fdi or .nhd whose header does not hold
// together is refused with the field at fault rather than read as a raw
// image. False with *why set.
bool identify_container(BlockStore& medium, const std::string& path, Container* c, std::string* why);

// The medium as its sectors in LBA order: a D88 image's records put end to
// end, byte 0 being the first byte of sector 0; any other container as it is
// (its data_offset says where the sectors start).
std::unique_ptr<BlockStore> map_container(std::unique_ptr<BlockStore> file, const Container& c);

// The standard floppy formats a raw image or an FDI can hold, by their
// sector layout, with the parameters their DOS uses when the boot sector has
// no BPB.
struct FloppyFormat {
    const char* name;
    uint32_t cylinders, heads, sectors, sector_size;
    uint8_t media;
    uint8_t fats, fat_sectors;
    uint16_t root_entries;
    uint8_t sectors_per_cluster;
    // Only formats whose disks are known to come without a BPB.
    bool bpb_less;
    uint64_t bytes() const { return uint64_t{cylinders} * heads * sectors * sector_size; }
};

// The format laid out as the container's geometry (or size, for a raw
// image), or nullptr.
const FloppyFormat* floppy_format(const Container& c);

}  // namespace tarvix::host
