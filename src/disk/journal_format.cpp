#include "disk/journal_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"

namespace tarvix::host {

namespace {

constexpr uint8_t kMagic[8] = {'T', 'V', 'X', 'U', 'N', 'D', 'O', 0};

// Header offsets.
constexpr size_t kVersionAt = 8;
constexpr size_t kIncompatibleAt = 12;
constexpr size_t kRunIdAt = 16;
constexpr size_t kCreatedAt = 32;
constexpr size_t kOffsetAt = 40;
constexpr size_t kPartitionAt = 48;
constexpr size_t kSectorBytesAt = 52;
constexpr size_t kTotalSectorsAt = 56;
constexpr size_t kMediumSizeAt = 64;
constexpr size_t kBootAt = 72;
constexpr size_t kBootCrcAt = 136;
constexpr size_t kPathLengthAt = 140;
constexpr size_t kPathAt = 142;
constexpr size_t kVersionTextAt = 400;
constexpr size_t kVersionTextBytes = 16;
constexpr size_t kCreatedNsAt = 416;
constexpr size_t kHeaderCrcAt = 508;

// Record offsets.
constexpr size_t kTypeAt = 0;
constexpr size_t kLengthAt = 4;
constexpr size_t kSequenceAt = 8;
constexpr size_t kGroupAt = 12;
constexpr size_t kFirstAt = 16;
constexpr size_t kCountAt = 20;

struct CrcTable {
    uint32_t entries[256];
    constexpr CrcTable() : entries() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            entries[i] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

uint64_t load_le64(const uint8_t* p) {
    return uint64_t{load_le32(p)} | (uint64_t{load_le32(p + 4)} << 32);
}
void store_le64(uint8_t* p, uint64_t v) {
    store_le32(p, static_cast<uint32_t>(v));
    store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

size_t align8(size_t n) {
    return (n + 7) & ~size_t{7};
}

uint32_t record_crc(const RunId& run_id, const uint8_t* record, size_t length) {
    return crc32c(record, length - 4, crc32c(run_id.data(), run_id.size()));
}

std::string number(uint64_t v) {
    return std::to_string(v);
}

bool power_of_two_sector(uint32_t bps) {
    return bps >= 256 && bps <= 4096 && (bps & (bps - 1)) == 0;
}

// One record at pos, checked on its own: its type, its length for that type
// and its sectors inside the volume, then (with check_crc) its checksum.
// Sequence and group are the caller's.
bool check_record(const std::vector<uint8_t>& b, size_t pos, const JournalHeader& h, JournalRecord* r,
                  std::string* why, bool check_crc = true) {
    const size_t left = b.size() - pos;
    if (left < kRecordHeadBytes) {
        *why = "cut short";
        return false;
    }
    const uint8_t* p = b.data() + pos;
    const uint16_t type = load_le16(p + kTypeAt);
    const uint32_t length = load_le32(p + kLengthAt);
    r->type = static_cast<RecordType>(type);
    r->sequence = load_le32(p + kSequenceAt);
    r->group = load_le32(p + kGroupAt);
    r->first = load_le32(p + kFirstAt);
    r->count = load_le32(p + kCountAt);
    r->at = pos;
    size_t expected = 0;
    switch (r->type) {
        case RecordType::sectors:
        case RecordType::copy:
            if (r->type == RecordType::copy && (h.incompatible & kFlagCopies) == 0) {
                *why = "unknown record type " + number(type);
                return false;
            }
            if (r->count == 0 || r->first >= h.total_sectors || r->count > h.total_sectors - r->first) {
                *why = "sectors outside the volume";
                return false;
            }
            expected = r->type == RecordType::copy ? kCopyRecordBytes
                                                   : sectors_record_bytes(r->count, h.bytes_per_sector);
            break;
        case RecordType::group:
            expected = kGroupRecordBytes;
            break;
        case RecordType::end:
            expected = kEndRecordBytes;
            break;
        default:
            *why = "unknown record type " + number(type);
            return false;
    }
    if (length != expected) {
        *why = "impossible length " + number(length);
        return false;
    }
    if (length > left) {
        *why = "cut short";
        return false;
    }
    if (check_crc && load_le32(p + length - 4) != record_crc(h.run_id, p, length)) {
        *why = "checksum mismatch";
        return false;
    }
    r->old_at = pos + kRecordHeadBytes;
    r->new_at = r->old_at + size_t{r->count} * h.bytes_per_sector;
    return true;
}

// A COPY record made the SECTORS record it stands for, with the bytes of the
// one it names among earlier (already read back, in sequence order from
// first_sequence); false when it names none of the same count in its group.
bool resolve_copy(const std::vector<uint8_t>& b, const std::vector<JournalRecord>& earlier,
                  uint32_t first_sequence, JournalRecord* r) {
    const uint32_t of = load_le32(b.data() + r->at + kRecordHeadBytes);
    for (const JournalRecord& e : earlier) {
        if (e.sequence != of)
            continue;
        if (of < first_sequence || e.type != RecordType::sectors || e.count != r->count ||
            e.group != r->group)
            return false;
        r->type = RecordType::sectors;
        r->old_at = e.old_at;
        r->new_at = e.new_at;
        return true;
    }
    return false;
}

// Whether what follows a bad record at pos can be the rest of the one append
// a crash cut short there: no good record at all, or good records of the
// group open there or of the next one (a file's records are appended at
// once, opening its group), and no end record; those are collected in *rest.
// False when a good record after pos belongs to an earlier group or ends the
// journal: a bad record with those after it is damage. Only places that pass
// the cheap checks have their checksum computed, and at most a few times the
// journal's size in all, so that a crafted file cannot make the scan run for
// ever; past that it answers false, which refuses the journal rather than
// drop a record that might be good.
bool rest_of_cut_append(const std::vector<uint8_t>& b, size_t pos, const JournalHeader& h, uint32_t groups,
                        std::vector<JournalRecord>* rest) {
    uint64_t budget = uint64_t{4} * b.size() + 4096;
    for (size_t p = pos + 8; p + kRecordHeadBytes <= b.size(); p += 8) {
        JournalRecord r;
        std::string ignored;
        if (!check_record(b, p, h, &r, &ignored, false))
            continue;
        const uint32_t length = load_le32(b.data() + p + kLengthAt);
        if (length > budget)
            return false;
        budget -= length;
        if (!check_record(b, p, h, &r, &ignored))
            continue;
        if (r.type == RecordType::end || uint64_t{r.group} + 1 < groups)
            return false;
        // A COPY whose record is lost with the rest tells nothing of its bytes.
        if (r.type == RecordType::sectors || (r.type == RecordType::copy && resolve_copy(b, *rest, 0, &r)))
            rest->push_back(r);
        p += length - 8;
    }
    return true;
}

}  // namespace

uint32_t crc32c(const uint8_t* data, size_t n, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = kCrcTable.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

size_t sectors_record_bytes(uint32_t count, size_t sector_bytes) {
    return align8(kRecordHeadBytes + 2 * size_t{count} * sector_bytes + 4);
}

std::vector<uint8_t> encode_header(const JournalHeader& h) {
    std::vector<uint8_t> b(kJournalHeaderBytes, 0);
    uint8_t* p = b.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    store_le16(p + kVersionAt, h.major);
    store_le16(p + kVersionAt + 2, h.minor);
    store_le32(p + kIncompatibleAt, h.incompatible);
    std::memcpy(p + kRunIdAt, h.run_id.data(), h.run_id.size());
    store_le64(p + kCreatedAt, h.created);
    store_le32(p + kCreatedNsAt, h.created_ns);
    store_le64(p + kOffsetAt, h.offset);
    store_le32(p + kPartitionAt, h.partition);
    store_le16(p + kSectorBytesAt, h.bytes_per_sector);
    store_le32(p + kTotalSectorsAt, h.total_sectors);
    store_le64(p + kMediumSizeAt, h.medium_size);
    std::memcpy(p + kBootAt, h.boot.data(), h.boot.size());
    store_le32(p + kBootCrcAt, h.boot_crc);
    const size_t path_bytes = std::min(h.path.size(), kJournalPathBytes);
    store_le16(p + kPathLengthAt, static_cast<uint16_t>(path_bytes));
    // Both fields are fixed width, zero-filled past the text; the path has its
    // length beside it and may fill its field to the last byte.
    std::memcpy(p + kPathAt, h.path.data(), path_bytes);  // NOLINT(bugprone-not-null-terminated-result)
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(p + kVersionTextAt, h.version.data(), std::min(h.version.size(), kVersionTextBytes));
    store_le32(p + kHeaderCrcAt, crc32c(p, kHeaderCrcAt));
    return b;
}

std::vector<uint8_t> encode_record(const RunId& run_id, RecordType type, uint32_t sequence, uint32_t group,
                                   uint32_t first, uint32_t count, const uint8_t* old_bytes,
                                   const uint8_t* new_bytes, size_t sector_bytes) {
    const size_t payload = type == RecordType::sectors ? 2 * size_t{count} * sector_bytes : 0;
    std::vector<uint8_t> b(align8(kRecordHeadBytes + payload + 4), 0);
    uint8_t* p = b.data();
    store_le16(p + kTypeAt, static_cast<uint16_t>(type));
    store_le32(p + kLengthAt, static_cast<uint32_t>(b.size()));
    store_le32(p + kSequenceAt, sequence);
    store_le32(p + kGroupAt, group);
    store_le32(p + kFirstAt, first);
    store_le32(p + kCountAt, count);
    if (payload != 0) {
        std::memcpy(p + kRecordHeadBytes, old_bytes, payload / 2);
        std::memcpy(p + kRecordHeadBytes + payload / 2, new_bytes, payload / 2);
    }
    store_le32(p + b.size() - 4, record_crc(run_id, p, b.size()));
    return b;
}

std::vector<uint8_t> encode_copy(const RunId& run_id, uint32_t sequence, uint32_t group, uint32_t first,
                                 uint32_t count, uint32_t of_sequence) {
    std::vector<uint8_t> b(kCopyRecordBytes, 0);
    uint8_t* p = b.data();
    store_le16(p + kTypeAt, static_cast<uint16_t>(RecordType::copy));
    store_le32(p + kLengthAt, static_cast<uint32_t>(b.size()));
    store_le32(p + kSequenceAt, sequence);
    store_le32(p + kGroupAt, group);
    store_le32(p + kFirstAt, first);
    store_le32(p + kCountAt, count);
    store_le32(p + kRecordHeadBytes, of_sequence);
    store_le32(p + b.size() - 4, record_crc(run_id, p, b.size()));
    return b;
}

std::vector<uint8_t> encode_end(const RunId& run_id, uint32_t sequence, uint32_t group, uint32_t records,
                                uint32_t groups, uint32_t flags, uint32_t last_group_transfers) {
    std::vector<uint8_t> b(kEndRecordBytes, 0);
    uint8_t* p = b.data();
    store_le16(p + kTypeAt, static_cast<uint16_t>(RecordType::end));
    store_le32(p + kLengthAt, static_cast<uint32_t>(b.size()));
    store_le32(p + kSequenceAt, sequence);
    store_le32(p + kGroupAt, group);
    store_le32(p + kCountAt, last_group_transfers);
    store_le32(p + kRecordHeadBytes, records);
    store_le32(p + kRecordHeadBytes + 4, groups);
    store_le32(p + kRecordHeadBytes + 8, flags);
    store_le32(p + b.size() - 4, record_crc(run_id, p, b.size()));
    return b;
}

bool parse_header(const uint8_t* p, size_t n, JournalHeader* h, std::string* why) {
    if (n == 0) {
        *why = "the journal is empty";
        return false;
    }
    if (n < sizeof kMagic || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        *why = "not an undo journal";
        return false;
    }
    if (n < kJournalHeaderBytes) {
        *why = "the journal's header is cut short (" + number(n) + " of 512 bytes)";
        return false;
    }
    h->major = load_le16(p + kVersionAt);
    h->minor = load_le16(p + kVersionAt + 2);
    if (h->major != kJournalMajor) {
        *why = "journal version " + number(h->major) + "." + number(h->minor) +
               " is not supported (this tarvix reads version 1)";
        return false;
    }
    if (load_le32(p + kHeaderCrcAt) != crc32c(p, kHeaderCrcAt)) {
        *why = "the journal's header is damaged (checksum mismatch)";
        return false;
    }
    h->incompatible = load_le32(p + kIncompatibleAt);
    if ((h->incompatible & ~(kFlagNewBytes | kFlagCopies)) != 0) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08X", h->incompatible);
        *why = std::string("the journal needs features this tarvix does not know (incompatible flags ") +
               flags + ")";
        return false;
    }
    if ((h->incompatible & kFlagNewBytes) == 0) {
        *why = "the journal's records lack the new bytes this tarvix checks the disk against";
        return false;
    }
    std::memcpy(h->run_id.data(), p + kRunIdAt, h->run_id.size());
    h->created = load_le64(p + kCreatedAt);
    h->created_ns = load_le32(p + kCreatedNsAt);
    h->offset = load_le64(p + kOffsetAt);
    h->partition = load_le32(p + kPartitionAt);
    h->bytes_per_sector = load_le16(p + kSectorBytesAt);
    h->total_sectors = load_le32(p + kTotalSectorsAt);
    h->medium_size = load_le64(p + kMediumSizeAt);
    std::memcpy(h->boot.data(), p + kBootAt, h->boot.size());
    h->boot_crc = load_le32(p + kBootCrcAt);
    const size_t path_bytes = load_le16(p + kPathLengthAt);
    if (!power_of_two_sector(h->bytes_per_sector) || h->total_sectors == 0 ||
        path_bytes > kJournalPathBytes) {
        *why = "the journal's header is damaged (impossible values)";
        return false;
    }
    h->path.assign(reinterpret_cast<const char*>(p + kPathAt), path_bytes);
    const char* version = reinterpret_cast<const char*>(p + kVersionTextAt);
    h->version.assign(version, strnlen(version, kVersionTextBytes));
    return true;
}

bool header_whole(const uint8_t* p, size_t n) {
    return n >= kJournalHeaderBytes && std::memcmp(p, kMagic, sizeof kMagic) == 0 &&
           load_le32(p + kHeaderCrcAt) == crc32c(p, kHeaderCrcAt);
}

bool parse_journal(std::vector<uint8_t> bytes, ParsedJournal* j, std::string* why) {
    if (bytes.size() > kLargestJournal) {
        *why = "too large to be an undo journal";
        return false;
    }
    j->bytes = std::move(bytes);
    const std::vector<uint8_t>& b = j->bytes;
    JournalHeader& h = j->header;
    if (!parse_header(b.data(), b.size(), &h, why))
        return false;
    uint32_t sequence = 0;
    uint32_t groups = 0;
    uint32_t transfers = 0;  // SECTORS records of the group open now
    // A group's count, where the record after it states one, must be the
    // records the journal holds of it: a group that lost a record in the
    // middle would otherwise read as whole.
    const auto count_holds = [&](uint32_t stated) {
        return stated == 0 || (groups > 0 && stated == transfers);
    };
    size_t pos = kJournalHeaderBytes;
    while (pos < b.size()) {
        const auto damaged = [&](const std::string& what) {
            *why = "the journal is damaged: record " + number(sequence) + " at byte " + number(pos) + ": " +
                   what;
            return false;
        };
        if (j->ended)
            return damaged("bytes after the end record");
        JournalRecord r;
        std::string bad;
        if (!check_record(b, pos, h, &r, &bad)) {
            // The append a crash interrupted is the last thing in the file;
            // a bad record with a good one after it is damage, unless those
            // after it are the rest of that append.
            if (!rest_of_cut_append(b, pos, h, groups, &j->tail_records))
                return damaged(bad);
            j->tail_dropped = true;
            j->tail_at = pos;
            const uint8_t* head = b.data() + pos;
            if (b.size() - pos >= kRecordHeadBytes && r.type == RecordType::sectors && r.count != 0 &&
                r.first < h.total_sectors && r.count <= h.total_sectors - r.first &&
                load_le32(head + kLengthAt) == sectors_record_bytes(r.count, h.bytes_per_sector)) {
                j->tail_first = r.first;
                j->tail_count = r.count;
                j->tail_old_at = pos + kRecordHeadBytes;
                j->tail_old_bytes = std::min(b.size() - j->tail_old_at, size_t{r.count} * h.bytes_per_sector);
            }
            return true;
        }
        if (r.sequence != sequence)
            return damaged("sequence number " + number(r.sequence) + " out of order");
        switch (r.type) {
            case RecordType::group:
                if (r.group != groups)
                    return damaged("group " + number(r.group) + " out of order");
                if (!count_holds(r.count))
                    return damaged("the group before it holds " + number(transfers) + " transfers, not " +
                                   number(r.count));
                ++groups;
                transfers = 0;
                j->records.push_back(r);
                break;
            case RecordType::copy:
                if (!resolve_copy(b, j->records, 0, &r))
                    return damaged("a copy of no earlier record of its group with its sector count");
                [[fallthrough]];
            case RecordType::sectors:
                if (groups == 0 || r.group != groups - 1)
                    return damaged("sectors outside their group");
                ++transfers;
                j->records.push_back(r);
                break;
            case RecordType::end: {
                const uint8_t* p = b.data() + pos + kRecordHeadBytes;
                if (load_le32(p) != j->records.size() || load_le32(p + 4) != groups || !count_holds(r.count))
                    return damaged("the end record's counts do not match the journal");
                j->end_flags = load_le32(p + 8);
                j->ended = true;
                break;
            }
        }
        ++sequence;
        pos += load_le32(b.data() + pos + kLengthAt);
    }
    return true;
}

bool ends_with_end_record(const RunId& run_id, const uint8_t* tail, size_t n) {
    if (n < kEndRecordBytes)
        return false;
    const uint8_t* p = tail + n - kEndRecordBytes;
    return load_le16(p + kTypeAt) == static_cast<uint16_t>(RecordType::end) &&
           load_le32(p + kLengthAt) == kEndRecordBytes &&
           load_le32(p + kEndRecordBytes - 4) == record_crc(run_id, p, kEndRecordBytes);
}

}  // namespace tarvix::host
