#include "undo/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "base/fat_codec.h"
#include "disk/journal.h"
#include "disk/volume.h"
#include "host/console.h"
#include "host/encoding.h"
#include "host/host_state.h"
#include "volume/reader.h"

namespace tarvix::host {

namespace {

constexpr int kRestored = 0;
constexpr int kRefused = 4;

void say(const std::string& line) {
    console_write_native(Stream::Err, "tarvix: " + line + "\n");
}

// One state a sector went through in the run: the record that wrote it and
// where that record keeps this sector's old and new bytes.
struct Step {
    size_t record;  // index in the journal's records
    size_t old_at;
    size_t new_at;
};

enum class Verdict { original, restore, torn, changed };

struct SectorPlan {
    uint32_t sector = 0;
    std::vector<Step> steps;
    Verdict verdict = Verdict::original;
    std::vector<uint8_t> now;  // what the volume holds
};

bool same(const ParsedJournal& j, size_t at, const uint8_t* bytes, size_t n) {
    return std::memcmp(j.bytes.data() + at, bytes, n) == 0;
}

// Code page 932 bytes of a name as the console shows them.
std::string on_console(const std::string& cp932_text) {
    if (console_mode() != ConsoleMode::Utf8)
        return cp932_text;
    Cp932ToUtf8 converter;
    std::string shown;
    converter.convert(cp932_text.data(), cp932_text.size(), &shown);
    converter.finish(&shown);
    return shown;
}

// "NAME.EXT" from the 11 bytes of a directory entry; 0x05 stands for a
// first byte 0xE5.
std::string dotted_name(const uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8);
    std::string ext(reinterpret_cast<const char*>(e + 8), 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (!base.empty() && base[0] == 0x05)
        base[0] = static_cast<char>(0xE5);
    return on_console(ext.empty() ? base : base + "." + ext);
}

// Where a sector lies on the volume, and for a directory sector the entries
// the run changed in it (the files it brought back).
std::string region(const Volume& v, uint32_t sector, const uint8_t* before, const uint8_t* after) {
    const DriveParams& p = v.params;
    std::string where = sector_region(p, sector);
    const uint32_t entries = dir_entries_in_sector(p, sector);
    if (entries == 0 || before == nullptr)
        return where;
    std::string names;
    for (size_t at = 0; at < static_cast<size_t>(entries) * 32; at += 32) {
        if (std::memcmp(before + at, after + at, 32) == 0)
            continue;
        const uint8_t* e = after[at] != 0 ? after + at : before + at;
        if (e[0] == 0 || (e[11] & 0x3F) == 0x0F)
            continue;  // not an entry with a name of its own
        names += (names.empty() ? ": " : " ") + dotted_name(e);
    }
    return where + names;
}

std::string sector_span(uint32_t first, uint32_t count) {
    return count == 1 ? "sector " + std::to_string(first)
                      : "sectors " + std::to_string(first) + "-" + std::to_string(first + count - 1);
}

// The journals next to this one that are for the same volume and whose run
// left a sector in the state it holds now: a later run, to be undone first.
std::string later_journal(const std::string& dir, const ParsedJournal& mine, const JournalHeader& here,
                          uint32_t sector, const std::vector<uint8_t>& now) {
    for (const std::string& name : journal_names_in(dir)) {
        std::vector<uint8_t> bytes;
        std::string why;
        ParsedJournal other;
        if (!read_journal_file(dir + "/" + name, &bytes, &why) ||
            !parse_journal(std::move(bytes), &other, &why))
            continue;
        bool boot_differs = false;
        if (other.header.run_id == mine.header.run_id ||
            !identity_differences(other.header, here, &boot_differs).empty() || boot_differs)
            continue;
        const size_t bps = other.header.bytes_per_sector;
        for (const JournalRecord& r : other.records) {
            if (r.type == RecordType::sectors && sector >= r.first && sector - r.first < r.count &&
                same(other, r.new_at + size_t{sector - r.first} * bps, now.data(), bps))
                return dir + "/" + name;
        }
    }
    return "";
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a sector holds, byte by byte, either its old or its new bytes: what
// a write cut short inside the sector leaves. Bytes of a third kind were put
// there by another write.
bool old_or_new(const ParsedJournal& j, const Step& s, const uint8_t* now, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (now[i] != j.bytes[s.old_at + i] && now[i] != j.bytes[s.new_at + i])
            return false;
    }
    return true;
}

// A journal without its end record may have been cut off after its run (a
// copy, a full file system) rather than by a crash. A crash leaves every write
// after the last record unstarted; a cut leaves them done. So the writes the
// run's last group would have made next must not be on the disk:
// - after FAT copy N of a window, the same window of copy N + 1, which gets
//   the same bytes;
// - after a group of FAT writes only, the directory entry that owns the
//   chain they linked: an entry in use whose first cluster was free before
//   the group (the undo would leave it on free clusters).
// Returns the first such sector found in *sector; false when there is none.
// A sector that cannot be read is a refusal of its own (*failure).
bool written_after_last_record(const ParsedJournal& j, const Volume& v, int drive_index,
                               const std::map<uint32_t, SectorPlan>& plans, size_t last_record,
                               uint32_t* sector, SectorResult* failure) {
    const DriveParams& p = v.params;
    const size_t bps = p.bytes_per_sector;
    const uint32_t fat_first = p.first_fat_sector;
    const uint32_t spf = p.sectors_per_fat;
    const uint32_t copies = p.fat_count == 0 ? 1 : p.fat_count;
    const uint32_t fat_end = fat_first + copies * spf;
    const JournalRecord& last = j.records[last_record];
    std::vector<uint8_t> now(bps);
    const auto read = [&](uint32_t s) {
        *failure = read_sectors(drive_index, s, 1, now.data());
        return failure->ok();
    };
    if (spf != 0 && last.first >= fat_first && last.first < fat_end) {
        const uint32_t copy = (last.first - fat_first) / spf;
        if (copy + 1 < copies && last.first + last.count <= fat_first + (copy + 1) * spf) {
            for (uint32_t k = 0; k < last.count; ++k) {
                const size_t new_at = last.new_at + k * bps;
                if (same(j, last.old_at + k * bps, j.bytes.data() + new_at, bps))
                    continue;  // a sector the window did not change tells nothing
                const uint32_t next = last.first + k + spf;
                const auto known = plans.find(next);
                const size_t before =
                    known != plans.end() ? known->second.steps.back().new_at : last.old_at + k * bps;
                if (same(j, before, j.bytes.data() + new_at, bps))
                    continue;
                if (!read(next))
                    return false;
                if (same(j, new_at, now.data(), bps)) {
                    *sector = next;
                    return true;
                }
            }
        }
    }
    // The last group: FAT writes only?
    std::map<uint32_t, std::pair<size_t, size_t>> fat;  // copy 1's sectors: first old, last new bytes
    for (const JournalRecord& r : j.records) {
        if (r.type != RecordType::sectors || r.group != last.group)
            continue;
        if (spf == 0 || r.first < fat_first || r.first + r.count > fat_end)
            return false;
        for (uint32_t k = 0; k < r.count; ++k) {
            if (r.first + k >= fat_first + spf)
                continue;
            const auto at = fat.try_emplace(r.first + k, r.old_at + k * bps, 0).first;
            at->second.second = r.new_at + k * bps;
        }
    }
    const FatKind kind = fat_kind_for_clusters(p.max_cluster > 1 ? p.max_cluster - 1u : 0u);
    const auto byte_at = [&](uint32_t offset, bool new_bytes, uint8_t* b) {
        const auto it = fat.find(fat_first + offset / static_cast<uint32_t>(bps));
        if (it == fat.end())
            return false;
        *b = j.bytes[(new_bytes ? it->second.second : it->second.first) + offset % bps];
        return true;
    };
    std::vector<bool> linked(static_cast<size_t>(p.max_cluster) + 1);
    bool any = false;
    for (uint32_t c = 2; c <= p.max_cluster && !fat.empty(); ++c) {
        const auto offset = static_cast<uint32_t>(fat_entry_offset(kind, c));
        uint8_t bytes[4];
        if (!byte_at(offset, false, &bytes[0]) || !byte_at(offset + 1, false, &bytes[1]) ||
            !byte_at(offset, true, &bytes[2]) || !byte_at(offset + 1, true, &bytes[3]))
            continue;
        const uint16_t before = fat_entry_in_word(kind, static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)), c);
        const uint16_t after = fat_entry_in_word(kind, static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)), c);
        if (before == 0 && after != 0) {
            linked[c] = true;
            any = true;
        }
    }
    uint8_t entry[32];
    return any && find_entry_owning(v.letter, linked, sector, entry);
}

}  // namespace

bool read_journal_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an undo journal";
        close(fd);
        return false;
    }
    // A journal is read whole, so a file larger than any Tarvix writes is
    // refused unread.
    if (st.st_size > static_cast<off_t>(kLargestJournal)) {
        *why = "too large to be an undo journal";
        close(fd);
        return false;
    }
    bytes->assign(static_cast<size_t>(st.st_size), 0);
    size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t r = pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            *why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    bytes->resize(got);
    return true;
}

int undo_parsed(const std::string& name, const ParsedJournal& j, int drive_index, const UndoOptions& options,
                const std::string& other_dir) {
    Volume* v = volume_at(drive_index);
    if (v == nullptr) {
        say(name + ": no volume to undo on");
        return kRefused;
    }
    const JournalHeader& h = j.header;

    // The volume: the same one, or nothing is touched.
    JournalHeader here;
    std::string why;
    if (!volume_identity(*v->sink, *v, &here, &why)) {
        say(v->name + ": " + why);
        return kRefused;
    }
    bool boot_differs = false;
    const std::vector<std::string> differences = identity_differences(h, here, &boot_differs);
    if (!differences.empty()) {
        std::string list;
        for (const std::string& d : differences) list += (list.empty() ? "" : ", ") + d;
        say(v->name + ": not the volume of " + name + ": it differs in " + list);
        return kRefused;
    }
    if (boot_differs && !options.force) {
        say(v->name + ": the boot sector is not the one in " + name +
            " (its checksum differs, though its fields match); --force goes on");
        return kRefused;
    }
    if (boot_differs)
        say(v->name + ": the boot sector is not the one in " + name + "; going on because of --force");

    if (!j.ended) {
        // A crash and a journal cut off later look alike at a record's
        // boundary; the user should know which journal this is.
        say(name + ": the journal stops at byte " +
            std::to_string(j.tail_dropped ? j.tail_at : j.bytes.size()) +
            " without its end record: its run was cut short, or the journal was cut off");
    }

    // Every sector's chain of states, in the order of the run's writes.
    const size_t bps = h.bytes_per_sector;
    std::map<uint32_t, SectorPlan> plans;
    size_t last_sectors_record = j.records.size();
    for (size_t i = 0; i < j.records.size(); ++i) {
        const JournalRecord& r = j.records[i];
        if (r.type != RecordType::sectors)
            continue;
        last_sectors_record = i;
        for (uint32_t k = 0; k < r.count; ++k) {
            SectorPlan& p = plans[r.first + k];
            p.sector = r.first + k;
            const Step step{i, r.old_at + k * bps, r.new_at + k * bps};
            if (!p.steps.empty() && !same(j, step.old_at, j.bytes.data() + p.steps.back().new_at, bps)) {
                say(name + ": the journal is damaged: the old bytes of sector " + std::to_string(p.sector) +
                    " in record " + std::to_string(j.records[i].sequence) +
                    " are not what the record before left there");
                return kRefused;
            }
            p.steps.push_back(step);
        }
    }
    // The last write may have been cut off in the middle of a sector: when
    // the run ended without its end record just after it (a crash while the
    // sectors were written), or its write failed.
    const bool last_may_be_torn =
        last_sectors_record < j.records.size() &&
        ((!j.ended && !j.tail_dropped) || (j.ended && (j.end_flags & kEndLastWriteFailed) != 0));

    // A record dropped from the tail was being appended when the run
    // stopped, so its sectors were never written: those the journal knows
    // nothing else of must still hold the old bytes it began to keep. If
    // they do not, its write went ahead, and the journal was cut off later.
    for (uint32_t k = 0; k < j.tail_count && size_t{k} * bps < j.tail_old_bytes; ++k) {
        const uint32_t sector = j.tail_first + k;
        if (plans.count(sector) != 0)
            continue;
        std::vector<uint8_t> now(bps);
        if (const SectorResult r = read_sectors(drive_index, sector, 1, now.data()); !r.ok()) {
            say(v->name + ": " + describe_failure(r) + ": reading failed; nothing written");
            return kRefused;
        }
        const size_t kept = std::min(bps, j.tail_old_bytes - size_t{k} * bps);
        if (!same(j, j.tail_old_at + size_t{k} * bps, now.data(), kept)) {
            say(name + ": the journal is cut off at byte " + std::to_string(j.bytes.size()) + ": " +
                sector_span(sector, 1) + " (" + region(*v, sector, nullptr, nullptr) +
                ") was written after its last record; refused, nothing written");
            return kRefused;
        }
    }

    if (!j.ended && last_sectors_record < j.records.size()) {
        uint32_t sector = 0;
        SectorResult failure;
        if (written_after_last_record(j, *v, drive_index, plans, last_sectors_record, &sector, &failure)) {
            say(name + ": the journal is cut off at byte " + std::to_string(j.bytes.size()) + ": " +
                sector_span(sector, 1) + " (" + region(*v, sector, nullptr, nullptr) +
                ") was written after its last record; refused, nothing written");
            return kRefused;
        }
        if (!failure.ok()) {
            say(v->name + ": " + describe_failure(failure) + ": reading failed; nothing written");
            return kRefused;
        }
    }

    // What the volume holds now, against those states.
    size_t to_restore = 0;
    size_t refusals = 0;
    for (auto& [sector, p] : plans) {
        p.now.assign(bps, 0);
        if (const SectorResult r = read_sectors(drive_index, sector, 1, p.now.data()); !r.ok()) {
            say(v->name + ": " + describe_failure(r) + ": reading failed; nothing written");
            return kRefused;
        }
        const uint8_t* now = p.now.data();
        if (same(j, p.steps.front().old_at, now, bps)) {
            p.verdict = Verdict::original;
            continue;
        }
        p.verdict = Verdict::changed;
        const bool last_write = p.steps.back().record == last_sectors_record;
        if (!j.ended && !last_write) {
            // Nothing the journal holds wrote this sector after its last
            // record, and a crash lets no write go ahead unrecorded: it must
            // hold what that record left.
            if (same(j, p.steps.back().new_at, now, bps))
                p.verdict = Verdict::restore;
        } else {
            for (const Step& s : p.steps) {
                if (same(j, s.new_at, now, bps))
                    p.verdict = Verdict::restore;
            }
        }
        if (p.verdict == Verdict::changed && last_may_be_torn && last_write &&
            (j.ended || old_or_new(j, p.steps.back(), now, bps)))
            p.verdict = Verdict::torn;
        if (p.verdict == Verdict::restore || (p.verdict == Verdict::torn && options.force)) {
            ++to_restore;
            continue;
        }
        ++refusals;
    }

    const auto where = [&](const SectorPlan& p) {
        return region(*v, p.sector, j.bytes.data() + p.steps.front().old_at,
                      j.bytes.data() + p.steps.back().new_at);
    };
    for (const auto& [sector, p] : plans) {
        const std::string what = sector_span(sector, 1) + " (" + where(p) + ")";
        if (p.verdict == Verdict::torn) {
            say(name + ": " + what +
                " holds neither its old nor its new bytes: the run was cut short while writing it" +
                (options.force ? "; restoring it because of --force" : "; --force restores it"));
        } else if (p.verdict == Verdict::changed) {
            const std::string later =
                other_dir.empty() ? "" : later_journal(other_dir, j, here, sector, p.now);
            if (!later.empty()) {
                say(name + ": " + what + " was written by a later run: tarvix --undo " + shell_quoted(later) +
                    " first");
            } else if (!j.ended) {
                say(name + ": " + what +
                    " is not as the journal's records left it: written after its last record, or changed "
                    "since the run");
            } else {
                say(name + ": " + what + " has changed since the run");
            }
        }
    }
    if (refusals != 0) {
        say(name + ": refused, nothing written: " + std::to_string(refusals) +
            (refusals == 1 ? " sector is" : " sectors are") + " not as the run left " +
            (refusals == 1 ? "it" : "them"));
        return kRefused;
    }
    // Without the end record nothing shows that the records are all the run
    // wrote, so the volume is never said to be as before the run.
    if (to_restore == 0) {
        say(name + (j.ended ? ": nothing to undo: the volume holds what it held before the run"
                            : ": nothing to undo in the journal's records; without its end record it cannot "
                              "show that the run wrote nothing more"));
        return kRestored;
    }

    // The writes: the sectors the run wrote last go back first, so the
    // directory sector is restored before the FAT copies that hold its chain
    // and a crash in between leaves at worst lost clusters. Neighbouring
    // sectors of one record go back in one transfer.
    struct Transfer {
        size_t record;
        uint32_t first;
        uint32_t count;
    };
    std::vector<Transfer> transfers;
    std::vector<const SectorPlan*> order;
    for (const auto& [sector, p] : plans) {
        if (p.verdict == Verdict::restore || p.verdict == Verdict::torn)
            order.push_back(&p);
    }
    std::stable_sort(order.begin(), order.end(), [](const SectorPlan* a, const SectorPlan* b) {
        return a->steps.back().record > b->steps.back().record;
    });
    for (const SectorPlan* p : order) {
        Transfer* last = transfers.empty() ? nullptr : &transfers.back();
        if (last != nullptr && last->record == p->steps.back().record &&
            last->first + last->count == p->sector) {
            ++last->count;
        } else {
            transfers.push_back(Transfer{p->steps.back().record, p->sector, 1});
        }
    }

    if (options.dry_run) {
        for (const Transfer& t : transfers) {
            const std::string what =
                t.count == 1 ? where(plans.at(t.first)) : region(*v, t.first, nullptr, nullptr);
            console_write_native(Stream::Out,
                                 "restore " + sector_span(t.first, t.count) + " (" + what + ")\n");
        }
        say("dry run: " + std::to_string(to_restore) + (to_restore == 1 ? " sector" : " sectors") +
            " would be restored, nothing written");
        return kRestored;
    }

    size_t restored = 0;
    for (const Transfer& t : transfers) {
        std::vector<uint8_t> original(size_t{t.count} * bps);
        for (uint32_t k = 0; k < t.count; ++k) {
            const SectorPlan& p = plans.at(t.first + k);
            std::memcpy(original.data() + k * bps, j.bytes.data() + p.steps.front().old_at, bps);
        }
        if (const SectorResult r = write_sectors(drive_index, t.first, t.count, original.data()); !r.ok()) {
            say(v->name + ": " + describe_failure(r) + ": restoring failed after " +
                std::to_string(restored) + " of " + std::to_string(to_restore) +
                " sectors; the same --undo finishes once the disk can be written");
            return kRefused;
        }
        restored += t.count;
    }
    say(name + ": restored " + std::to_string(restored) + (restored == 1 ? " sector" : " sectors") +
        (j.ended ? "; the volume holds what it held before the run"
                 : "; without its end record the journal cannot show that the run wrote nothing more"));
    return kRestored;
}

int undo_main(const std::string& journal_path, char letter, const std::string& location,
              const UndoOptions& options) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_journal_file(journal_path, &bytes, &why)) {
        say(journal_path + ": " + why);
        return kRefused;
    }
    ParsedJournal journal;
    if (!parse_journal(std::move(bytes), &journal, &why)) {
        say(journal_path + ": " + why);
        return kRefused;
    }
    std::string target = location;
    if (target.empty()) {
        if (journal.header.path.empty()) {
            say(journal_path + ": the journal does not name its image (its path was too long to keep); " +
                "--drive L=PATH[@N] names it");
            return kRefused;
        }
        target = journal.header.path;
        if (journal.header.partition != 0)
            target += std::string("@") + std::to_string(journal.header.partition);
    }
    std::string error;
    std::string warning;
    if (!mount_path(letter, target, &error, &warning)) {
        say(error);
        return kRefused;
    }
    if (!warning.empty())
        say(warning);
    const Volume* v = volume_letter(letter);
    return undo_parsed(journal_path, journal, v->params.drive_index, options, directory_of(journal_path));
}

}  // namespace tarvix::host
