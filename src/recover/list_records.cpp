// The records of the listing for scripts. Every field of a record is one row
// of the table below, in the order of the TSV columns; a JSON record names
// each field by the row's key. A field added later is one more row.
#include "recover/list_records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/run_state.h"
#include "base/utf8.h"
#include "console/print.h"
#include "disk/volume.h"
#include "dos/dos_services.h"
#include "drives/long_names.h"
#include "fat/fat_window.h"
#include "host/console.h"
#include "host/encoding.h"
#include "recover/dir_chain.h"
#include "volume/reader.h"

namespace tarvix {

namespace {

constexpr Cluster kFirstDataCluster = 2;

// One cluster or a run of them, after a comma when others came before.
void append_run(Cluster first, Cluster last, std::string* out) {
    if (!out->empty())
        out->push_back(',');
    out->append(std::to_string(first));
    if (last != first) {
        out->push_back('-');
        out->append(std::to_string(last));
    }
}

// The free clusters of the volume as runs, ascending, read from the FAT
// once for the whole listing (a listing changes nothing). A cluster that
// the FAT marks free although a chain in use runs into it is not free: no
// rebuilt file takes it.
class FreeRuns {
  public:
    FreeRuns() {
        const DriveParams& dp = *rs.drive_params;
        Cluster run_first = 0;
        for (uint32_t c = kFirstDataCluster; c <= dp.max_cluster; ++c) {
            const bool free = rs.fat->walk_entry(c) == 0 && !linked_free_cluster(c);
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
    void append_walk(Cluster first, uint32_t count, std::string* out) const {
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
                append_run(from, from + length - 1, out);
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
std::string chain_runs(const std::vector<Cluster>& chain) {
    std::string out;
    for (size_t i = 0; i < chain.size();) {
        size_t j = i + 1;
        while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
        append_run(chain[i], chain[j - 1], &out);
        i = j;
    }
    return out;
}

// Code page 932 bytes as UTF-8, through the built-in tables; a byte or a
// pair without a character becomes U+FFFD (the name's bytes in hex keep
// what it was).
std::string utf8_of(std::string_view cp932_bytes) {
    host::Cp932ToUtf8 converter;
    std::string out;
    converter.convert(cp932_bytes.data(), cp932_bytes.size(), &out);
    converter.finish(&out);
    return out;
}

// An entry's 8.3 name as the listing shows it: the name field up to its
// trailing blanks, a dot and the extension when it has one, a control byte
// as '?', a zero byte ending its field. A deleted entry's lost first byte
// shows as '?'; a live one's 0x05 stands for 0xE5.
std::string shown_name(const uint8_t* entry, bool deleted) {
    std::string name;
    for (int i = 0; i < 8 && entry[kDirName + i] != 0; ++i)
        name.push_back(static_cast<char>(entry[kDirName + i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string ext;
    for (int i = 0; i < 3 && entry[kDirExt + i] != 0; ++i)
        ext.push_back(static_cast<char>(entry[kDirExt + i]));
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (!ext.empty())
        name += "." + ext;
    for (char& c : name) c = printable_byte(c);
    if (deleted && !name.empty())
        name[0] = '?';
    else if (!name.empty() && static_cast<uint8_t>(name[0]) == kE5StandIn)
        name[0] = static_cast<char>(kDeletedMark);
    return name;
}

// One deleted entry, as its record shows it.
struct Record {
    std::string_view dir;  // the directory's path, UTF-8
    const uint8_t* entry;
    const std::u32string* long_name;  // nullptr when it has none
    bool first_free;
    std::string_view walk;
};

// What a field writes: a text, a number, a truth value or nothing.
class FieldOut {
  public:
    FieldOut(RecordFormat format, std::string* line) : json_(format == RecordFormat::json), line_(*line) {}

    void key(const char* name) {
        if (json_) {
            line_ += first_ ? "{\"" : ",\"";
            line_ += name;
            line_ += "\":";
        } else if (!first_) {
            line_ += '\t';
        }
        first_ = false;
    }
    // A text in JSON keeps every character, quotes, backslashes and control
    // characters escaped. A TSV field holds no tab and no line end: a
    // control character (only a damaged or crafted long name has one)
    // shows as '?', as the console shows it; a backslash stays itself, as
    // in the directories' paths.
    void text(std::string_view utf8_text) {
        if (json_)
            line_ += '"';
        for (size_t i = 0; i < utf8_text.size(); ++i) {
            const auto b = static_cast<uint8_t>(utf8_text[i]);
            // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
            const bool c1 =
                b == 0xC2 && i + 1 < utf8_text.size() && static_cast<uint8_t>(utf8_text[i + 1]) <= 0x9F;
            const bool control = b < 0x20 || b == 0x7F || c1;
            if (!json_) {
                line_ += control ? '?' : static_cast<char>(b);
                i += c1 ? 1 : 0;
            } else if (c1) {
                escape_code(static_cast<uint8_t>(utf8_text[++i]));
            } else if (b == '\\' || b == '"') {
                line_ += '\\';
                line_ += static_cast<char>(b);
            } else if (b == '\n') {
                line_ += "\\n";
            } else if (b == '\r') {
                line_ += "\\r";
            } else if (b == '\t') {
                line_ += "\\t";
            } else if (control) {
                escape_code(b);
            } else {
                line_ += static_cast<char>(b);
            }
        }
        if (json_)
            line_ += '"';
    }
    void none() {
        if (json_)
            line_ += "null";
    }
    void number(uint64_t value) { line_ += std::to_string(value); }
    void truth(bool value) { line_ += value ? "true" : "false"; }
    void end() { line_ += json_ ? "}\n" : "\n"; }

  private:
    void escape_code(uint8_t code) {
        static const char kHex[] = "0123456789abcdef";
        line_ += "\\u00";
        line_ += kHex[code >> 4];
        line_ += kHex[code & 15];
    }

    bool json_;
    bool first_ = true;
    std::string& line_;
};

std::string attribute_letters(uint8_t attr) {
    std::string letters;
    const struct {
        uint8_t bit;
        char letter;
    } kLetters[] = {{kAttrReadOnly, 'R'}, {kAttrHidden, 'H'},    {kAttrSystem, 'S'},
                    {kAttrVolume, 'V'},   {kAttrDirectory, 'D'}, {kAttrArchive, 'A'}};
    for (const auto& l : kLetters) {
        if ((attr & l.bit) != 0)
            letters += l.letter;
    }
    return letters;
}

// The entry's date and time as ISO 8601 local time (FAT keeps no time
// zone); false when a field is out of its range.
bool iso_time(const uint8_t* entry, std::string* out) {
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
        return false;
    char text[24];
    const unsigned fields[] = {year, month, day, hour, minute, second};
    const char* const separators[] = {"-", "-", "T", ":", ":", ""};
    size_t n = 0;
    for (size_t f = 0; f < 6; ++f) {
        const unsigned v = fields[f];
        if (f == 0) {
            text[n++] = static_cast<char>('0' + v / 1000);
            text[n++] = static_cast<char>('0' + v / 100 % 10);
        }
        text[n++] = static_cast<char>('0' + v / 10 % 10);
        text[n++] = static_cast<char>('0' + v % 10);
        for (const char* s = separators[f]; *s != 0; ++s) text[n++] = *s;
    }
    out->assign(text, n);
    return true;
}

uint32_t clusters_of_size(uint32_t size) {
    const uint32_t cluster_bytes = rs.drive_params->cluster_bytes();
    return size / cluster_bytes + (size % cluster_bytes != 0 ? 1 : 0);
}

using FieldWrite = void (*)(const Record&, FieldOut&);
struct Field {
    const char* key;
    FieldWrite write;
};

// The fields, in the order of the TSV columns.
const Field kFields[] = {
    {"dir", [](const Record& r, FieldOut& o) { o.text(r.dir); }},
    {"name", [](const Record& r, FieldOut& o) { o.text(utf8_of(shown_name(r.entry, true))); }},
    {"name_hex",
     [](const Record& r, FieldOut& o) {
         static const char kHex[] = "0123456789abcdef";
         char hex[22];
         for (int i = 0; i < 11; ++i) {
             hex[2 * i] = kHex[r.entry[i] >> 4];
             hex[2 * i + 1] = kHex[r.entry[i] & 15];
         }
         o.text(std::string_view(hex, sizeof hex));
     }},
    {"long_name",
     [](const Record& r, FieldOut& o) {
         if (r.long_name == nullptr)
             return o.none();
         std::string text;
         for (const char32_t c : *r.long_name) utf8::append(c, &text);
         o.text(text);
     }},
    {"attributes", [](const Record& r, FieldOut& o) { o.text(attribute_letters(r.entry[kDirAttr])); }},
    {"size", [](const Record& r, FieldOut& o) { o.number(load_le32(r.entry + kDirSize)); }},
    {"modified",
     [](const Record& r, FieldOut& o) {
         std::string text;
         if (!iso_time(r.entry, &text))
             return o.none();
         o.text(text);
     }},
    {"first_cluster", [](const Record& r, FieldOut& o) { o.number(load_le16(r.entry + kDirFirstCluster)); }},
    {"clusters",
     [](const Record& r, FieldOut& o) { o.number(clusters_of_size(load_le32(r.entry + kDirSize))); }},
    {"first_free", [](const Record& r, FieldOut& o) { o.truth(r.first_free); }},
    {"walk", [](const Record& r, FieldOut& o) { o.text(r.walk); }},
};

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
    std::string top_path;  // code page 932
    std::string top_utf8;
    Cluster top_cluster = 0;
    std::optional<FreeRuns> free_runs;
    DeletedDirectoryChains chains;
    std::string line;
    std::string walk;

    FreeRuns& runs() {
        if (!free_runs)
            free_runs.emplace();
        return *free_runs;
    }

    // The clusters a deleted entry's walk takes, as runs.
    void find_walk(const uint8_t* entry, bool first_free) {
        walk.clear();
        if (!first_free)
            return;
        const Cluster first = load_le16(entry + kDirFirstCluster);
        if (is_directory(entry))
            walk = chain_runs(chains.chain(first));
        else
            runs().append_walk(first, clusters_of_size(load_le32(entry + kDirSize)), &walk);
    }

    void write(RecordFormat format, const Record& record) {
        line.clear();
        FieldOut out(format, &line);
        for (const Field& field : kFields) {
            out.key(field.key);
            field.write(record, out);
        }
        out.end();
        host::console_out_native(line);
    }
};

RecordListing::RecordListing() : parts_(std::make_unique<Parts>()) {}
RecordListing::~RecordListing() = default;

void RecordListing::begin(const char* canonical_path, Cluster start_cluster) {
    std::string path = canonical_path;
    // No separator at the end but the root's, unless it is the second byte
    // of a double-byte character.
    if (path.size() > 3 && path.back() == '\\' &&
        cp932::find_last_single(path.c_str(), "\\") == path.size() - 1)
        path.pop_back();
    parts_->top_path = path;
    parts_->top_utf8 = utf8_of(path);
    parts_->top_cluster = start_cluster;
}

void RecordListing::write_listed(const uint8_t* sector, uint32_t sector_number, uint16_t index,
                                 bool first_free) {
    const uint8_t* entry = sector + static_cast<size_t>(index) * kDirEntrySize;
    std::u32string long_name;
    const bool has_long_name = dos_long_name_of(sector_number, sector, index, &long_name);
    parts_->find_walk(entry, first_free);
    parts_->write(options_.format, Record{parts_->top_utf8, entry, has_long_name ? &long_name : nullptr,
                                          first_free, parts_->walk});
}

void RecordListing::finish() {
    if (!options_.recursive)
        return;
    const DriveParams& dp = *rs.drive_params;
    const host::Volume* volume = host::volume_at(dp.drive_index);
    if (volume == nullptr)
        return;
    host::VolumeReader reader(volume->letter);
    if (!reader.ok())
        return;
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
        const auto holds_end = [&](size_t from) {
            for (size_t i = from; i + kDirEntrySize <= bytes.size(); i += kDirEntrySize) {
                if (bytes[i] == kEndMark)
                    return true;
            }
            return false;
        };
        if (!node.deleted) {
            reader.dir_sectors(node.first, [&](uint32_t number) {
                if (!reader.read(number, sector.data()))
                    return true;
                const size_t from = bytes.size();
                bytes.insert(bytes.end(), sector.begin(),
                             sector.begin() + host::dir_entries_in_sector(dp, number) * kDirEntrySize);
                return holds_end(from);
            });
        } else {
            std::vector<uint8_t> cluster(static_cast<size_t>(cluster_sectors) * dp.bytes_per_sector);
            for (const Cluster c : p.chains.chain(node.first)) {
                if (!reader.read_run(host::cluster_first_sector(dp, c), cluster_sectors, cluster.data()))
                    break;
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

        const size_t count = bytes.size() / kDirEntrySize;
        std::vector<size_t> below;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* entry = bytes.data() + i * kDirEntrySize;
            if (entry[kDirName] == kEndMark)
                break;
            if (entry[kDirAttr] == kAttrLongName || is_dots(entry))
                continue;
            const Cluster first = load_le16(entry + kDirFirstCluster);
            const bool in_range = first >= kFirstDataCluster && first <= dp.max_cluster;
            if (entry[kDirName] != kDeletedMark) {
                // A live directory below; a label is none.
                if (is_directory(entry) && (entry[kDirAttr] & kAttrVolume) == 0 && in_range)
                    below.push_back(nodes.size()),
                        nodes.push_back({at, shown_name(entry, false), first, false});
                continue;
            }
            const bool first_free = in_range && p.runs().is_free(first);
            if (at != 0) {
                host::LongNameRun run;
                const bool has_long_name =
                    host::find_long_name(bytes.data(), count, i, true, &run) == host::LongNameFind::Found;
                p.find_walk(entry, first_free);
                p.write(options_.format,
                        Record{path_utf8, entry, has_long_name ? &run.name : nullptr, first_free, p.walk});
            }
            if (is_directory(entry) && first_free && !p.chains.chain(first).empty())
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
}

}  // namespace tarvix
