// The FAT's own rules, in one place: which entry width a volume has, where an
// entry lies in the FAT's bytes, how 12-bit entries are packed, which bits of
// a 32-bit entry are its value, and which values end a chain. The program's FAT window, the host's namespace
// and volume checks, and the test image builder all read and write entries through these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace tarvix {

enum class FatKind { fat12, fat16, fat32 };

// The most data clusters a volume with 12-bit entries can have. DOS gives a
// volume with one cluster more 16-bit entries.
inline constexpr uint32_t kMaxFat12Clusters = 4085;

// The entry width of a volume with data_clusters clusters of data
// (max_cluster - 1).
constexpr FatKind fat_kind_for_clusters(uint32_t data_clusters) {
    return data_clusters > kMaxFat12Clusters ? FatKind::fat16 : FatKind::fat12;
}

// Fewer data clusters than this make a FAT16 volume by count alone; a FAT32
// boot sector (its 16-bit FAT size 0) may still describe fewer.
inline constexpr uint32_t kMinFat32Clusters = 65525;

// A 32-bit FAT entry's value is its low 28 bits; the top 4 are reserved, and
// every writer keeps them as they are.
inline constexpr uint32_t kFat32ValueBits = 0x0FFFFFFF;

// A FAT value at or above the chain end ends a chain: the bad-cluster mark
// (0x0FF7, 0xFFF7) and the end marks 0x0FF8 to 0x0FFF (0xFFF8 to 0xFFFF). The
// end mark is what a chain's last cluster is given when a chain is written.
inline constexpr uint16_t kFat12ChainEnd = 0x0FF7;
inline constexpr uint16_t kFat16ChainEnd = 0xFFF7;
inline constexpr uint16_t kFat12EndMark = 0x0FFF;
inline constexpr uint16_t kFat16EndMark = 0xFFFF;
// The same marks of a 32-bit FAT, in its 28 value bits.
inline constexpr uint32_t kFat32ChainEnd = 0x0FFFFFF7;
inline constexpr uint32_t kFat32EndMark = 0x0FFFFFFF;

constexpr uint32_t fat_chain_end(FatKind kind) {
    return kind == FatKind::fat32 ? kFat32ChainEnd : kind == FatKind::fat16 ? kFat16ChainEnd : kFat12ChainEnd;
}

constexpr uint32_t fat_end_mark(FatKind kind) {
    return kind == FatKind::fat32 ? kFat32EndMark : kind == FatKind::fat16 ? kFat16EndMark : kFat12EndMark;
}

// Bytes of one entry's word: the little-endian word an entry is read from
// (two bytes for 12- and 16-bit entries, four for 32-bit ones).
constexpr std::size_t fat_word_bytes(FatKind kind) {
    return kind == FatKind::fat32 ? 4 : 2;
}

// Byte offset of entry index in a FAT (or in a window that begins with entry
// 0 of its own numbering).
//
// A 12-bit FAT packs two entries into every three bytes; entry n starts at
// byte n + n / 2 and spans two bytes, which neighbouring entries share:
//
//   byte:    | n+n/2 (n even)  | next            | next but one    |
//   bits:    | 7 ........... 0 | 7 ... 4 | 3 . 0 | 7 ........... 0 |
//   entry n: | bits 7..0       |         | 11..8 |                 |
//   entry n+1:                 | 3..0    |       | bits 11..4      |
//
// So the little-endian word at n + n / 2 holds an even entry in its low 12
// bits and an odd entry in its high 12 bits.
constexpr std::size_t fat_entry_offset(FatKind kind, uint32_t index) {
    if (kind == FatKind::fat32)
        return 4 * std::size_t{index};
    return kind == FatKind::fat16 ? 2 * std::size_t{index} : std::size_t{index} + index / 2;
}

// Bytes a FAT needs to hold the entries 0 to max_cluster.
constexpr uint64_t fat_bytes_for(FatKind kind, uint32_t max_cluster) {
    const uint64_t entries = uint64_t{max_cluster} + 1;
    if (kind == FatKind::fat32)
        return entries * 4;
    return kind == FatKind::fat16 ? entries * 2 : (entries * 3 + 1) / 2;
}

// The entry of index inside the little-endian word at its offset.
constexpr uint16_t fat_entry_in_word(FatKind kind, uint16_t word, uint32_t index) {
    if (kind == FatKind::fat16)
        return word;
    return (index & 1) != 0 ? static_cast<uint16_t>(word >> 4) : static_cast<uint16_t>(word & 0x0FFF);
}

// The word at the entry's offset with the entry replaced by value; with 12-bit
// entries the neighbour's nibble stays and value is cut to 12 bits.
constexpr uint16_t fat_word_with_entry(FatKind kind, uint16_t word, uint32_t index, uint16_t value) {
    if (kind == FatKind::fat16)
        return value;
    const auto v = static_cast<uint16_t>(value & 0x0FFF);
    return (index & 1) != 0 ? static_cast<uint16_t>((word & 0x000F) | (v << 4))
                            : static_cast<uint16_t>((word & 0xF000) | v);
}

// The entry of index in fat. False, with value left alone, when the entry's
// word does not lie wholly inside fat: a damaged chain link or a crafted
// first cluster must never be looked up outside the FAT's bytes. A 32-bit
// entry reads as its 28 value bits.
inline bool fat_entry_get(FatKind kind, std::span<const uint8_t> fat, uint32_t index, uint32_t* value) {
    const std::size_t offset = fat_entry_offset(kind, index);
    if (offset + fat_word_bytes(kind) > fat.size())
        return false;
    if (kind == FatKind::fat32)
        *value = load_le32(&fat[offset]) & kFat32ValueBits;
    else
        *value = fat_entry_in_word(kind, load_le16(&fat[offset]), index);
    return true;
}

// The same for a 12- or 16-bit FAT, into a 16-bit value.
inline bool fat_entry_get(FatKind kind, std::span<const uint8_t> fat, uint32_t index, uint16_t* value) {
    uint32_t wide = 0;
    if (!fat_entry_get(kind, fat, index, &wide))
        return false;
    *value = static_cast<uint16_t>(wide);
    return true;
}

// Replaces the entry of index in fat with value. False, with fat left alone,
// when the entry's word does not lie wholly inside it. A 32-bit entry takes
// the value's 28 bits and keeps its own top 4.
inline bool fat_entry_put(FatKind kind, std::span<uint8_t> fat, uint32_t index, uint32_t value) {
    const std::size_t offset = fat_entry_offset(kind, index);
    if (offset + fat_word_bytes(kind) > fat.size())
        return false;
    if (kind == FatKind::fat32) {
        const uint32_t kept = load_le32(&fat[offset]) & ~kFat32ValueBits;
        store_le32(&fat[offset], kept | (value & kFat32ValueBits));
        return true;
    }
    const auto v = static_cast<uint16_t>(value);
    store_le16(&fat[offset], fat_word_with_entry(kind, load_le16(&fat[offset]), index, v));
    return true;
}

// ORs value into a 12-bit entry without clearing its old bits, as DOS-era
// chain writers did: the entry must be free (0) before. The neighbour's
// nibble stays as it was as long as value fits in 12 bits. False, with fat
// left alone, when the entry's word does not lie wholly inside it.
inline bool fat12_entry_or(std::span<uint8_t> fat, uint32_t index, uint16_t value) {
    const std::size_t offset = fat_entry_offset(FatKind::fat12, index);
    if (offset + 1 >= fat.size())
        return false;
    const uint16_t bits = (index & 1) != 0 ? static_cast<uint16_t>(value << 4) : value;
    store_le16(&fat[offset], static_cast<uint16_t>(load_le16(&fat[offset]) | bits));
    return true;
}

}  // namespace tarvix
