#include "drives/namespace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/fat_codec.h"
#include "disk/fat32_pass.h"
#include "disk/fsinfo.h"
#include "disk/volume.h"
#include "volume/reader.h"

namespace tarvix::host {

namespace {

constexpr size_t kCanonicalMax = 127;

bool is_letter(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// 0 for A: to 25 for Z:, either case; -1 for anything else.
int slot_of(char letter) {
    const auto b = static_cast<uint8_t>(letter);
    return is_letter(b) ? cp932::upcase_ascii(b) - 'A' : -1;
}

char letter_of(int slot) {
    return static_cast<char>('A' + slot);
}

struct DriveTable {
    char current = 0;
    std::array<std::vector<std::string>, 26> cwd;
    std::array<bool, 26> substituted{};
    std::array<DosPath, 26> subst;
};

DriveTable& table() {
    static DriveTable t;
    return t;
}

bool mounted(int slot) {
    return slot >= 0 && volume_letter(letter_of(slot)) != nullptr;
}

// The bytes that end a field of an 8.3 name, as DOS's name parse knows them.
bool ends_name_field(uint8_t b) {
    return b < 0x20 || b == ' ' || std::strchr(".:;,=+<>|/\"[]\\", b) != nullptr;
}

const uint8_t* parse_field(const uint8_t* p, uint8_t* field, size_t width) {
    size_t i = 0;
    for (;;) {
        const uint8_t b = *p;
        // A double-byte character is never a terminator, whatever its trail
        // byte, and is never split: one that does not fit is excess.
        if (cp932::is_lead(b) && cp932::is_trail(p[1])) {
            if (i + 2 <= width) {
                field[i] = b;
                field[i + 1] = p[1];
                i += 2;
            } else {
                i = width;
            }
            p += 2;
            continue;
        }
        if (ends_name_field(b))
            return p;
        if (b == '*') {
            while (i < width) field[i++] = '?';
        } else if (i < width) {
            field[i++] = cp932::upcase_ascii(b);
        }
        ++p;
    }
}

bool find(VolumeReader& reader, Cluster cluster, const uint8_t pattern[11], uint8_t mask, uint8_t* found) {
    return reader.scan_dir(cluster, [&](const uint8_t* entry) {
        if (!entry_matches(entry, pattern, mask))
            return false;
        std::memcpy(found, entry, kDirEntrySize);
        return true;
    });
}

// Follows count components from the root to the directory they name.
// Directories may be hidden or system; wildcards never match here.
PathResult locate(VolumeReader& reader, const std::vector<std::string>& components, size_t count,
                  Cluster* cluster) {
    Cluster c = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t pattern[11];
        bool wildcards = false;
        const char* end = parse_name_fields(components[i].c_str(), pattern, &wildcards);
        if (wildcards || *end != 0 || pattern[0] == ' ')
            return PathResult::NotFound;
        uint8_t entry[kDirEntrySize];
        if (!find(reader, c, pattern, kAttrHidden | kAttrSystem | kAttrDirectory, entry))
            return PathResult::NotFound;
        if ((entry[kDirAttr] & kAttrDirectory) == 0)
            return PathResult::NotDirectory;
        // A directory entry with first cluster 0 ("..", one level below
        // the root) leads to the root directory, as in DOS; on FAT32 too,
        // whose root starts at a cluster of its own.
        c = reader.first_cluster(entry);
    }
    *cluster = c;
    return PathResult::Ok;
}

size_t dir_text_length(const std::vector<std::string>& components) {
    size_t length = 0;
    for (const std::string& c : components) length += c.size() + 1;
    return length == 0 ? 0 : length - 1;
}

}  // namespace

// --- The drive table --------------------------------------------------------

bool drive_known(char letter) {
    const int slot = slot_of(letter);
    return slot >= 0 && (mounted(slot) || table().substituted[slot]);
}

char physical_drive(char letter) {
    const int slot = slot_of(letter);
    if (slot < 0)
        return 0;
    if (mounted(slot))
        return letter_of(slot);
    if (table().substituted[slot])
        return table().subst[slot].letter;
    return 0;
}

char current_drive() {
    return table().current != 0 ? table().current : 'A';
}

void set_current_drive(char letter) {
    const int slot = slot_of(letter);
    if (slot >= 0)
        table().current = letter_of(slot);
}

void reset_table() {
    DriveTable& t = table();
    t.current = 0;
    for (int slot = 25; slot >= 0; --slot) {
        if (mounted(slot))
            t.current = letter_of(slot);
        t.cwd[slot].clear();
    }
}

void set_subst(char letter, const DosPath& target) {
    const int slot = slot_of(letter);
    if (slot < 0)
        return;
    table().substituted[slot] = true;
    table().subst[slot] = target;
    table().cwd[slot].clear();
}

void remove_substs() {
    DriveTable& t = table();
    for (int slot = 0; slot < 26; ++slot) {
        if (!t.substituted[slot])
            continue;
        t.substituted[slot] = false;
        t.subst[slot] = DosPath{};
        t.cwd[slot].clear();
    }
}

bool current_dir(char letter, DosPath* dir) {
    if (!drive_known(letter))
        return false;
    const int slot = slot_of(letter);
    dir->letter = letter_of(slot);
    dir->components = table().cwd[slot];
    return true;
}

// --- Paths ------------------------------------------------------------------

PathResult resolve_logical(const char* path, DosPath* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(path);
    char letter;
    if (p[0] != 0 && p[1] == ':') {
        if (!is_letter(p[0]))
            return PathResult::BadPath;
        letter = static_cast<char>(cp932::upcase_ascii(p[0]));
        p += 2;
    } else {
        letter = current_drive();
    }
    DosPath result;
    if (!current_dir(letter, &result))
        return PathResult::UnknownDrive;
    if (*p == '\\' || *p == '/') {
        result.components.clear();
        ++p;
    }
    std::string piece;
    for (;;) {
        const uint8_t b = *p;
        if (b == 0 || b == '\\' || b == '/') {
            if (piece.empty()) {
                // Only the end may follow a separator directly ("D:\DIR\").
                if (b == 0)
                    break;
                return PathResult::BadPath;
            }
            if (piece == "..") {
                if (result.components.empty())
                    return PathResult::BadPath;
                result.components.pop_back();
            } else if (piece != ".") {
                result.components.push_back(piece);
            }
            piece.clear();
            if (b == 0)
                break;
            ++p;
            continue;
        }
        // The trail byte of a double-byte character is neither a separator
        // nor case-changed, even when it is 0x5C or a letter code.
        if (cp932::is_lead(b) && cp932::is_trail(p[1])) {
            piece += static_cast<char>(b);
            piece += static_cast<char>(p[1]);
            p += 2;
        } else {
            piece += static_cast<char>(cp932::upcase_ascii(b));
            ++p;
        }
    }
    *out = std::move(result);
    return PathResult::Ok;
}

PathResult resolve_physical(const DosPath& logical, DosPath* out) {
    const int slot = slot_of(logical.letter);
    if (mounted(slot)) {
        *out = logical;
        return PathResult::Ok;
    }
    if (slot < 0 || !table().substituted[slot])
        return PathResult::UnknownDrive;
    DosPath result = table().subst[slot];
    result.components.insert(result.components.end(), logical.components.begin(), logical.components.end());
    *out = std::move(result);
    return PathResult::Ok;
}

std::string format_path(const DosPath& path) {
    std::string text(1, path.letter);
    text += ':';
    if (path.components.empty())
        text += '\\';
    for (const std::string& c : path.components) {
        text += '\\';
        text += c;
    }
    return text;
}

PathResult resolve_path(const char* path, DosPath* logical, DosPath* physical) {
    const PathResult r = resolve_logical(path, logical);
    return r == PathResult::Ok ? resolve_physical(*logical, physical) : r;
}

PathResult canonicalize(const char* path, std::string* out) {
    DosPath logical, physical;
    PathResult r = resolve_path(path, &logical, &physical);
    if (r != PathResult::Ok)
        return r;
    std::string text = format_path(physical);
    if (text.size() > kCanonicalMax)
        return PathResult::TooLong;
    *out = std::move(text);
    return PathResult::Ok;
}

PathResult change_dir(const char* path) {
    DosPath logical, physical;
    PathResult r = resolve_path(path, &logical, &physical);
    if (r == PathResult::Ok)
        r = check_directory(physical);
    if (r != PathResult::Ok)
        return r;
    if (dir_text_length(logical.components) > kCurrentDirMax ||
        format_path(physical).size() > kCanonicalMax) {
        return PathResult::TooLong;
    }
    table().cwd[slot_of(logical.letter)] = logical.components;
    return PathResult::Ok;
}

// --- Names and searches -----------------------------------------------------

const char* parse_name_fields(const char* text, uint8_t name11[11], bool* wildcards) {
    std::memset(name11, ' ', 11);
    const auto* p = parse_field(reinterpret_cast<const uint8_t*>(text), name11, 8);
    if (*p == '.')
        p = parse_field(p + 1, name11 + 8, 3);
    *wildcards = std::memchr(name11, '?', 11) != nullptr;
    return reinterpret_cast<const char*>(p);
}

bool entry_matches(const uint8_t* entry, const uint8_t pattern[11], uint8_t mask) {
    const uint8_t first = entry[kDirName];
    if (first == kEndMark || first == kDeletedMark)
        return false;
    const uint8_t attr = entry[kDirAttr];
    if ((attr & 0x3F) == kAttrLongName)
        return false;
    if ((attr & kAttrVolume) != 0) {
        if ((mask & kAttrVolume) == 0)
            return false;
    } else {
        if (mask == kAttrVolume)
            return false;
        const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
        if ((attr & ~mask & special) != 0)
            return false;
    }
    for (int i = 0; i < 11; ++i) {
        uint8_t b = entry[kDirName + i];
        if (i == 0 && b == kE5StandIn)
            b = kDeletedMark;
        if (pattern[i] != '?' && pattern[i] != b)
            return false;
    }
    return true;
}

namespace {

// The first cluster of dir (0: the root) on the drive reader reads, or why
// there is none.
PathResult open_dir(VolumeReader& reader, const DosPath& dir, Cluster* cluster) {
    if (!reader.ok())
        return PathResult::UnknownDrive;
    return locate(reader, dir.components, dir.components.size(), cluster);
}

}  // namespace

PathResult find_in_dir(const DosPath& dir, const uint8_t pattern[11], uint8_t mask, uint8_t* entry) {
    VolumeReader reader(dir.letter);
    Cluster cluster;
    const PathResult r = open_dir(reader, dir, &cluster);
    if (r != PathResult::Ok)
        return r;
    return find(reader, cluster, pattern, mask, entry) ? PathResult::Ok : PathResult::NotFound;
}

PathResult find_path(const char* path, uint8_t mask, uint8_t* entry) {
    DosPath logical, physical;
    PathResult r = resolve_path(path, &logical, &physical);
    if (r != PathResult::Ok)
        return r;
    // A root has no entry of its own.
    if (physical.components.empty())
        return PathResult::NotFound;
    uint8_t pattern[11];
    bool wildcards = false;
    const char* end = parse_name_fields(physical.components.back().c_str(), pattern, &wildcards);
    if (*end != 0)
        return PathResult::BadPath;
    physical.components.pop_back();
    return find_in_dir(physical, pattern, mask, entry);
}

PathResult check_directory(const DosPath& dir) {
    VolumeReader reader(dir.letter);
    Cluster cluster;
    return open_dir(reader, dir, &cluster);
}

PathResult directory_entries(const DosPath& dir, std::vector<uint8_t>* entries) {
    entries->clear();
    VolumeReader reader(dir.letter);
    Cluster cluster;
    const PathResult r = open_dir(reader, dir, &cluster);
    if (r != PathResult::Ok)
        return r;
    reader.scan_dir(cluster, [&](const uint8_t* entry) {
        entries->insert(entries->end(), entry, entry + kDirEntrySize);
        return false;
    });
    return PathResult::Ok;
}

bool directory_entries_at(char letter, Cluster cluster, std::vector<uint8_t>* entries) {
    entries->clear();
    VolumeReader reader(letter);
    if (!reader.ok())
        return false;
    reader.scan_dir(cluster, [&](const uint8_t* entry) {
        entries->insert(entries->end(), entry, entry + kDirEntrySize);
        return false;
    });
    return true;
}

namespace {

// FAT16 entry 1 keeps two flags in its top bits; each set means all is well.
constexpr uint16_t kFat16CleanShutdown = 0x8000;
constexpr uint16_t kFat16NoHardErrors = 0x4000;
// The same flags of FAT32 entry 1, in its top value bits.
constexpr uint32_t kFat32CleanShutdown = 0x08000000;
constexpr uint32_t kFat32NoHardErrors = 0x04000000;

// A 32-bit FAT is read in transfers of this many bytes: a 32 GiB card's FAT
// of 4 MiB in four, and at most this much of it held at a time.
constexpr uint32_t kFat32CountRun = 1u << 20;

// The pass over a 32-bit FAT (disk/fat32_pass.h), a run of sectors at a
// time. The mount's comparison of the FAT copies made it already from the
// first copy, unless a read stopped it or the volume was written since: then
// the count reads the FAT itself.
bool count_fat32(VolumeReader& reader, char letter, Fat32Count* counted) {
    const DriveParams& dp = reader.params();
    if (Volume* v = volume_letter(letter); v != nullptr && v->mount_count) {
        *counted = std::move(*v->mount_count);
        v->mount_count.reset();
        return true;
    }
    const uint32_t bps = dp.bytes_per_sector;
    const uint64_t entries = uint64_t{dp.max_cluster} + 1;
    const auto sectors = static_cast<uint32_t>((entries * 4 + bps - 1) / bps);
    if (sectors > dp.sectors_per_fat)
        return false;
    const uint32_t run = std::max<uint32_t>(1, kFat32CountRun / bps);
    const uint32_t per_sector = bps / 4;
    // Not cleared first: each read fills the part of it that is looked at.
    const size_t buffer_size = size_t{std::min(run, sectors)} * bps;
    const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(buffer_size);
    Fat32Pass pass(dp.max_cluster, dp.root_cluster);
    const uint32_t fat_start = first_read_fat_sector(dp);
    for (uint32_t from = 0; from < sectors; from += run) {
        const uint32_t n = std::min(run, sectors - from);
        // Straight into the buffer, past the read-ahead, which it would
        // only pass through.
        if (const SectorResult r = read_sectors_fresh(dp.drive_index, fat_start + from, n, buffer.get());
            !r.ok()) {
            if (r.error != kEndOfMedium)
                report_transfer_failure(r);
            return false;
        }
        const auto first = static_cast<uint32_t>(uint64_t{from} * per_sector);
        const auto end =
            static_cast<uint32_t>(std::min<uint64_t>(entries, uint64_t{first} + uint64_t{n} * per_sector));
        pass.take(first, end, buffer.get());
    }
    *counted = pass.finish();
    return true;
}

}  // namespace

bool count_free_clusters(char letter, uint32_t* free_clusters, FatPassFacts* facts) {
    VolumeReader reader(letter);
    if (!reader.ok())
        return false;
    if (reader.kind() == FatKind::fat32) {
        Fat32Count pass;
        if (!count_fat32(reader, letter, &pass))
            return false;
        *free_clusters = pass.free_clusters;
        std::vector<Cluster> linked_free = std::move(pass.linked_free);
        const uint32_t entry1 = pass.entry1;
        if (Volume* counted = volume_letter(letter))
            note_free_count(*counted, *free_clusters);
        if (facts == nullptr)
            return true;
        std::sort(linked_free.begin(), linked_free.end());
        linked_free.erase(std::unique(linked_free.begin(), linked_free.end()), linked_free.end());
        facts->linked_free = std::move(linked_free);
        facts->dirty = (entry1 & kFat32CleanShutdown) == 0;
        facts->hard_errors = (entry1 & kFat32NoHardErrors) == 0;
        const Volume* volume = volume_letter(letter);
        if (volume != nullptr && volume->boot_marked_dirty)
            facts->dirty = true;
        return true;
    }
    const DriveParams& dp = reader.params();
    const uint32_t bps = dp.bytes_per_sector;
    const uint32_t entries = static_cast<uint32_t>(dp.max_cluster) + 1;
    const auto bytes = static_cast<uint32_t>(fat_bytes_for(reader.kind(), dp.max_cluster));
    const uint32_t sectors = (bytes + bps - 1) / bps;
    if (sectors > dp.sectors_per_fat)
        return false;
    // The part of the first FAT copy that holds the entries, in one transfer
    // straight into the buffer (past the read-ahead, which it would only
    // pass through), and a zero byte after it. Not cleared first: the read
    // fills it.
    const size_t fat_size = static_cast<size_t>(sectors) * bps + 1;
    const std::unique_ptr<uint8_t[]> fat_bytes = std::make_unique_for_overwrite<uint8_t[]>(fat_size);
    fat_bytes[fat_size - 1] = 0;
    const std::span<const uint8_t> fat(fat_bytes.get(), fat_size);
    if (const SectorResult r =
            read_sectors_fresh(dp.drive_index, dp.first_fat_sector, sectors, fat_bytes.get());
        !r.ok()) {
        if (r.error != kEndOfMedium)
            report_transfer_failure(r);
        return false;
    }
    uint32_t count = 0;
    // An entry in use points at the next cluster of its chain: a number from
    // 2 to max_cluster below the bad-cluster mark. When that cluster's own
    // entry is 0, the chain runs into a cluster the FAT calls free, and
    // taking it would link two files into one.
    std::vector<Cluster> linked_free;
    const uint32_t chain_end = fat_chain_end(reader.kind());
    const uint32_t links_below = std::min<uint32_t>(entries, chain_end);
    if (reader.kind() == FatKind::fat16) {
        // Every 16-bit entry lies whole in the buffer: a free one is two
        // zero bytes. A large volume has up to 65,525 entries to look at, so
        // the entries go in blocks through a plain loop over the bytes,
        // which the compiler can widen: it counts the free ones and notes
        // whether any link of the block is not the usual one, to the next
        // cluster whose entry is in use. Only such a block is looked at
        // again, entry by entry. The last entry has no next one in the
        // buffer and is always looked at alone.
        // The arithmetic stays in 16 bits, the width of an entry, so that
        // the widened loop takes as many entries at a time as it can.
        const uint8_t* bytes_at = fat_bytes.get();
        const auto entry_at = [bytes_at](uint32_t c) {
            return static_cast<uint16_t>(bytes_at[2 * size_t{c}] | (bytes_at[2 * size_t{c} + 1] << 8));
        };
        const auto link_span = static_cast<uint16_t>(links_below - 2);
        const auto look_at = [&](uint32_t from, uint32_t to) {
            for (uint32_t c = from; c < to; ++c) {
                const uint16_t value = entry_at(c);
                if (static_cast<uint16_t>(value - 2) < link_span && entry_at(value) == 0)
                    linked_free.push_back(value);
            }
        };
        constexpr uint32_t kBlock = 256;
        const uint32_t last = entries - 1;
        for (uint32_t from = 2; from < last; from += kBlock) {
            const uint32_t to = std::min(from + kBlock, last);
            // A block all free, the most of a volume with room, has only
            // zero bytes: no entry of it needs a closer look.
            uint8_t any = 0;
            for (size_t i = 2 * size_t{from}; i < 2 * size_t{to}; ++i) any |= bytes_at[i];
            if (any == 0) {
                count += to - from;
                continue;
            }
            uint16_t block_free = 0;
            uint16_t unusual = 0;
            for (uint32_t c = from; c < to; ++c) {
                const uint16_t value = entry_at(c);
                block_free = static_cast<uint16_t>(block_free + (value == 0 ? 1 : 0));
                const uint16_t link = static_cast<uint16_t>(value - 2) < link_span ? 1 : 0;
                const uint16_t not_next = value != static_cast<uint16_t>(c + 1) ? 1 : 0;
                const uint16_t next_free = entry_at(c + 1) == 0 ? 1 : 0;
                unusual = static_cast<uint16_t>(unusual | (link & (not_next | next_free)));
            }
            count += block_free;
            if (unusual != 0)
                look_at(from, to);
        }
        if (last >= 2) {
            count += entry_at(last) == 0 ? 1u : 0u;
            look_at(last, entries);
        }
    } else {
        for (uint32_t c = 2; c < entries; ++c) {
            uint16_t value = 0;
            if (!fat_entry_get(reader.kind(), fat, c, &value))
                continue;
            if (value == 0) {
                ++count;
                continue;
            }
            uint16_t next = 1;
            if (value >= 2 && value < links_below && fat_entry_get(reader.kind(), fat, value, &next) &&
                next == 0)
                linked_free.push_back(value);
        }
    }
    *free_clusters = count;
    if (facts == nullptr)
        return true;
    std::sort(linked_free.begin(), linked_free.end());
    linked_free.erase(std::unique(linked_free.begin(), linked_free.end()), linked_free.end());
    facts->linked_free = std::move(linked_free);
    facts->dirty = false;
    facts->hard_errors = false;
    if (reader.kind() == FatKind::fat16) {
        const auto flags = static_cast<uint16_t>(fat_bytes[2] | (fat_bytes[3] << 8));
        facts->dirty = (flags & kFat16CleanShutdown) == 0;
        facts->hard_errors = (flags & kFat16NoHardErrors) == 0;
    }
    // The boot sector's state byte was read when the volume was mounted.
    const Volume* volume = volume_letter(letter);
    if (volume != nullptr && volume->boot_marked_dirty)
        facts->dirty = true;
    return true;
}

}  // namespace tarvix::host
