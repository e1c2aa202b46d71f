// Where the fields lie in the first sector of a FAT volume (the boot sector
// with its BIOS parameter block) and in the master boot record of a
// partitioned disk, as offsets from the start of the sector. Both are read
// and written as one 512-byte unit, whatever the volume's sector size, and
// both end in the signature 0x55 0xAA.
#pragma once

#include <cstddef>

namespace tarvix {

inline constexpr size_t kBootBytes = 512;
inline constexpr int kSignature = 0x1FE;

// The boot sector: the jump to its code, the formatter's name, the BPB.
inline constexpr int kBootJump = 0x00;
inline constexpr int kOemName = 0x03;
inline constexpr int kBytesPerSector = 0x0B;
inline constexpr int kSectorsPerCluster = 0x0D;
inline constexpr int kReservedSectors = 0x0E;
inline constexpr int kFatCount = 0x10;
inline constexpr int kRootEntries = 0x11;
inline constexpr int kTotalSectors16 = 0x13;  // 0 when the count needs 32 bits
inline constexpr int kMedia = 0x15;
inline constexpr int kSectorsPerFat16 = 0x16;
inline constexpr int kSectorsPerTrack = 0x18;
inline constexpr int kHeads = 0x1A;
inline constexpr int kHiddenSectors = 0x1C;  // the device sector the volume starts at
inline constexpr int kTotalSectors32 = 0x20;
// NEC's DOS 3.3 writes only the BPB of DOS 2.0 (up to 0x17); the 32-bit word
// after it is the volume's first device sector.
inline constexpr int kNecHiddenSectors = 0x18;
// The extended BPB of a FAT12 or FAT16 boot sector.
inline constexpr int kDriveNumber = 0x24;
inline constexpr int kBootSignature = 0x26;  // 0x29: serial, label and type follow
inline constexpr int kSerialNumber = 0x27;
inline constexpr int kVolumeLabel = 0x2B;
inline constexpr int kFileSystemType = 0x36;
inline constexpr int kBootCode = 0x3E;  // the end of the BPB
// Only in a FAT32 boot sector, where the extended BPB starts later.
inline constexpr int kSectorsPerFat32 = 0x24;
inline constexpr int kExtFlags = 0x28;  // bit 7: mirroring off; bits 0-3: the active FAT then
inline constexpr int kFsVersion = 0x2A;
inline constexpr int kRootCluster = 0x2C;
inline constexpr int kFsInfoSector = 0x30;  // 0 or 0xFFFF: none
inline constexpr int kBackupBootSector = 0x32;
inline constexpr int kFat32DriveNumber = 0x40;
inline constexpr int kFat32StateByte = 0x41;
inline constexpr int kFat32BootSignature = 0x42;  // 0x29: serial, label and type follow
inline constexpr int kFat32SerialNumber = 0x43;
inline constexpr int kFat32VolumeLabel = 0x47;
inline constexpr int kFat32Type = 0x52;      // "FAT32   "
inline constexpr int kFat32BootCode = 0x5A;  // the end of the FAT32 BPB

// The master boot record's partition table: four entries of 16 bytes.
inline constexpr int kPartitionTable = 0x1BE;
inline constexpr int kPartitionEntries = 4;
inline constexpr int kPartitionEntrySize = 16;
inline constexpr int kPartitionStatus = 0;  // 0x00, or 0x80 for the one booted
inline constexpr int kPartitionType = 4;
inline constexpr int kPartitionFirstLba = 8;
inline constexpr int kPartitionSectors = 12;

}  // namespace tarvix
