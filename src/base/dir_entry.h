// The 32-byte FAT directory entry, as named offsets into a sector buffer.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/cluster.h"

namespace tarvix {

inline constexpr int kDirEntrySize = 32;

// Byte offsets inside one directory entry.
inline constexpr int kDirName = 0;               // 8 bytes, blank-padded
inline constexpr int kDirExt = 8;                // 3 bytes, blank-padded
inline constexpr int kDirAttr = 11;              // attribute byte
inline constexpr int kDirReserved = 12;          // 8 bytes
inline constexpr int kDirFirstClusterHigh = 20;  // 16-bit, FAT32 only: the first cluster's high word
inline constexpr int kDirTime = 22;              // hour 15-11, minute 10-5, seconds/2 4-0
inline constexpr int kDirDate = 24;              // year-1980 15-9, month 8-5, day 4-0
inline constexpr int kDirFirstCluster = 26;      // 16-bit
inline constexpr int kDirSize = 28;              // 32-bit

inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
// Long-name fragments carry read-only, hidden, system and volume at once; no
// real short entry ever does.
inline constexpr uint8_t kAttrLongName = 0x0F;

inline constexpr uint8_t kDeletedMark = 0xE5;
inline constexpr uint8_t kEndMark = 0x00;
// A short name whose real first byte is 0xE5 (a Shift-JIS lead byte) is stored
// with 0x05 in its place, so that it does not read as deleted.
inline constexpr uint8_t kE5StandIn = 0x05;

// A view of one entry inside a sector buffer. It does not own the bytes.
struct DirEntry {
    uint8_t* raw;

    uint8_t first_byte() const { return raw[kDirName]; }
    uint8_t attr() const { return raw[kDirAttr]; }
    uint16_t time() const { return load_le16(raw + kDirTime); }
    uint16_t date() const { return load_le16(raw + kDirDate); }
    // The low word of the first cluster: all of it on a 12- or 16-bit FAT.
    Cluster first_cluster() const { return load_le16(raw + kDirFirstCluster); }
    // Both words on FAT32; the low word alone elsewhere, where the high
    // word's bytes may hold anything (an extended-attribute handle).
    Cluster first_cluster(bool fat32) const {
        return fat32 ? Cluster{load_le16(raw + kDirFirstClusterHigh)} << 16 | first_cluster()
                     : first_cluster();
    }
    uint32_t size() const { return load_le32(raw + kDirSize); }

    void set_first_cluster(Cluster c) { store_le16(raw + kDirFirstCluster, static_cast<uint16_t>(c)); }
    // Both words, on FAT32.
    void set_first_cluster(Cluster c, bool fat32) {
        set_first_cluster(c);
        if (fat32)
            store_le16(raw + kDirFirstClusterHigh, static_cast<uint16_t>(c >> 16));
    }
    void set_size(uint32_t s) { store_le32(raw + kDirSize, s); }
};

// The first cluster of the entry at raw, as DirEntry::first_cluster(fat32).
inline Cluster entry_first_cluster(const uint8_t* raw, bool fat32) {
    return DirEntry{const_cast<uint8_t*>(raw)}.first_cluster(fat32);
}

}  // namespace tarvix
