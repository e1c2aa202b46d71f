#include "undo/undo_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "base/bytes.h"
#include "base/utf8.h"
#include "disk/journal.h"
#include "disk/journal_format.h"
#include "disk/journal_index.h"
#include "disk/volume.h"
#include "drives/long_names.h"
#include "host/console.h"
#include "host/encoding.h"
#include "undo/entry_names.h"
#include "undo/undo.h"

namespace tarvix::host {

namespace {

constexpr int kFailed = 4;

void say(const std::string& line) {
    console_write_native(Stream::Err, "tarvix: " + line + "\n");
}

// A long name's characters as the console shows them: UTF-8, or code page
// 932 with '?' for a character it lacks; a control character is never
// written.
std::string from_utf16(const std::u16string& units) {
    std::string shown;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            shown += '?';
            continue;
        }
        std::string text;
        utf8::append(c, &text);
        std::string bytes;
        if (console_mode() == ConsoleMode::Utf8)
            shown += text;
        else if (utf8_to_cp932(text, &bytes))
            shown += bytes;
        else
            shown += '?';
    }
    return shown;
}

// The long name that the entries in front of a short entry (the index-th of
// its sector) give it, whole and with its checksum, or "".
std::string long_name(const uint8_t* short_entry, size_t index) {
    const uint8_t sum = short_name_checksum(short_entry);
    std::u16string name;
    for (size_t k = 1; k <= 20 && k <= index; ++k) {
        const uint8_t* e = short_entry - 32 * k;
        if (e[11] != 0x0F || e[0] == 0xE5 || e[13] != sum || (e[0] & 0x1F) != k)
            return "";
        static constexpr size_t kChars[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (const size_t at : kChars) {
            const auto unit = static_cast<char16_t>(load_le16(e + at));
            if (unit == 0x0000 || unit == 0xFFFF)
                return from_utf16(name);
            name += unit;
        }
        if ((e[0] & 0x40) != 0)
            return from_utf16(name);
    }
    return "";
}

// One journal as its line shows it.
struct Listed {
    uint64_t when = 0;
    uint32_t when_ns = 0;  // within the second: the order of two runs in one second
    std::string journal;   // its path
    std::string volume;    // PATH@N
    std::vector<std::string> files;
    size_t sectors = 0;  // that the run changed
    std::string state;
};

std::string when_text(uint64_t unix_time) {
    const auto t = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The first sector past the FAT copies, where the directory sectors a run
// writes lie: from the mounted volume, else from the journal's copy of the
// BPB; 0 when neither tells.
uint32_t first_past_fats(const JournalHeader& h, const Volume* v) {
    if (v != nullptr)
        return v->params.first_root_sector;
    const uint8_t* b = h.boot.data();
    const uint16_t reserved = load_le16(b + 14);
    const uint8_t fats = b[16];
    const uint16_t per_fat = load_le16(b + 22);
    if (load_le16(b + 11) != h.bytes_per_sector || reserved == 0 || fats == 0 || fats > 4 || per_fat == 0)
        return 0;
    return reserved + uint32_t{fats} * per_fat;
}

// Every journaled sector: its bytes before the run and each state the run
// left it in, as offsets into the journal.
struct SectorStates {
    size_t before = 0;
    std::vector<size_t> after;
};

std::map<uint32_t, SectorStates> sector_states(const ParsedJournal& j) {
    std::map<uint32_t, SectorStates> sectors;
    const size_t bps = j.header.bytes_per_sector;
    for (const JournalRecord& r : j.records) {
        if (r.type != RecordType::sectors)
            continue;
        for (uint32_t k = 0; k < r.count; ++k) {
            auto [at, fresh] = sectors.try_emplace(r.first + k);
            if (fresh)
                at->second.before = r.old_at + k * bps;
            at->second.after.push_back(r.new_at + k * bps);
        }
    }
    return sectors;
}

// The files a run brought back: the entries of its directory sectors that it
// made into entries in use, by their long names where they have one.
std::vector<std::string> files_written(const ParsedJournal& j,
                                       const std::map<uint32_t, SectorStates>& sectors,
                                       uint32_t directory_from) {
    std::vector<std::string> files;
    if (directory_from == 0)
        return files;
    const size_t bps = j.header.bytes_per_sector;
    for (const auto& [sector, s] : sectors) {
        if (sector < directory_from)
            continue;
        const uint8_t* before = j.bytes.data() + s.before;
        const uint8_t* after = j.bytes.data() + s.after.back();
        for (size_t i = 0; i < bps / 32; ++i) {
            const uint8_t* e = after + 32 * i;
            if (std::memcmp(before + 32 * i, e, 32) == 0 || e[0] == 0 || e[0] == 0xE5 ||
                (e[11] & 0x3F) == 0x0F || (e[11] & 0x08) != 0)
                continue;
            const std::string name = long_name(e, i);
            files.push_back(name.empty() ? dotted_name(e) : name);
        }
    }
    return files;
}

// What the volume's sectors say of a finished run: undone when every one
// holds its bytes from before the run, changed-since when one holds bytes the
// run never left there (its undo would be refused), else finished.
std::string state_on_volume(const ParsedJournal& j, const std::map<uint32_t, SectorStates>& sectors,
                            int drive_index) {
    const size_t bps = j.header.bytes_per_sector;
    std::vector<uint8_t> now(bps);
    bool all_before = true;
    for (const auto& [sector, s] : sectors) {
        if (!read_sectors(drive_index, sector, 1, now.data()).ok())
            return "finished";
        if (std::memcmp(j.bytes.data() + s.before, now.data(), bps) == 0)
            continue;
        all_before = false;
        const bool left = std::any_of(s.after.begin(), s.after.end(), [&](size_t at) {
            return std::memcmp(j.bytes.data() + at, now.data(), bps) == 0;
        });
        if (!left)
            return "changed-since";
    }
    return all_before && !sectors.empty() ? "undone" : "finished";
}

// Mounts the volumes that journals name, each once, read-only.
class Volumes {
  public:
    explicit Volumes(char given) : next_(given == 0 ? 'A' : 0) {}
    // The volume at location as drive index, when it can be mounted and is
    // the journal's own; -1 when not.
    int find(const std::string& location, const JournalHeader& h) {
        auto at = mounted_.find(location);
        if (at == mounted_.end()) {
            char letter = 0;
            std::string error;
            std::string warning;
            if (next_ != 0 && next_ <= 'Z' && mount_path(next_, location, &error, &warning))
                letter = next_++;
            at = mounted_.emplace(location, letter).first;
        }
        if (at->second == 0)
            return -1;
        return matches(at->second, h);
    }
    // The drive of letter, when it holds the journal's volume.
    static int matches(char letter, const JournalHeader& h) {
        Volume* v = volume_letter(letter);
        JournalHeader here;
        std::string why;
        bool boot_differs = false;
        if (v == nullptr || !volume_identity(*v->sink, *v, &here, &why) ||
            !identity_differences(h, here, &boot_differs).empty() || boot_differs)
            return -1;
        return v->params.drive_index;
    }

  private:
    char next_;
    std::map<std::string, char> mounted_;
};

}  // namespace

int undo_list_main(const std::string& dir, char letter, const std::string& location) {
    struct stat st;
    if (dir.empty()) {
        say("no undo directory (set --undo-dir)");
        return kFailed;
    }
    if (stat(dir.c_str(), &st) != 0 && errno != ENOENT) {
        say(dir + ": " + std::strerror(errno));
        return kFailed;
    }
    std::vector<std::string> names;
    JournalHeader here;
    if (!location.empty()) {
        std::string error;
        std::string warning;
        if (!mount_path(letter, location, &error, &warning)) {
            say(error);
            return kFailed;
        }
        Volume* v = volume_letter(letter);
        if (!volume_identity(*v->sink, *v, &here, &error)) {
            say(v->name + ": " + error);
            return kFailed;
        }
        names = volume_journal_names(dir, here);
    } else {
        names = journal_names_in(dir);
    }
    std::map<std::string, std::map<std::string, JournalState>> states;  // by volume key, then name
    Volumes volumes(location.empty() ? '\0' : letter);
    std::vector<Listed> lines;
    for (const std::string& name : names) {
        Listed l;
        l.journal = dir + "/" + name;
        std::vector<uint8_t> bytes;
        std::string why;
        ParsedJournal j;
        if (!read_journal_file(l.journal, &bytes, &why) || !parse_journal(std::move(bytes), &j, &why)) {
            if (!location.empty() && !has_index(dir))
                continue;  // a damaged journal is nobody's in particular
            journal_name_time(name, &l.when);
            l.state = "damaged (" + why + ")";
            lines.push_back(std::move(l));
            continue;
        }
        const JournalHeader& h = j.header;
        bool boot_differs = false;
        if (!location.empty() && (!identity_differences(h, here, &boot_differs).empty() || boot_differs))
            continue;
        l.when = h.created;
        l.when_ns = h.created_ns;
        l.volume = h.path.empty() ? "?" : h.path;
        if (h.partition != 0)
            l.volume += "@" + std::to_string(h.partition);
        const int drive = !location.empty() ? Volumes::matches(letter, h)
                          : h.path.empty()  ? -1
                                            : volumes.find(l.volume, h);
        const std::map<uint32_t, SectorStates> sectors = sector_states(j);
        // The sectors the run changed: a FAT copy may have been written a
        // window at a time, most of it as it was.
        l.sectors = static_cast<size_t>(std::count_if(sectors.begin(), sectors.end(), [&](const auto& s) {
            return std::memcmp(j.bytes.data() + s.second.before, j.bytes.data() + s.second.after.back(),
                               h.bytes_per_sector) != 0;
        }));
        l.files = files_written(j, sectors, first_past_fats(h, drive < 0 ? nullptr : volume_at(drive)));
        const std::string key = volume_key(h);
        if (states.count(key) == 0) {
            std::map<std::string, JournalState>& of_key = states[key];
            for (const IndexEntry& e : indexed_journals(dir, key)) of_key[e.name] = e.state;
        }
        // A run cut short and put back since is undone, as a finished one is:
        // the store says so, whatever the journal's end.
        const auto indexed = states[key].find(name);
        if (indexed != states[key].end() && indexed->second == JournalState::undone)
            l.state = "undone";
        else if (!j.ended)
            l.state = "interrupted";
        else
            l.state = drive < 0 ? "finished" : state_on_volume(j, sectors, drive);
        lines.push_back(std::move(l));
    }
    // Newest first, to the nanosecond the journals keep; journals that keep
    // none (written before they did) by their names, the same each time.
    std::sort(lines.begin(), lines.end(), [](const Listed& a, const Listed& b) {
        if (a.when != b.when)
            return a.when > b.when;
        if (a.when_ns != b.when_ns)
            return a.when_ns > b.when_ns;
        return a.journal > b.journal;
    });
    std::string out;
    for (const Listed& l : lines) {
        std::string files;
        for (const std::string& f : l.files) files += (files.empty() ? "" : ", ") + f;
        out += (l.when == 0 ? std::string("?") : when_text(l.when)) + "  " +
               (l.volume.empty() ? "?" : l.volume) + "  " + (files.empty() ? "-" : files) + "  " +
               std::to_string(l.sectors) + (l.sectors == 1 ? " sector" : " sectors") + "  " + l.state + "  " +
               shell_quoted(l.journal) + "\n";
    }
    console_write_native(Stream::Out, out);
    return 0;
}

}  // namespace tarvix::host
