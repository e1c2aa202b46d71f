/*
 * Checks reading, ORing and replacing single FAT12 and FAT16 entries in a byte buffer, and the
 * kind, marks and size derived from cluster numbers. The entry buffers are six bytes long, so
 * FAT12 clusters 2 and 3 share the last three bytes and cluster 4 is the first one out of range. A
 * refused read must leave the caller's value alone, and a refused write the buffer.
 */
#include "base/fat_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarvix {
namespace {

TEST(FatCodec, TwelveBitEntriesShareTheMiddleByte) {
    const std::vector<uint8_t> fat = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00};
    uint16_t value = 0;
    // Cluster 2 starts at byte 3 (2 * 3 / 2); the little-endian word there is 0x4003, and its low
    // 12 bits are the entry.
    ASSERT_TRUE(fat_entry_get(FatKind::fat12, fat, 2, &value));
    EXPECT_EQ(value, 0x003);
    // Cluster 3 starts at byte 4, where the word 0x0040 gives its upper 12 bits.
    ASSERT_TRUE(fat_entry_get(FatKind::fat12, fat, 3, &value));
    EXPECT_EQ(value, 0x004);
    // Cluster 4's word would begin at byte 6, past this six-byte FAT.
    value = 0x1111;
    EXPECT_FALSE(fat_entry_get(FatKind::fat12, fat, 4, &value));
    EXPECT_EQ(value, 0x1111);
}

TEST(FatCodec, TwelveBitOrKeepsTheNeighbourAndStaysInsideTheBuffer) {
    std::vector<uint8_t> fat = {0xF8, 0xFF, 0xFF, 0x03, 0x00, 0x00};
    // The value goes in as 0xFFF0, so the low half of byte 4, which belongs to cluster 2, stays 0.
    EXPECT_TRUE(fat12_entry_or(fat, 3, 0x0FFF));
    EXPECT_EQ(fat, (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF}));
    EXPECT_FALSE(fat12_entry_or(fat, 4, 0x0ABC));
    EXPECT_FALSE(fat12_entry_or(fat, 0xFFFF, 0x0ABC));
    EXPECT_EQ(fat, (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF}));
}

TEST(FatCodec, PutReplacesOneEntryOnly) {
    struct Case {
        const char* name;
        FatKind kind;
        uint32_t index;
        uint16_t value;
        std::vector<uint8_t> after;  // from a FAT of 0xAA bytes
    };
    // The 0xAA filling shows a damaged neighbour: in 0xA1 and 0x3A the A half is the other
    // entry's.
    const Case cases[] = {
        {"12-bit even entry", FatKind::fat12, 2, 0x123, {0xAA, 0xAA, 0xAA, 0x23, 0xA1, 0xAA}},
        {"12-bit odd entry", FatKind::fat12, 3, 0x123, {0xAA, 0xAA, 0xAA, 0xAA, 0x3A, 0x12}},
        {"12-bit value cut to 12 bits", FatKind::fat12, 2, 0xF123, {0xAA, 0xAA, 0xAA, 0x23, 0xA1, 0xAA}},
        {"16-bit entry", FatKind::fat16, 1, 0x1234, {0xAA, 0xAA, 0x34, 0x12, 0xAA, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> fat(6, 0xAA);
        ASSERT_TRUE(fat_entry_put(c.kind, fat, c.index, c.value));
        EXPECT_EQ(fat, c.after);
        uint16_t value = 0;
        ASSERT_TRUE(fat_entry_get(c.kind, fat, c.index, &value));
        EXPECT_EQ(value, c.kind == FatKind::fat12 ? (c.value & 0x0FFF) : c.value);
    }
    std::vector<uint8_t> fat(6, 0xAA);
    // Entry 3 would need bytes 6 and 7.
    EXPECT_FALSE(fat_entry_put(FatKind::fat16, fat, 3, 0));
    EXPECT_EQ(fat, std::vector<uint8_t>(6, 0xAA));
}

TEST(FatCodec, KindAndChainMarksFollowTheClusterCount) {
    EXPECT_EQ(fat_kind_for_clusters(4085), FatKind::fat12);
    EXPECT_EQ(fat_kind_for_clusters(4086), FatKind::fat16);
    EXPECT_EQ(fat_chain_end(FatKind::fat12), 0x0FF7);
    EXPECT_EQ(fat_chain_end(FatKind::fat16), 0xFFF7);
    EXPECT_EQ(fat_end_mark(FatKind::fat12), 0x0FFF);
    EXPECT_EQ(fat_end_mark(FatKind::fat16), 0xFFFF);
    // Entries 0 to 2 take 5 bytes with 12 bits (the last half byte rounds up).
    EXPECT_EQ(fat_bytes_for(FatKind::fat12, 2), 5u);
    // The second argument is the highest cluster number, not a count: three entries of two bytes.
    EXPECT_EQ(fat_bytes_for(FatKind::fat16, 2), 6u);
}

}  // namespace
}  // namespace tarvix
