// The boot sector of a FAT12, FAT16 or FAT32 volume: recognising one, and the checks it
// must pass before the program may see the volume. The program trusts
// DriveParams completely, so a volume whose fields would make it compute
// nonsense is refused here, with its reason, and nothing is ever written to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/boot_record.h"
#include "base/drive_params.h"

namespace tarvix::host {

// A BPB whose fields all hold values a formatter writes. Boot sectors are
// recognised by it even without the jump instruction in front, and it is what
// tells a FAT boot sector apart from an MBR whose code happens to look like one.
bool plausible_bpb(const uint8_t* b);

// A sector that is meant to be a boot sector, usable or not: a damaged one is
// refused with the check it fails, not as "no volume".
bool looks_like_boot_sector(const uint8_t* b);

// What the checks find in a usable boot sector.
struct BootGeometry {
    DriveParams params;  // drive_index left 0
    uint32_t total_sectors = 0;
    uint16_t sectors_per_cluster = 0;
    // The state byte (0x25, read only when the extended boot signature 0x28
    // or 0x29 stands at 0x26; without it the byte is boot code) has bit 0
    // set: Linux sets it while the volume is mounted for writing and clears
    // it at a clean unmount.
    bool marked_dirty = false;
    // FAT32: the FSInfo sector (0: none), and whether the volume has fewer
    // clusters than other systems need to take it for FAT32 (mkfs.fat -F 32
    // makes such volumes; mtools reads them as FAT16).
    uint32_t fsinfo_sector = 0;
    bool below_fat32_minimum = false;
};

// Checks a boot sector and fills the geometry from it. False with the reason
// in *why.
bool check_boot_sector(const uint8_t* b, BootGeometry* geometry, std::string* why);

}  // namespace tarvix::host
