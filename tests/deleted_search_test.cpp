// The new entry of manual mode, in process.
#include "recover/deleted_search.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/bytes.h"
#include "base/run_state.h"
#include "dos/dos_services.h"
#include "in_process.h"

namespace tarvix::test {
namespace {

TEST(ManualEntry, FillsNameArchiveAttributeAndTheClockAndStores0xE5As0x05) {
    InProcess p;
    uint8_t entry[32];
    std::memset(entry, 0xAA, sizeof entry);
    // A name whose first character is a double-byte one with the lead byte
    // 0xE5: written as is, the new file would read as deleted.
    const char wanted[] =
        "\xE5\x8F\x8C"
        "ABCDETXT";
    const uint16_t date_before = dos_date_word();
    fill_manual_entry(entry, wanted);

    EXPECT_EQ(entry[0], 0x05);
    EXPECT_EQ(std::memcmp(entry + 1, wanted + 1, 10), 0);
    EXPECT_EQ(entry[11], 0x20);
    for (int i = 12; i < 22; ++i) EXPECT_EQ(entry[i], 0) << i;
    const uint16_t date = load_le16(entry + 24);
    EXPECT_TRUE(date == date_before || date == dos_date_word());
    // First cluster and size are left for the count step and the collection.
    EXPECT_EQ(load_le16(entry + 26), 0xAAAA);
    EXPECT_EQ(load_le32(entry + 28), 0xAAAAAAAAu);

    fill_manual_entry(entry, "NEW     TXT");
    EXPECT_EQ(std::memcmp(entry, "NEW     TXT", 11), 0);
}

}  // namespace
}  // namespace tarvix::test
