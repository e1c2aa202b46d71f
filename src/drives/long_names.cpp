#include "drives/long_names.h"

#include <cstring>
#include <utility>

#include "base/bytes.h"
#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/utf8.h"
#include "disk/volume.h"
#include "drives/namespace.h"
#include "host/console.h"
#include "host/encoding.h"
#include "host/host_state.h"
#include "volume/reader.h"

namespace tarvix::host {

namespace {

// Offsets inside a long-name entry.
constexpr int kLfnType = 12;      // 0 for a name entry
constexpr int kLfnChecksum = 13;  // of the short name
constexpr int kLfnCluster = 26;   // always 0
constexpr int kLfnLastFlag = 0x40;
constexpr size_t kLfnChars = 13;
// 255 characters at most, in entries of 13.
constexpr size_t kMaxLfnEntries = 20;
// Where the 13 UTF-16 characters of an entry lie.
constexpr int kLfnCharOffsets[kLfnChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

const uint8_t* entry_at(const uint8_t* entries, size_t i) {
    return entries + i * kDirEntrySize;
}

bool is_deleted_lfn(const uint8_t* e) {
    return e[kDirName] == kDeletedMark && e[kDirAttr] == kAttrLongName && e[kLfnType] == 0 &&
           load_le16(e + kLfnCluster) == 0;
}

// The characters of one entry up to the name's end; false when the entry is
// damaged (padding before the end, or characters after it).
bool entry_chars(const uint8_t* e, std::u16string* chars, bool* ends) {
    *ends = false;
    for (size_t k = 0; k < kLfnChars; ++k) {
        const uint16_t c = load_le16(e + kLfnCharOffsets[k]);
        if (*ends) {
            if (c != 0xFFFF && c != 0x0000)
                return false;
            continue;
        }
        if (c == 0x0000) {
            *ends = true;
            continue;
        }
        if (c == 0xFFFF)
            return false;
        chars->push_back(static_cast<char16_t>(c));
    }
    return true;
}

std::u32string from_utf16(const std::u16string& units) {
    std::u32string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(0xFFFD);  // half of a pair
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// The characters of a UTF-8 text; false when it is not well-formed.
bool from_utf8(std::string_view text, std::u32string* out) {
    out->clear();
    while (!text.empty()) {
        char32_t c = 0;
        const size_t length = utf8::decode(text, &c);
        if (length == 0)
            return false;
        out->push_back(c);
        text.remove_prefix(length);
    }
    return true;
}

// The code page 932 bytes of one character; false when it has none.
bool char_to_cp932(char32_t c, std::string* bytes) {
    std::string text;
    utf8::append(c, &text);
    return utf8_to_cp932(text, bytes);
}

// A byte that can stand first in a stored short name.
bool can_begin_short_name(uint8_t b) {
    if (b == kE5StandIn)
        return true;
    if (b <= 0x20 || b == 0x7F || b == kDeletedMark || cp932::is_lower_ascii(b))
        return false;
    return b >= 0x80 || !cp932::is_forbidden_name_char(b);
}

// The first byte that the long name's first character gives its short name:
// code page 932's first byte of it, a-z upper-cased, 0xE5 stored as 0x05.
bool first_byte_from_name(const std::u32string& name, uint8_t* byte) {
    std::string bytes;
    if (name.empty() || !char_to_cp932(name[0], &bytes) || bytes.empty())
        return false;
    uint8_t b = cp932::upcase_ascii(static_cast<uint8_t>(bytes[0]));
    if (b == kDeletedMark)
        b = kE5StandIn;
    *byte = b;
    return true;
}

uint8_t checksum_with_first(const uint8_t* short_entry, uint8_t first) {
    uint8_t name[11];
    std::memcpy(name, short_entry, 11);
    name[0] = first;
    return short_name_checksum(name);
}

// The name as the console shows it: code page 932 or UTF-8, with a control
// character (C0, DEL, C1) or, in code page 932, a character it lacks as '?'.
std::string console_name(const std::u32string& name) {
    const bool utf8 = console_mode() == ConsoleMode::Utf8;
    std::string shown;
    for (const char32_t c : name) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (!control && utf8) {
            utf8::append(c, &shown);
        } else if (std::string bytes; !control && char_to_cp932(c, &bytes)) {
            shown += bytes;
        } else {
            shown.push_back('?');
        }
    }
    return shown;
}

// Case folded for comparing names: ASCII, Latin-1, Greek, Cyrillic and the
// full-width Latin letters, the scripts whose case a user may type either
// way.
char32_t fold(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
        (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F) ||
        (c >= 0xFF41 && c <= 0xFF5A)) {
        return c - 0x20;
    }
    if (c >= 0x450 && c <= 0x45F)
        return c - 0x50;
    return c;
}

bool same_name(const std::u32string& a, const std::u32string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// The directory sectors around the program's current one: enough sectors in
// front of it for the longest run of long-name entries, then the current
// sector itself.
struct Window {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> sectors;
    bool from_start = false;
    bool unreadable = false;  // a sector in front could not be read
};

Window window_around(const DirPlace& place, const uint8_t* sector, uint32_t bytes_per_sector) {
    Window w;
    const uint32_t per_sector = bytes_per_sector / kDirEntrySize;
    const size_t need = (kMaxLfnEntries + per_sector - 1) / per_sector;
    const Volume* v = volume_at(place.drive_index);
    std::vector<uint32_t> before;
    if (v != nullptr && dir_sectors_before(v->letter, place.dir_cluster, place.sector, need, &before)) {
        w.from_start = before.size() < need;
        // Read from the nearest back; a sector that cannot be read ends the
        // window there.
        std::vector<uint8_t> buffer(bytes_per_sector);
        for (size_t k = before.size(); k-- > 0;) {
            if (const SectorResult r = read_sectors(place.drive_index, before[k], 1, buffer.data());
                !r.ok()) {
                report_transfer_failure(r);
                w.unreadable = true;
                w.from_start = false;
                break;
            }
            w.bytes.insert(w.bytes.begin(), buffer.begin(), buffer.end());
            w.sectors.insert(w.sectors.begin(), before[k]);
        }
    }
    w.bytes.insert(w.bytes.end(), sector, sector + bytes_per_sector);
    w.sectors.push_back(place.sector);
    return w;
}

uint32_t sector_bytes(const DirPlace& place) {
    const Volume* v = volume_at(place.drive_index);
    return v != nullptr ? v->params.bytes_per_sector : 0;
}

// The run of the entry at index, looked for in the current sector first and
// only when it goes on in front of it in the sectors before.
LongNameFind find_around(const DirPlace& place, const uint8_t* sector, uint16_t index, Window* w,
                         LongNameRun* run) {
    const uint32_t bps = sector_bytes(place);
    const uint32_t per_sector = bps / kDirEntrySize;
    if (per_sector == 0 || index >= per_sector)
        return LongNameFind::None;
    w->bytes.assign(sector, sector + bps);
    w->sectors = {place.sector};
    LongNameFind found = find_long_name(w->bytes.data(), per_sector, index, false, run);
    if (found != LongNameFind::OutOfReach)
        return found;
    *w = window_around(place, sector, bps);
    const size_t in_front = w->sectors.size() - 1;
    return find_long_name(w->bytes.data(), w->sectors.size() * per_sector, in_front * per_sector + index,
                          w->from_start, run);
}

void say(const std::string& text) {
    console_write_native(Stream::Err, "tarvix: " + text + "\n");
}

}  // namespace

void set_long_names(bool on) {
    host_state().long_names = on;
}

void set_keep_long_names(bool on) {
    host_state().keep_long_names = on;
}

uint8_t short_name_checksum(const uint8_t* name11) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

LongNameFind find_long_name(const uint8_t* entries, size_t count, size_t index, bool from_start,
                            LongNameRun* run) {
    *run = LongNameRun{};
    if (index >= count)
        return LongNameFind::None;
    std::u16string units;
    bool ended = false;
    size_t j = index;
    while (j > 0 && !ended && run->slots.size() < kMaxLfnEntries) {
        const uint8_t* e = entry_at(entries, j - 1);
        if (!is_deleted_lfn(e) || (!run->slots.empty() && e[kLfnChecksum] != run->checksum))
            break;
        std::u16string chars;
        if (!entry_chars(e, &chars, &ended) || (ended && chars.empty()))
            return LongNameFind::None;
        run->checksum = e[kLfnChecksum];
        run->slots.push_back(j - 1);
        units += chars;
        --j;
    }
    // A short entry first in its sector may have its long name at the end of
    // the sector before.
    if (run->slots.empty())
        return j == 0 && !from_start ? LongNameFind::OutOfReach : LongNameFind::None;
    if (ended && j > 0 && is_deleted_lfn(entry_at(entries, j - 1)) &&
        entry_at(entries, j - 1)[kLfnChecksum] == run->checksum) {
        return LongNameFind::None;  // the name ends, yet its entries go on
    }
    if (!ended) {
        // The farthest entry is full: the name ends there only when nothing
        // in front of it belongs to a long name.
        if (j == 0 && !from_start)
            return LongNameFind::OutOfReach;
        if (j > 0 && entry_at(entries, j - 1)[kDirAttr] == kAttrLongName)
            return LongNameFind::None;
        if (run->slots.size() == kMaxLfnEntries)
            return LongNameFind::None;
    }
    run->name = from_utf16(units);
    // The short name's first byte: the one the long name's first character
    // gives, or '_', which stands for a character the disk's code page
    // lacks. Only a first character that gives no byte a short name can
    // begin with ('.', a blank, a character code page 932 lacks) leaves it to
    // the checksum alone: its steps are each one-to-one, so exactly one first
    // byte gives it. Otherwise a checksum that matches neither is damage; a
    // lone entry could not show it in any other way.
    const uint8_t* short_entry = entry_at(entries, index);
    uint8_t given = 0;
    const bool gives = first_byte_from_name(run->name, &given) && can_begin_short_name(given);
    uint8_t first = 0;
    if (gives && checksum_with_first(short_entry, given) == run->checksum) {
        first = given;
    } else if (checksum_with_first(short_entry, '_') == run->checksum) {
        first = '_';
    } else if (gives) {
        return LongNameFind::None;
    } else {
        for (int b = 0; b < 256; ++b) {
            if (checksum_with_first(short_entry, static_cast<uint8_t>(b)) == run->checksum)
                first = static_cast<uint8_t>(b);
        }
        if (!can_begin_short_name(first))
            return LongNameFind::None;
    }
    run->first_byte = first;
    return LongNameFind::Found;
}

bool find_live_long_name(const uint8_t* entries, size_t count, size_t index, std::u32string* name) {
    if (index >= count)
        return false;
    const uint8_t checksum = short_name_checksum(entry_at(entries, index));
    std::u16string units;
    for (size_t k = 1; k <= kMaxLfnEntries && k <= index; ++k) {
        const uint8_t* e = entry_at(entries, index - k);
        if (e[kDirAttr] != kAttrLongName || e[kLfnType] != 0 || load_le16(e + kLfnCluster) != 0 ||
            e[kLfnChecksum] != checksum || static_cast<size_t>(e[0] & ~kLfnLastFlag) != k)
            return false;
        std::u16string chars;
        bool ended = false;
        const bool last = (e[0] & kLfnLastFlag) != 0;
        if (!entry_chars(e, &chars, &ended) || (ended && !last))
            return false;
        units += chars;
        if (last) {
            *name = from_utf16(units);
            return !name->empty();
        }
    }
    return false;
}

namespace {

// A long name that is only counted is looked for in the listed sector
// alone, without a copy: the listing asks for every line it shows, and the
// sectors in front are read only for a name that is shown.
void count_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index) {
    const uint32_t per_sector = sector_bytes(place) / kDirEntrySize;
    if (index == 0 || index >= per_sector || !is_deleted_lfn(entry_at(sector, index - 1)))
        return;
    LongNameRun run;
    if (find_long_name(sector, per_sector, index, false, &run) == LongNameFind::Found)
        ++host_state().long_names_not_shown;
}

}  // namespace

void show_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index) {
    if (!long_names()) {
        count_long_name(place, sector, index);
        return;
    }
    Window w;
    LongNameRun run;
    if (find_around(place, sector, index, &w, &run) != LongNameFind::Found)
        return;
    std::string line = "    ";
    line += console_name(run.name);
    line += '\n';
    console_write_native(Stream::Out, line);
}

bool listed_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index, std::u32string* name) {
    Window w;
    LongNameRun run;
    if (find_around(place, sector, index, &w, &run) != LongNameFind::Found)
        return false;
    *name = std::move(run.name);
    return true;
}

void hint_long_names_not_shown() {
    const unsigned n = host_state().long_names_not_shown;
    if (n == 0 || long_names())
        return;
    say(std::to_string(n) + (n == 1 ? " deleted file has a long name" : " deleted files have long names") +
        "; --long-names shows them");
}

void restore_long_name(const DirPlace& place, uint8_t* sector, uint16_t index) {
    if (!keep_long_names())
        return;
    Window w;
    LongNameRun run;
    const LongNameFind found = find_around(place, sector, index, &w, &run);
    if (found == LongNameFind::OutOfReach) {
        if (w.unreadable)
            say("a long name was left deleted: a directory sector in front of its entries cannot be read");
        return;
    }
    const uint8_t* short_entry = sector + static_cast<size_t>(index) * kDirEntrySize;
    if (found != LongNameFind::Found || short_name_checksum(short_entry) != run.checksum)
        return;

    // The sequence numbers back: 1 nearest the short entry, the farthest
    // marked as the last.
    const uint32_t bps = sector_bytes(place);
    const size_t per_sector = bps / kDirEntrySize;
    const size_t current = w.sectors.size() - 1;
    for (size_t k = 0; k < run.slots.size(); ++k) {
        uint8_t sequence = static_cast<uint8_t>(k + 1);
        if (k + 1 == run.slots.size())
            sequence = static_cast<uint8_t>(sequence | kLfnLastFlag);
        const size_t slot = run.slots[k];
        w.bytes[slot * kDirEntrySize] = sequence;
        if (slot / per_sector == current)
            sector[(slot % per_sector) * kDirEntrySize] = sequence;
    }
    // This sector first, then those in front of it, nearest first: the order
    // in which the entries lie from the short entry back.
    std::string shown = "\"";
    shown += console_name(run.name);
    shown += '"';
    for (size_t s = current + 1; s-- > 0;) {
        bool touched = false;
        for (size_t slot : run.slots) touched = touched || slot / per_sector == s;
        if (!touched)
            continue;
        const uint8_t* data = s == current ? sector : w.bytes.data() + s * bps;
        const SectorResult r = write_sectors(place.drive_index, w.sectors[s], 1, data);
        if (!r.ok()) {
            say("the long name " + shown + " was not brought back: writing " + describe_failure(r) +
                " failed");
            return;
        }
    }
}

bool matching_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index, std::u32string* name) {
    Window w;
    LongNameRun run;
    if (find_around(place, sector, index, &w, &run) != LongNameFind::Found)
        return false;
    if (short_name_checksum(sector + static_cast<size_t>(index) * kDirEntrySize) != run.checksum)
        return false;
    *name = std::move(run.name);
    return true;
}

bool resolve_long_name_target(const std::string& typed, std::string* cp932_target) {
    const bool utf8 = console_mode() == ConsoleMode::Utf8;
    // The last component starts after the last separator, or after "L:".
    size_t split = 0;
    if (utf8) {
        const size_t at = typed.find_last_of("\\/");
        split = at == std::string::npos ? 0 : at + 1;
    } else {
        const size_t at = cp932::find_last_single(typed.c_str(), "\\/");
        split = at == cp932::kNotFound ? 0 : at + 1;
    }
    if (split == 0 && typed.size() >= 2 && typed[1] == ':')
        split = 2;
    const std::string dir_typed = typed.substr(0, split);
    const std::string name_typed = typed.substr(split);
    if (name_typed.empty())
        return false;

    std::string dir_cp932 = dir_typed;
    std::string name_utf8 = name_typed;
    if (utf8) {
        if (!utf8_to_cp932(dir_typed, &dir_cp932))
            return false;
    } else {
        Cp932ToUtf8 converter;
        name_utf8.clear();
        converter.convert(name_typed.data(), name_typed.size(), &name_utf8);
        converter.finish(&name_utf8);
    }
    std::u32string wanted;
    if (!from_utf8(name_utf8, &wanted))
        return false;

    DosPath logical, physical;
    std::vector<uint8_t> entries;
    if (resolve_path(dir_cp932.c_str(), &logical, &physical) != PathResult::Ok ||
        directory_entries(physical, &entries) != PathResult::Ok) {
        return false;
    }
    const size_t count = entries.size() / kDirEntrySize;
    // What the typed name may also be: an 8.3 name. One that a deleted entry
    // of the directory has is meant as typed, as DOS would take it.
    std::string name_cp932;
    const bool converts = utf8 ? utf8_to_cp932(name_typed, &name_cp932) : (name_cp932 = name_typed, true);
    const size_t dot = name_cp932.find('.');
    const bool short_form =
        converts && name_cp932.find_first_of(" +,;=[]") == std::string::npos &&
        name_cp932.find('.', dot == std::string::npos ? dot : dot + 1) == std::string::npos &&
        (dot == std::string::npos ? name_cp932.size() <= 8 : dot <= 8 && name_cp932.size() - dot - 1 <= 3);
    if (short_form) {
        uint8_t name11[11];
        bool wildcards = false;
        parse_name_fields(name_cp932.c_str(), name11, &wildcards);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = entry_at(entries.data(), i);
            if (e[kDirName] == kDeletedMark && e[kDirAttr] != kAttrLongName &&
                std::memcmp(e + 1, name11 + 1, 10) == 0) {
                return false;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entry_at(entries.data(), i);
        if (e[kDirName] != kDeletedMark || e[kDirAttr] == kAttrLongName)
            continue;
        LongNameRun run;
        if (find_long_name(entries.data(), count, i, true, &run) != LongNameFind::Found ||
            !same_name(run.name, wanted)) {
            continue;
        }
        // "NAME.EXT", as the user would have typed the short name.
        std::string short_text;
        size_t name_end = 8;
        while (name_end > 1 && e[name_end - 1] == ' ') --name_end;
        short_text.push_back(static_cast<char>(run.first_byte == kE5StandIn ? kDeletedMark : run.first_byte));
        short_text.append(reinterpret_cast<const char*>(e) + 1, name_end - 1);
        size_t ext_end = 11;
        while (ext_end > 8 && e[ext_end - 1] == ' ') --ext_end;
        if (ext_end > 8) {
            short_text.push_back('.');
            short_text.append(reinterpret_cast<const char*>(e) + 8, ext_end - 8);
        }
        *cp932_target = dir_cp932 + short_text;
        return true;
    }

    // A name that cannot be 8.3 is about to be refused by the program as an
    // invalid name; say what the host looked for.
    if (!short_form)
        say(typed + ": no deleted file in that directory has this long name");
    return false;
}

}  // namespace tarvix::host
