// The undo journal's file format: a 512-byte header written once, then
// records appended one transfer at a time. Everything is little-endian at
// fixed offsets, and every part carries a CRC-32C, so that a journal read
// back after a crash or a copy is either proved whole or refused.
//
//   header   0  magic "TVXUNDO\0"            8
//            8  version major, minor         2 + 2
//           12  incompatible flags           4   (bit 0: records hold the new bytes too;
//                                                 bit 1: COPY records may stand for SECTORS)
//           16  run id                       16  (random; seeds every record checksum)
//           32  creation time, Unix seconds  8
//           40  volume byte offset in PATH   8
//           48  partition number (0: none)   4
//           52  bytes per sector             2, then 2 reserved
//           56  total sectors of the volume  4, then 4 reserved
//           64  size of PATH in bytes        8
//           72  boot sector bytes 0-61       62, then 2 reserved
//          136  CRC-32C of the boot sector   4
//          140  length of PATH as given      2, then PATH (at most 256 bytes)
//          400  program version              16, zero-padded
//          416  creation time, nanoseconds   4   (within its second; 0 in journals
//                                                 written before it was kept)
//          508  CRC-32C of bytes 0-507       4
//
//   record   0  type (1 SECTORS, 2 GROUP, 3 END,   2, then 2 reserved
//                 4 COPY)
//            4  length of the whole record         4   (a multiple of 8)
//            8  sequence number (0, 1, 2 ...)      4
//           12  group number                       4
//           16  first sector (of the volume)       4
//           20  sector count                       4   (GROUP, END: see below)
//           24  SECTORS: the old bytes, then the new bytes
//               END: records before it 4, groups 4, flags 4
//               COPY: the sequence number of an earlier SECTORS record of
//               its group with the same count, whose old and new bytes are
//               this transfer's too (another FAT copy's same sectors) 4
//               zero padding, then CRC-32C of everything before it, seeded
//               with the run id, in the last 4 bytes
//
// A group is the transfers between two flushes of the medium: one file's FAT
// copies and directory sector, or its long-name sectors. How many transfers a
// group holds is known only when it closes, so the record that follows it
// states the count in its sector-count field: the next group's GROUP record,
// or the END record for the last group. Journals written before the counts
// were kept hold 0 there, which reads as "not stated" (a group always holds
// at least one transfer), and readers that predate the counts never look at
// the field, so both kinds read everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::host {

inline constexpr size_t kJournalHeaderBytes = 512;
inline constexpr size_t kRecordHeadBytes = 24;
inline constexpr size_t kBootCopyBytes = 62;
inline constexpr size_t kJournalPathBytes = 256;
inline constexpr uint16_t kJournalMajor = 1;
inline constexpr uint16_t kJournalMinor = 0;
inline constexpr uint32_t kFlagNewBytes = 1;  // incompatible flag bit 0
inline constexpr uint32_t kFlagCopies = 2;    // incompatible flag bit 1
// A journal holds the sectors a run overwrote, the FAT copies and directory
// sectors of a FAT16 volume, a few times over at most. Anything larger is not
// a journal of ours, and is not read into memory.
inline constexpr size_t kLargestJournal = size_t{1} << 30;

// A COPY record reads back as the SECTORS record it stands for: its own
// sectors, the bytes of the record it names.
enum class RecordType : uint16_t { sectors = 1, group = 2, end = 3, copy = 4 };

// END flags.
inline constexpr uint32_t kEndLastWriteFailed = 1;  // the last SECTORS record's device write failed

using RunId = std::array<uint8_t, 16>;

// CRC-32C (Castagnoli), chained: crc32c(b, crc32c(a)) == crc32c(a followed by b).
uint32_t crc32c(const uint8_t* data, size_t n, uint32_t crc = 0);

struct JournalHeader {
    uint16_t major = kJournalMajor;
    uint16_t minor = kJournalMinor;
    uint32_t incompatible = kFlagNewBytes | kFlagCopies;
    RunId run_id{};
    uint64_t created = 0;
    // The nanoseconds of the creation time: two runs of one volume in the
    // same second still tell which came first.
    uint32_t created_ns = 0;
    uint64_t offset = 0;
    uint32_t partition = 0;
    uint16_t bytes_per_sector = 0;
    uint32_t total_sectors = 0;
    uint64_t medium_size = 0;
    std::array<uint8_t, kBootCopyBytes> boot{};
    uint32_t boot_crc = 0;
    std::string path;     // as given, cut at 256 bytes
    std::string version;  // of the program that wrote it
};

std::vector<uint8_t> encode_header(const JournalHeader& h);

// One record, padded and with its checksum. For SECTORS, old_bytes and
// new_bytes hold count sectors each; END carries its three numbers.
std::vector<uint8_t> encode_record(const RunId& run_id, RecordType type, uint32_t sequence, uint32_t group,
                                   uint32_t first, uint32_t count, const uint8_t* old_bytes,
                                   const uint8_t* new_bytes, size_t sector_bytes);
// A COPY record: first and count sectors that hold the old and new bytes of
// the SECTORS record numbered of_sequence.
std::vector<uint8_t> encode_copy(const RunId& run_id, uint32_t sequence, uint32_t group, uint32_t first,
                                 uint32_t count, uint32_t of_sequence);
// last_group_transfers: the SECTORS records of the last group (0: not stated).
std::vector<uint8_t> encode_end(const RunId& run_id, uint32_t sequence, uint32_t group, uint32_t records,
                                uint32_t groups, uint32_t flags, uint32_t last_group_transfers = 0);

// The record lengths of this version, padding and checksum included.
size_t sectors_record_bytes(uint32_t count, size_t sector_bytes);
inline constexpr size_t kGroupRecordBytes = 32;
inline constexpr size_t kEndRecordBytes = 40;
inline constexpr size_t kCopyRecordBytes = 32;

// A journal read back and checked.
struct JournalRecord {
    RecordType type{};
    uint32_t sequence = 0;
    uint32_t group = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    size_t at = 0;      // byte offset of the record in the journal
    size_t old_at = 0;  // SECTORS: where the old bytes start
    size_t new_at = 0;  // SECTORS: where the new bytes start
};

struct ParsedJournal {
    JournalHeader header;
    std::vector<JournalRecord> records;  // SECTORS and GROUP, in order; END is not kept here
                                         // (a GROUP's count is the group before it's, 0 unstated)
    bool ended = false;                  // an END record closes it
    uint32_t end_flags = 0;
    bool tail_dropped = false;  // a bad or short record at the tail was dropped
    size_t tail_at = 0;         // where it started
    // When the dropped record's head still names its sectors: which, and how
    // many bytes of their old contents it still holds (from tail_old_at).
    // Its write never started if a crash cut it, so those sectors must still
    // hold those bytes.
    uint32_t tail_first = 0;
    uint32_t tail_count = 0;
    size_t tail_old_at = 0;
    size_t tail_old_bytes = 0;
    // Good records found after the dropped one: the rest of the append a
    // crash cut (a file's records go in one append, and a crash may keep
    // its later blocks and lose the earlier ones). They are not undone;
    // their writes never started, so their sectors must hold their old bytes.
    std::vector<JournalRecord> tail_records;
    std::vector<uint8_t> bytes;  // the whole journal
};

// Reads just the header: false with *why set when it is not a whole, known
// header of this version.
bool parse_header(const uint8_t* data, size_t n, JournalHeader* h, std::string* why);

// Whether data starts with a header that was written whole: its magic and its
// checksum hold, of whatever version it is.
bool header_whole(const uint8_t* data, size_t n);

// Checks the whole journal. A bad or short record with no good record after
// it is the append a crash cut short: dropped, when no END came before.
// Anything else that fails its checks makes the journal damaged: false with
// *why set.
bool parse_journal(std::vector<uint8_t> bytes, ParsedJournal* journal, std::string* why);

// Whether the journal's last bytes are a good END record (a quick test that
// does not read the whole journal).
bool ends_with_end_record(const RunId& run_id, const uint8_t* tail, size_t n);

}  // namespace tarvix::host
