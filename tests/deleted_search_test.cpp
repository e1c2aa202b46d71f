// The new entry of manual mode and the listing line, in process.
#include "recover/deleted_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/dir_entry.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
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

// The listing line as printf writes it with the columns' formats, the
// reference the line's own formatter must match byte for byte.
std::string printf_line(const uint8_t* entry, bool fat16, uint16_t cluster_bytes, int mark) {
    std::string name;
    for (int i = 0; i < 8 && entry[i] != 0; ++i) name.push_back(static_cast<char>(entry[i]));
    name.push_back(' ');
    for (int i = 0; i < 3 && entry[8 + i] != 0; ++i) name.push_back(static_cast<char>(entry[8 + i]));
    name = printable_name(name);
    name[0] = '?';
    const unsigned date = load_le16(entry + 24), time = load_le16(entry + 22), first = load_le16(entry + 26);
    const uint32_t size = load_le32(entry + 28);
    const unsigned year = ((date >> 9) + 80u) % 100u, month = (date >> 5) & 0xFu, day = date & 0x1Fu;
    const unsigned hour = time >> 11, minute = (time >> 5) & 0x3Fu;
    const bool dir = (entry[11] & 0x10) != 0;
    const bool label = !dir && (entry[11] & 0x08) != 0;
    char line[256];
    int n;
    if (dir || label) {
        n = std::snprintf(line, sizeof line, "\r%-12s%9s  %02u-%02u-%02u%5u:%02u   ", name.c_str(),
                          dir ? " <DIR>   " : " <VOL>   ", year, month, day, hour, minute);
        n += std::snprintf(line + n, sizeof line - n,
                           fat16 ? "%04x                 " : "%03x                 ", first);
    } else {
        n = std::snprintf(line, sizeof line, "\r%-12s%9lu  %02u-%02u-%02u%5u:%02u   ", name.c_str(),
                          static_cast<unsigned long>(size), year, month, day, hour, minute);
        const unsigned clusters = size / cluster_bytes + (size % cluster_bytes != 0 ? 1u : 0u);
        n += std::snprintf(line + n, sizeof line - n, fat16 ? "%04x%6u cluster(s)" : "%03x%6u cluster(s)",
                           first, clusters);
    }
    n += std::snprintf(line + n, sizeof line - n, "  %c\n", mark == 2 ? '!' : ' ');
    return std::string(line, static_cast<size_t>(n));
}

// Every column at the edges of its width: sizes of 1 to 10 digits, cluster
// counts of up to 7, first clusters of 1 to 4 hex digits under both FAT
// widths, date and time words with every field at 0 and at its largest, the
// kinds of entry, names cut short by zero bytes or holding control bytes.
TEST(ListingLine, MatchesThePrintfColumnsForEveryFieldWidth) {
    InProcess p;
    DriveParams dp;
    dp.bytes_per_sector = 512;
    const char* const names[] = {
        "\xE5"
        "EADME  TXT",
        "\xE5"
        "AB\0CDEFT\0T",
        "\xE5\x01\x1B\x7F"
        "    \x0A  ",
        "\xE5\x83\x5C\x83\x5C    \xB1\xB2 ",
        "\xE5"
        "ABCDEF\x7F"
        "TXT",
        "\xE5"
        "ABCDEF\x1F"
        "TXT",
        "\xE5\xFF\xA0\x80\x9F\xE0\x20\x21"
        "T\x7FT",
        "\xE5"
        "A\x20\x20\x20\x20\x20\x20"
        "\0\0\0"};
    const uint32_t sizes[] = {0, 1, 511, 512, 99999999, 999999999, 1000000000, 4294967295u};
    const uint16_t firsts[] = {0, 2, 0xABC, 0xFFF, 0x1000, 0xFFFF};
    const uint16_t words[] = {0x0000, 0xFFFF, 0x2A51, 0x5000};
    const uint8_t attrs[] = {0x20, 0x10, 0x08, 0x18, 0x00};
    int lines = 0;
    for (const char* name : names) {
        for (uint32_t size : sizes) {
            for (uint16_t first : firsts) {
                for (uint16_t word : words) {
                    for (uint8_t attr : attrs) {
                        for (int fat16 = 0; fat16 < 2; ++fat16) {
                            for (const uint16_t mask : {uint16_t{0}, uint16_t{63}}) {
                                uint8_t entry[32] = {};
                                std::memcpy(entry, name, 11);
                                entry[11] = attr;
                                store_le16(entry + 22, static_cast<uint16_t>(word ^ 0x0841));
                                store_le16(entry + 24, word);
                                store_le16(entry + 26, first);
                                store_le32(entry + 28, size);
                                dp.cluster_mask = mask;
                                const ScanDrive drive(dp, fat16 != 0 ? FatKind::fat16 : FatKind::fat12);
                                const int mark = 1 + (lines & 1);
                                RunWords run_words;
                                DirCursor cursor(drive);
                                RunOptions options;
                                DeletedSearch search(drive, run_words, cursor, options,
                                                     static_cast<int16_t>(mark));
                                p.output();
                                search.print_entry_line(entry);
                                ASSERT_EQ(p.output().out, printf_line(entry, fat16 != 0,
                                                                      drive.params().cluster_bytes(), mark))
                                    << "line " << lines;
                                EXPECT_EQ(search.entry_mark(), 0);
                                ++lines;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarvix::test
