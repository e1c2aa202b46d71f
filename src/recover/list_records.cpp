// The records of the listing for scripts. Every field of a record is one row
// of the table below, in the order of the TSV columns; a JSON record names
// each field by the row's key. A field added later is one more row.
#include "recover/list_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/fat_codec.h"
#include "base/utf8.h"
#include "console/print.h"
#include "disk/volume.h"
#include "dos/dos_services.h"
#include "drives/long_names.h"
#include "fat/fat_window.h"
#include "host/console.h"
#include "host/encoding.h"
#include "recover/dir_chain.h"
#include "recover/grade.h"
#include "recover/high_word.h"
#include "recover/run_words.h"
#include "volume/reader.h"

namespace tarvix {

namespace {

constexpr Cluster kFirstDataCluster = 2;

// A text of cluster runs, "34-36,40-42", grown in place.
class RunsText {
  public:
    void clear() { size_ = 0; }
    std::string_view view() const { return std::string_view(text_.data(), size_); }

    // One cluster or a run of them, after a comma when others came before.
    void add(Cluster first, Cluster last) {
        if (text_.size() < size_ + 24) [[unlikely]]
            text_.resize(std::max(2 * text_.size(), size_ + 64));
        char* p = text_.data() + size_;
        if (size_ != 0)
            *p++ = ',';
        p = std::to_chars(p, p + 10, first).ptr;
        if (last != first) {
            *p++ = '-';
            p = std::to_chars(p, p + 10, last).ptr;
        }
        size_ = static_cast<size_t>(p - text_.data());
    }

  private:
    std::string text_;
    size_t size_ = 0;
};

// The free clusters of the volume as runs, ascending, read from the FAT
// once for the whole listing (a listing changes nothing). A cluster that
// the FAT marks free although a chain in use runs into it is not free: no
// rebuilt file takes it.
class FreeRuns {
  public:
    FreeRuns(const ScanDrive& drive, const RunWords& words) {
        const DriveParams& dp = drive.params();
        // A 12- or 16-bit FAT's first copy in one read (128 KiB at most);
        // should that fail, and for a 32-bit FAT, which may be far larger,
        // the entries come through the run's FAT windows, which end the run
        // as a listing's look-up of a FAT sector that cannot be read does.
        const FatKind kind = drive.fat().kind();
        std::vector<uint8_t> fat;
        if (kind != FatKind::fat32)
            fat.resize(static_cast<size_t>(dp.sectors_per_fat) * dp.bytes_per_sector);
        const bool whole =
            !fat.empty() &&
            host::read_sectors(dp.drive_index, dp.first_fat_sector, dp.sectors_per_fat, fat.data()).ok();
        Cluster run_first = 0;
        for (uint32_t c = kFirstDataCluster; c <= dp.max_cluster; ++c) {
            FatValue value = 0xFFFFFFFF;  // outside the FAT: in use
            if (!whole)
                value = drive.fat().walk_entry(c);
            else
                fat_entry_get(kind, fat, c, &value);
            const bool free = value == 0 && !words.linked_free_cluster(c);
            if (free && run_first == 0)
                run_first = c;
            if (!free && run_first != 0) {
                runs_.push_back({run_first, c});
                run_first = 0;
            }
        }
        if (run_first != 0)
            runs_.push_back({run_first, uint32_t{dp.max_cluster} + 1});
    }

    bool is_free(Cluster cluster) const { return run_holding(cluster) != runs_.size(); }

    // The clusters a rebuilt file without dialogues takes: count free
    // clusters from its first one upward, wrapping round past the highest,
    // at most one pass; as runs "34-36,40-42". Nothing when the first
    // cluster is not free.
    void append_walk(Cluster first, uint32_t count, RunsText* out) const {
        const size_t start = run_holding(first);
        if (start == runs_.size())
            return;
        Cluster from = first;
        size_t at = start;
        for (size_t step = 0; count != 0 && step <= runs_.size(); ++step) {
            // The last step comes back to the first run, up to the first cluster.
            const Cluster end = step == runs_.size() ? first : runs_[at].end;
            const uint32_t length = std::min(count, end - from);
            if (length != 0)
                out->add(from, from + length - 1);
            count -= length;
            at = (at + 1) % runs_.size();
            from = runs_[at].first;
        }
    }

  private:
    struct Run {
        Cluster first;
        Cluster end;  // past the run
    };

    size_t run_holding(Cluster cluster) const {
        auto it = std::upper_bound(runs_.begin(), runs_.end(), cluster,
                                   [](Cluster c, const Run& run) { return c < run.first; });
        if (it == runs_.begin())
            return runs_.size();
        --it;
        return cluster < it->end ? static_cast<size_t>(it - runs_.begin()) : runs_.size();
    }

    std::vector<Run> runs_;
};

// A chain's clusters as runs, in the chain's order.
void append_chain_runs(const std::vector<Cluster>& chain, RunsText* out) {
    for (size_t i = 0; i < chain.size();) {
        size_t j = i + 1;
        while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
        out->add(chain[i], chain[j - 1]);
        i = j;
    }
}

// The FAT entry of a cluster for a walk: from the run's main window when it
// holds the entry, as it does for the clusters after a first cluster the
// search has just looked at, else through the window's own rules.
FatValue walk_fat_entry(Fat& fat, Cluster cluster) {
    const FatWindow& window = fat.main_window();
    uint16_t value = 0xFFFF;
    if (fat.kind() == FatKind::fat16 && window.holds(cluster) &&
        fat_entry_get(FatKind::fat16, window.bytes(), cluster - window.first(), &value))
        return value;
    return fat.walk_entry(cluster);
}

// Code page 932 bytes as UTF-8, through the built-in tables; a byte or a
// pair without a character becomes U+FFFD (the name's bytes in hex keep
// what it was).
void append_utf8_of(std::string_view cp932_bytes, std::string* out) {
    host::Cp932ToUtf8 converter;
    converter.convert(cp932_bytes.data(), cp932_bytes.size(), out);
    converter.finish(out);
}
std::string utf8_of(std::string_view cp932_bytes) {
    std::string out;
    append_utf8_of(cp932_bytes, &out);
    return out;
}

// An entry's 8.3 name as the listing shows it: the name field up to its
// trailing blanks, a dot and the extension when it has one, a control byte
// as '?', a zero byte ending its field. A deleted entry's lost first byte
// shows as '?'; a live one's 0x05 stands for 0xE5. At most 12 bytes.
size_t shown_name(const uint8_t* entry, bool deleted, char name[12], bool* ascii = nullptr) {
    // The usual name: every byte after the first printable ASCII, eight of
    // them tested at once (a byte below 0x20 borrows in the subtraction, one
    // from 0x7F up sets its top bit in the sum or the difference).
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t bytes;
    std::memcpy(&bytes, entry + kDirName, 8);
    bytes = (bytes & ~uint64_t{0xFF}) | 'A';
    uint64_t ext_bytes = 0x2020202020202020ull;
    std::memcpy(&ext_bytes, entry + kDirExt, 3);
    const uint64_t odd =
        ((bytes - 0x20 * kOnes) | (bytes + kOnes) | (ext_bytes - 0x20 * kOnes) | (ext_bytes + kOnes));
    const uint8_t first = entry[kDirName];
    if ((odd & kHighs) == 0 && (deleted || (first > 0x20 && first < 0x7F))) {
        size_t n = 8;
        std::memcpy(name, entry + kDirName, 8);
        while (n != 0 && name[n - 1] == ' ') --n;
        size_t ext = 3;
        while (ext != 0 && entry[kDirExt + ext - 1] == ' ') --ext;
        if (ext != 0) {
            name[n++] = '.';
            for (size_t i = 0; i < ext; ++i) name[n + i] = static_cast<char>(entry[kDirExt + i]);
            n += ext;
        }
        if (deleted)
            name[0] = '?';
        if (ascii != nullptr)
            *ascii = true;
        return n;
    }
    size_t n = 0;
    for (int i = 0; i < 8 && entry[kDirName + i] != 0; ++i)
        name[n++] = static_cast<char>(entry[kDirName + i]);
    while (n != 0 && name[n - 1] == ' ') --n;
    int ext = 0;
    while (ext < 3 && entry[kDirExt + ext] != 0) ++ext;
    while (ext != 0 && entry[kDirExt + ext - 1] == ' ') --ext;
    if (ext != 0) {
        name[n++] = '.';
        for (int i = 0; i < ext; ++i) name[n++] = static_cast<char>(entry[kDirExt + i]);
    }
    for (size_t i = 0; i < n; ++i) name[i] = printable_byte(name[i]);
    if (deleted && n != 0)
        name[0] = '?';
    else if (n != 0 && static_cast<uint8_t>(name[0]) == kE5StandIn)
        name[0] = static_cast<char>(kDeletedMark);
    if (ascii != nullptr)
        *ascii = std::all_of(name, name + n, [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    return n;
}
std::string shown_name(const uint8_t* entry, bool deleted) {
    char name[12];
    return std::string(name, shown_name(entry, deleted, name));
}

// One deleted entry, as its record shows it.
struct Record {
    std::string_view dir;  // the directory's path as its field shows it (escaped)
    const uint8_t* entry;
    const std::u32string* long_name;  // nullptr when it has none
    bool first_free;
    std::string_view walk;
    const FileGrade* grade = nullptr;  // with --grade; nullptr where none was made
    // A FAT32 entry whose high word was cleared: the free clusters it may
    // have begun at; nullptr for any other entry.
    const std::vector<Cluster>* candidates = nullptr;
    const DriveParams* params = nullptr;  // the parameters of the drive the entry lies on
};

// The bytes a text cannot hold as they are: in JSON the quote, the
// backslash and control bytes, and 0xC2, which may begin a C1 control; in
// TSV control bytes and 0xC2.
struct SpecialBytes {
    bool json[256] = {};
    bool tsv[256] = {};
    constexpr SpecialBytes() {
        for (int b = 0; b < 0x20; ++b) json[b] = tsv[b] = true;
        json[0x7F] = tsv[0x7F] = true;
        json[0xC2] = tsv[0xC2] = true;
        json[static_cast<uint8_t>('"')] = json[static_cast<uint8_t>('\\')] = true;
    }
};
constexpr SpecialBytes kSpecial;

// A field's JSON key as it stands after the field before, ',"key":', in a
// buffer of fixed width.
struct KeyBytes {
    char bytes[24] = {};
    size_t size = 0;
};

// Two characters for each byte value: its hexadecimal digits; and for each
// number below 100 its two decimal digits.
struct DigitPairs {
    char hex[256][2] = {};
    char decimal[100][2] = {};
    constexpr DigitPairs() {
        const char digits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            hex[b][0] = digits[b >> 4];
            hex[b][1] = digits[b & 15];
        }
        for (int n = 0; n < 100; ++n) {
            decimal[n][0] = static_cast<char>('0' + n / 10);
            decimal[n][1] = static_cast<char>('0' + n % 10);
        }
    }
};
constexpr DigitPairs kPairs;

// What a field writes: a text, a number, a truth value or nothing. The
// record is put together in place, through a pointer into the line: each
// piece first makes room for the most it can write.
class FieldOut {
  public:
    // The record goes after the first used bytes of line.
    FieldOut(RecordFormat format, std::string* line, size_t used, std::string* scratch)
        : json_(format == RecordFormat::json), line_(*line), scratch_(*scratch) {
        if (line_.size() < used)
            line_.resize(used);
        p_ = line_.data() + used;
        end_ = line_.data() + line_.size();
        room(0);
    }

    bool json() const { return json_; }

    // Before each field: its key in JSON (the first after the record's
    // brace), a tab in TSV (none before the first field), copied whole, a
    // fixed width each.
    void key(const KeyBytes& json_key, const KeyBytes& tsv_key) {
        const KeyBytes& k = json_ ? json_key : tsv_key;
        std::memcpy(p_, k.bytes, sizeof k.bytes);
        p_ += k.size;
    }
    // A text in JSON keeps every character, quotes, backslashes and control
    // characters escaped. A TSV field holds no tab and no line end: a
    // control character (only a damaged or crafted long name has one)
    // shows as '?', as the console shows it; a backslash stays itself, as
    // in the directories' paths.
    void text(std::string_view utf8_text) {
        room(6 * utf8_text.size() + 2);
        char* p = p_;
        if (json_)
            *p++ = '"';
        const bool* special = json_ ? kSpecial.json : kSpecial.tsv;
        const auto* bytes = reinterpret_cast<const uint8_t*>(utf8_text.data());
        const size_t n = utf8_text.size();
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = bytes[i];
            if (!special[b]) {
                *p++ = static_cast<char>(b);
                continue;
            }
            // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
            const bool c1 = b == 0xC2 && i + 1 < n && bytes[i + 1] <= 0x9F;
            if (b == 0xC2 && !c1) {
                *p++ = static_cast<char>(b);
                continue;
            }
            const uint8_t code = c1 ? bytes[++i] : b;
            if (!json_) {
                *p++ = '?';
            } else if (code == '\\' || code == '"') {
                *p++ = '\\';
                *p++ = static_cast<char>(code);
            } else if (code == '\n' || code == '\r' || code == '\t') {
                *p++ = '\\';
                *p++ = code == '\n' ? 'n' : code == '\r' ? 'r' : 't';
            } else {
                p[0] = '\\';
                p[1] = 'u';
                p[2] = '0';
                p[3] = '0';
                std::memcpy(p + 4, kPairs.hex[code], 2);
                p += 6;
            }
        }
        if (json_)
            *p++ = '"';
        p_ = p;
    }
    // A text that needs no escape (digits, hex, letters), quoted in JSON.
    void plain_text(std::string_view ascii) {
        room(ascii.size() + 2);
        if (json_)
            *p_++ = '"';
        copy(ascii);
        if (json_)
            *p_++ = '"';
    }
    // Bytes already as the field shows them (a text escaped before).
    void raw(std::string_view bytes) {
        room(bytes.size());
        copy(bytes);
    }
    // Bytes in hexadecimal, at most kFixedRoom / 4 of them.
    void hex_text(const uint8_t* bytes, size_t n) {
        char* p = p_;
        if (json_)
            *p++ = '"';
        for (size_t i = 0; i < n; ++i, p += 2) std::memcpy(p, kPairs.hex[bytes[i]], 2);
        if (json_)
            *p++ = '"';
        p_ = p;
    }
    // A date and time, YYYY-MM-DDTHH:MM:SS, quoted in JSON.
    void time_text(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second) {
        if (json_)
            *p_++ = '"';
        std::memcpy(p_, kPairs.decimal[year / 100 % 100], 2);
        std::memcpy(p_ + 2, kPairs.decimal[year % 100], 2);
        p_[4] = '-';
        std::memcpy(p_ + 5, kPairs.decimal[month % 100], 2);
        p_[7] = '-';
        std::memcpy(p_ + 8, kPairs.decimal[day % 100], 2);
        p_[10] = 'T';
        std::memcpy(p_ + 11, kPairs.decimal[hour % 100], 2);
        p_[13] = ':';
        std::memcpy(p_ + 14, kPairs.decimal[minute % 100], 2);
        p_[16] = ':';
        std::memcpy(p_ + 17, kPairs.decimal[second % 100], 2);
        p_ += 19;
        if (json_)
            *p_++ = '"';
    }
    void none() {
        if (json_)
            raw("null");
    }
    void number(uint64_t value) { p_ = std::to_chars(p_, p_ + 20, value).ptr; }
    // Numbers separated by commas, in JSON an array.
    void numbers(const std::vector<Cluster>& values) {
        room(11 * values.size() + 2);
        if (json_)
            *p_++ = '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i != 0)
                *p_++ = ',';
            p_ = std::to_chars(p_, p_ + 10, values[i]).ptr;
        }
        if (json_)
            *p_++ = ']';
    }
    void truth(bool value) { raw(value ? "true" : "false"); }
    // The record's end: the bytes of line used with it.
    size_t end() {
        raw(json_ ? "}\n" : "\n");
        return static_cast<size_t>(p_ - line_.data());
    }

    // A buffer a field may put its text together in.
    std::string& scratch() {
        scratch_.clear();
        return scratch_;
    }

  private:
    // Short texts are copied byte by byte: a call of memcpy costs more.
    void copy(std::string_view bytes) {
        if (bytes.size() > 32) {
            std::memcpy(p_, bytes.data(), bytes.size());
            p_ += bytes.size();
            return;
        }
        char* p = p_;  // a local pointer: a store through p_ could change p_ itself
        for (const char c : bytes) *p++ = c;
        p_ = p;
    }
    // Room for bytes, and after them the fixed room: what the pieces of a
    // fixed size (keys, numbers, truth values, times, hex, the end) may
    // write in one record, which they then write without a test.
    void room(size_t bytes) {
        if (static_cast<size_t>(end_ - p_) < bytes + kFixedRoom) [[unlikely]]
            grow(bytes + kFixedRoom);
    }
    void grow(size_t bytes) {
        const auto used = static_cast<size_t>(p_ - line_.data());
        line_.resize(std::max({2 * line_.size(), used + bytes, size_t{1024}}));
        p_ = line_.data() + used;
        end_ = line_.data() + line_.size();
    }

    static constexpr size_t kFixedRoom = 1024;

    bool json_;
    std::string& line_;  // its size is the room; the record is what lies before p_
    char* p_ = nullptr;
    char* end_ = nullptr;
    std::string& scratch_;
};

// A text as a field shows it, escaped once (a directory's path, for each of
// its records).
std::string field_text(RecordFormat format, std::string_view utf8_text) {
    std::string line;
    std::string scratch;
    FieldOut out(format, &line, 0, &scratch);
    out.text(utf8_text);
    const size_t used = out.end();
    return line.substr(0, used - (format == RecordFormat::json ? 2 : 1));
}

// The letters of the attributes set, at most six.
size_t attribute_letters(uint8_t attr, char letters[6]) {
    const struct {
        uint8_t bit;
        char letter;
    } kLetters[] = {{kAttrReadOnly, 'R'}, {kAttrHidden, 'H'},    {kAttrSystem, 'S'},
                    {kAttrVolume, 'V'},   {kAttrDirectory, 'D'}, {kAttrArchive, 'A'}};
    size_t n = 0;
    for (const auto& l : kLetters) {
        if ((attr & l.bit) != 0)
            letters[n++] = l.letter;
    }
    return n;
}

// The entry's date and time as ISO 8601 local time (FAT keeps no time
// zone); nothing when a field is out of its range.
void write_time(const uint8_t* entry, FieldOut& o) {
    const uint16_t date = load_le16(entry + kDirDate);
    const uint16_t time = load_le16(entry + kDirTime);
    const unsigned year = (date >> 9) + 1980u;
    const unsigned month = (date >> 5) & 0x0Fu;
    const unsigned day = date & 0x1Fu;
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 0x3Fu;
    const unsigned second = (time & 0x1Fu) * 2;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u) ||
        hour > 23 || minute > 59 || second > 59)
        return o.none();
    o.time_text(year, month, day, hour, minute, second);
}

uint32_t clusters_of_size(const DriveParams& dp, uint32_t size) {
    const uint32_t cluster_bytes = dp.cluster_bytes();
    return size / cluster_bytes + (size % cluster_bytes != 0 ? 1 : 0);
}

using FieldWrite = void (*)(const Record&, FieldOut&);
struct Field {
    // The JSON key as it stands after the field before: ',"key":' (the
    // first field's comma becomes the record's brace).
    std::string_view json_prefix;
    FieldWrite write;
};

// The fields, in the order of the TSV columns.
const Field kFields[] = {
    {R"(,"dir":)", [](const Record& r, FieldOut& o) { o.raw(r.dir); }},
    {R"(,"name":)",
     [](const Record& r, FieldOut& o) {
         char name[12];
         bool ascii = false;
         const std::string_view shown(name, shown_name(r.entry, true, name, &ascii));
         if (ascii)
             return o.text(shown);
         std::string& text = o.scratch();
         append_utf8_of(shown, &text);
         o.text(text);
     }},
    {R"(,"name_hex":)", [](const Record& r, FieldOut& o) { o.hex_text(r.entry, 11); }},
    {R"(,"long_name":)",
     [](const Record& r, FieldOut& o) {
         if (r.long_name == nullptr)
             return o.none();
         std::string& text = o.scratch();
         for (const char32_t c : *r.long_name) utf8::append(c, &text);
         o.text(text);
     }},
    {R"(,"attributes":)",
     [](const Record& r, FieldOut& o) {
         // In the scratch buffer, not a local array: GCC's -O2 bounds check
         // cannot see that the long-text copy never runs for six letters.
         std::string& letters = o.scratch();
         letters.resize(6);
         letters.resize(attribute_letters(r.entry[kDirAttr], letters.data()));
         o.plain_text(letters);
     }},
    {R"(,"size":)", [](const Record& r, FieldOut& o) { o.number(load_le32(r.entry + kDirSize)); }},
    {R"(,"modified":)", [](const Record& r, FieldOut& o) { write_time(r.entry, o); }},
    {R"(,"first_cluster":)",
     [](const Record& r, FieldOut& o) { o.number(entry_first_cluster(r.entry, r.params->fat32)); }},
    {R"(,"clusters":)",
     [](const Record& r, FieldOut& o) {
         o.number(clusters_of_size(*r.params, load_le32(r.entry + kDirSize)));
     }},
    {R"(,"first_free":)", [](const Record& r, FieldOut& o) { o.truth(r.first_free); }},
    {R"(,"walk":)", [](const Record& r, FieldOut& o) { o.plain_text(r.walk); }},
    {R"(,"candidates":)",
     [](const Record& r, FieldOut& o) {
         if (r.candidates == nullptr)
             return o.none();
         o.numbers(*r.candidates);
     }},
    // With --grade only, last.
    {R"(,"grade":)",
     [](const Record& r, FieldOut& o) {
         if (r.grade == nullptr)
             return o.none();
         o.plain_text(std::string_view(&r.grade->letter, 1));
     }},
    {R"(,"reasons":)",
     [](const Record& r, FieldOut& o) {
         if (r.grade == nullptr)
             return o.none();
         std::string& text = o.scratch();
         append_utf8_of(r.grade->reasons, &text);
         o.text(text);
     }},
};
// The fields written without --grade: all but the last two.
constexpr size_t kUngradedFields = std::size(kFields) - 2;
// The candidates' field, after the walk: a FAT32 volume's records only.
constexpr size_t kCandidatesField = 11;

bool is_dots(const uint8_t* entry) {
    return entry[kDirName] == '.' &&
           (std::memcmp(entry, ".          ", 11) == 0 || std::memcmp(entry, "..         ", 11) == 0);
}

bool is_directory(const uint8_t* entry) {
    return (entry[kDirAttr] & kAttrDirectory) != 0;
}

// The longest directory path the records go down to, in bytes: deeper
// directories (only a damaged or crafted disk has them) are not listed.
constexpr size_t kMaxPath = 4096;

}  // namespace

// A directory to be listed below the one named: its place in the tree.
struct TreeNode {
    size_t parent;     // index of the directory above it
    std::string name;  // code page 932, as its records' path shows it
    Cluster first;     // its first cluster
    bool deleted;
};

struct RecordListing::Parts {
    std::string top_path;   // code page 932
    std::string top_field;  // the path as the dir field shows it
    Cluster top_cluster = 0;
    const RunWords* words = nullptr;   // the scan's: the clusters a chain in use runs into
    const ScanDrive* drive = nullptr;  // the drive listed
    // Whether the last entry of the sector before the one walked may end a
    // long name: a deleted long-name entry, or no sector known yet.
    bool long_name_ends_before = true;
    std::optional<FreeRuns> free_runs;
    DeletedDirectoryChains chains;
    // Records wait in line until a batch is full, the directory sector that
    // holds them is done or the run ends, whichever comes first: handed to
    // the console one by one, they would cost more than the rest.
    static constexpr size_t kBatch = size_t{32} * 1024;
    std::string line;
    size_t pending = 0;  // bytes of line that hold records not yet handed on
    std::string scratch;
    RunsText walk;
    bool cleared = false;  // the entry being written had its high word cleared
    std::vector<Cluster> candidates;

    FreeRuns& runs() {
        if (!free_runs)
            free_runs.emplace(*drive, *words);
        return *free_runs;
    }

    // A walk looked up in the FAT entry by entry, for the usual short one:
    // false when it would go past the volume's last cluster or look at more
    // than 64 clusters, which the free runs answer at once.
    bool direct_walk(Cluster first, uint32_t count) {
        const DriveParams& dp = drive->params();
        Cluster run_first = 0;
        Cluster c = first;
        for (uint32_t taken = 0, looked = 0; taken < count; ++looked, ++c) {
            if (looked == 64 || c > dp.max_cluster) {
                walk.clear();
                return false;
            }
            if (walk_fat_entry(drive->fat(), c) == 0 && !words->linked_free_cluster(c)) {
                run_first = run_first == 0 ? c : run_first;
                ++taken;
            } else if (run_first != 0) {
                walk.add(run_first, c - 1);
                run_first = 0;
            }
        }
        if (run_first != 0)
            walk.add(run_first, c - 1);
        return true;
    }

    // A deleted entry's candidates when its high word was cleared (then the
    // "!" means one of them is free), and whether its first cluster is free.
    bool find_candidates(const uint8_t* entry, bool first_free) {
        cleared = high_word_cleared(drive->params(), entry);
        if (!cleared)
            return first_free;
        candidates = high_word_candidates(*drive, entry, *words);
        return !candidates.empty();
    }

    // The clusters a deleted entry's walk takes, as runs. With a cleared
    // high word, the walk of its one free candidate; with several, a
    // recovery asks which, and there is none to show.
    void find_walk(const uint8_t* entry, bool first_free) {
        walk.clear();
        if (!first_free || (cleared && candidates.size() != 1))
            return;
        const Cluster first = cleared ? candidates[0] : entry_first_cluster(entry, drive->params().fat32);
        if (is_directory(entry)) {
            append_chain_runs(chains.chain(*drive, first, *words), &walk);
            return;
        }
        const uint32_t count = clusters_of_size(drive->params(), load_le32(entry + kDirSize));
        if (count == 1)
            return walk.add(first, first);  // the first cluster, free
        if (!direct_walk(first, count))
            runs().append_walk(first, count, &walk);
    }

    void write(RecordFormat format, const Record& record, bool graded) {
        // The keys of each format, the first field's and the others'.
        static const auto keys = [] {
            std::array<std::array<KeyBytes, std::size(kFields)>, 2> k{};
            for (size_t i = 0; i < std::size(kFields); ++i) {
                const std::string_view prefix = kFields[i].json_prefix;
                KeyBytes& json = k[0][i];
                json.size = std::min(prefix.size(), sizeof json.bytes);
                std::memcpy(json.bytes, prefix.data(), json.size);
                if (i == 0)
                    json.bytes[0] = '{';
                k[1][i].bytes[0] = '\t';
                k[1][i].size = i == 0 ? 0 : 1;
            }
            return k;
        }();
        FieldOut out(format, &line, pending, &scratch);
        // The candidates are a FAT32 volume's field alone: a FAT12 or FAT16
        // entry has no high word to lose, and its records stay as they were.
        const bool fat32 = drive->params().fat32;
        const size_t fields = graded ? std::size(kFields) : kUngradedFields;
        for (size_t i = 0; i < fields; ++i) {
            if (i == kCandidatesField && !fat32)
                continue;
            out.key(keys[0][i], keys[1][i]);
            kFields[i].write(record, out);
        }
        pending = out.end();
        if (pending >= kBatch)
            flush();
    }

    // The records put together since the last flush go to standard output.
    void flush() {
        if (pending != 0)
            host::console_out_native(std::string_view(line.data(), pending));
        pending = 0;
    }
};

RecordListing::RecordListing() : parts_(std::make_unique<Parts>()) {}
RecordListing::~RecordListing() = default;

void RecordListing::begin(const ScanDrive& drive, const char* canonical_path, const RunWords& words) {
    std::string path = canonical_path;
    // No separator at the end but the root's, unless it is the second byte
    // of a double-byte character.
    if (path.size() > 3 && path.back() == '\\' &&
        cp932::find_last_single(path.c_str(), "\\") == path.size() - 1)
        path.pop_back();
    parts_->top_path = path;
    parts_->top_field = field_text(options_.format, utf8_of(path));
    parts_->top_cluster = words.dir_start_cluster;
    parts_->words = &words;
    parts_->drive = &drive;
}

void RecordListing::write_listed(const uint8_t* sector, uint32_t sector_number, uint16_t index,
                                 bool first_free, const FileGrade* grade) {
    const uint8_t* entry = sector + static_cast<size_t>(index) * kDirEntrySize;
    // A long name lies in the entries just in front of its short entry: when
    // the one in front in this sector is no deleted long-name entry, there is
    // none to look for.
    // The first entry of a sector looks at the last one of the sector before.
    bool may_have = parts_->long_name_ends_before;
    if (index != 0) {
        const uint8_t* in_front = entry - kDirEntrySize;
        may_have = in_front[kDirName] == kDeletedMark && in_front[kDirAttr] == kAttrLongName;
    }
    std::u32string long_name;
    const bool has_long_name =
        may_have && dos_long_name_of(parts_->drive->params().drive_index, parts_->top_cluster, sector_number,
                                     sector, index, &long_name);
    parts_->find_candidates(entry, first_free);
    parts_->find_walk(entry, first_free);
    parts_->write(options_.format,
                  Record{parts_->top_field, entry, has_long_name ? &long_name : nullptr, first_free,
                         parts_->walk.view(), grade, parts_->cleared ? &parts_->candidates : nullptr,
                         &parts_->drive->params()},
                  options_.grade);
}

void RecordListing::flush() {
    parts_->flush();
}

void RecordListing::leave_sector(const uint8_t* sector, uint32_t bytes_per_sector) {
    parts_->flush();
    if (bytes_per_sector < kDirEntrySize)
        return;
    const uint8_t* last = sector + bytes_per_sector - kDirEntrySize;
    parts_->long_name_ends_before = last[kDirName] == kDeletedMark && last[kDirAttr] == kAttrLongName;
}

bool RecordListing::finish() {
    const RecordFlush flush_at_end(this);
    if (!options_.recursive)
        return true;
    const ScanDrive& drive = *parts_->drive;
    const DriveParams& dp = drive.params();
    const host::Volume* volume = host::volume_at(dp.drive_index);
    if (volume == nullptr)
        return true;
    host::VolumeReader reader(volume->letter);
    if (!reader.ok())
        return true;
    Parts& p = *parts_;
    const uint32_t cluster_sectors = uint32_t{dp.cluster_mask} + 1;

    // The tree in the order it is met; the directories still to be listed
    // on a stack, nearest first. A directory met again (a damaged disk can
    // link one from two places, or from below itself) is listed once.
    std::vector<TreeNode> nodes = {TreeNode{0, p.top_path, p.top_cluster, false}};
    std::vector<size_t> pending = {0};
    std::unordered_set<Cluster> listed;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> sector(dp.bytes_per_sector);
    bool all_read = true;
    while (!pending.empty()) {
        const size_t at = pending.back();
        pending.pop_back();
        const TreeNode node = nodes[at];
        if (!listed.insert(node.first).second)
            continue;

        // Its entries up to the end slot: a live directory's along its
        // chain (the root's fixed sectors), a deleted one's on the clusters
        // found again for it.
        bytes.clear();
        // A sector that cannot be read ends the directory there, as it ends
        // a look-up; past the end of a short image the reader says nothing,
        // the mount has said the image is short.
        bool read_whole = at == 0 || (node.first >= kFirstDataCluster && node.first <= dp.max_cluster);
        const auto holds_end = [&](size_t from) {
            for (size_t i = from; i + kDirEntrySize <= bytes.size(); i += kDirEntrySize) {
                if (bytes[i] == kEndMark)
                    return true;
            }
            return false;
        };
        if (read_whole && !node.deleted) {
            reader.dir_sectors(node.first, [&](uint32_t number) {
                if (!reader.read(number, sector.data())) {
                    read_whole = false;
                    return true;
                }
                const size_t from = bytes.size();
                const size_t entries =
                    std::min<size_t>(host::dir_entries_in_sector(dp, number), sector.size() / kDirEntrySize);
                bytes.insert(bytes.end(), sector.begin(),
                             sector.begin() + static_cast<std::ptrdiff_t>(entries * kDirEntrySize));
                return holds_end(from);
            });
        } else if (read_whole) {
            std::vector<uint8_t> cluster(static_cast<size_t>(cluster_sectors) * dp.bytes_per_sector);
            for (const Cluster c : p.chains.chain(drive, node.first, *p.words)) {
                if (!reader.read_run(host::cluster_first_sector(dp, c), cluster_sectors, cluster.data())) {
                    read_whole = false;
                    break;
                }
                const size_t from = bytes.size();
                bytes.insert(bytes.end(), cluster.begin(), cluster.end());
                if (holds_end(from))
                    break;
            }
        }

        // The path: the directory named, then each name down to this one.
        std::vector<size_t> down;
        for (size_t k = at; k != 0; k = nodes[k].parent) down.push_back(k);
        std::string path = p.top_path;
        for (size_t k = down.size(); k-- > 0;) {
            if (path.size() != 3)  // the root's path, "A:\\", ends with its separator
                path += '\\';
            path += nodes[down[k]].name;
        }
        const std::string path_utf8 = utf8_of(path);
        const std::string path_field = field_text(options_.format, path_utf8);
        if (!read_whole) {
            p.flush();
            host::console_write_native(
                host::Stream::Err,
                "tarvix: " + path_utf8 + ": the directory cannot be read; its records are missing\n");
            all_read = false;
        }

        const size_t count = bytes.size() / kDirEntrySize;
        // A directory below is graded as the one named is, from its own
        // entries.
        std::optional<ListingGrades> grades;
        if (options_.grade && at != 0)
            grades.emplace(ListingGrades::from_entries(drive, *p.words, bytes, &p.chains));
        std::vector<size_t> below;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* entry = bytes.data() + i * kDirEntrySize;
            if (entry[kDirName] == kEndMark)
                break;
            if (entry[kDirAttr] == kAttrLongName || is_dots(entry))
                continue;
            const Cluster first = entry_first_cluster(entry, drive.params().fat32);
            const bool in_range = first >= kFirstDataCluster && first <= dp.max_cluster;
            if (entry[kDirName] != kDeletedMark) {
                // A live directory below; a label is none. One whose first
                // cluster lies outside the volume is named as unreadable.
                if (is_directory(entry) && (entry[kDirAttr] & kAttrVolume) == 0)
                    below.push_back(nodes.size()),
                        nodes.push_back({at, shown_name(entry, false), first, false});
                continue;
            }
            const bool first_free = p.find_candidates(entry, in_range && drive.fat().walk_entry(first) == 0 &&
                                                                 !p.words->linked_free_cluster(first));
            if (at != 0) {
                host::LongNameRun run;
                const bool has_long_name =
                    host::find_long_name(bytes.data(), count, i, true, &run) == host::LongNameFind::Found;
                p.find_walk(entry, first_free);
                p.write(
                    options_.format,
                    Record{path_field, entry, has_long_name ? &run.name : nullptr, first_free, p.walk.view(),
                           grades ? grades->find(entry) : nullptr, p.cleared ? &p.candidates : nullptr, &dp},
                    options_.grade);
            }
            if (is_directory(entry) && first_free && !p.chains.chain(drive, first, *p.words).empty())
                below.push_back(nodes.size()), nodes.push_back({at, shown_name(entry, true), first, true});
        }
        if (path.size() + 13 > kMaxPath && !below.empty()) {
            const std::string line =
                "tarvix: " + path_utf8 +
                ": the directories below it are not listed: their paths would be longer than " +
                std::to_string(kMaxPath) + " bytes\n";
            host::console_write_native(host::Stream::Err, line);
            continue;
        }
        for (size_t k = below.size(); k-- > 0;) pending.push_back(below[k]);
    }
    return all_read;
}

}  // namespace tarvix
