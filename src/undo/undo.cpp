#include "undo/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/fat_codec.h"
#include "disk/journal.h"
#include "disk/journal_index.h"
#include "disk/volume.h"
#include "host/console.h"
#include "host/host_state.h"
#include "host/host_texts.h"
#include "host/locale.h"
#include "host/posix_io.h"
#include "undo/entry_names.h"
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
    for (const std::string& name : volume_journal_names(dir, here)) {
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
    const FatKind kind =
        p.fat32 ? FatKind::fat32 : fat_kind_for_clusters(p.max_cluster > 1 ? p.max_cluster - 1u : 0u);
    const auto width = static_cast<uint32_t>(fat_word_bytes(kind));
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
        // The entry's word as it was and as the run wrote it.
        uint8_t old_word[4] = {};
        uint8_t new_word[4] = {};
        bool whole = true;
        for (uint32_t i = 0; i < width && whole; ++i)
            whole = byte_at(offset + i, false, &old_word[i]) && byte_at(offset + i, true, &new_word[i]);
        if (!whole)
            continue;
        const auto value = [&](const uint8_t* word) -> FatValue {
            if (kind == FatKind::fat32)
                return load_le32(word) & kFat32ValueBits;
            return fat_entry_in_word(kind, load_le16(word), c);
        };
        const FatValue before = value(old_word);
        const FatValue after = value(new_word);
        if (before == 0 && after != 0) {
            linked[c] = true;
            any = true;
        }
    }
    uint8_t entry[32];
    return any && find_entry_owning(v.letter, linked, sector, entry);
}

// After a whole undo, the journal's entry in its directory's index says so:
// the journal stays, and expires as a finished run's does. A journal outside
// the undo directory gets no index made for it.
void mark_undone(const std::string& dir, const std::string& name, const JournalHeader& h,
                 const UndoOptions& options) {
    if (!has_index(dir)) {
        struct stat here;
        struct stat undo;
        if (options.undo_dir.empty() || stat(dir.c_str(), &here) != 0 ||
            stat(options.undo_dir.c_str(), &undo) != 0 || here.st_dev != undo.st_dev ||
            here.st_ino != undo.st_ino || make_index(dir) != 0)
            return;
    }
    if (const int error = index_journal(dir, volume_key(h), name, JournalState::undone, true); error != 0)
        say(dir + "/" + name + ": marking the journal undone failed: " + std::strerror(error));
}

}  // namespace

bool read_journal_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
    const UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!fd.valid()) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an undo journal";
        return false;
    }
    // A journal is read whole, so a file larger than any Tarvix writes is
    // refused unread.
    if (st.st_size > static_cast<off_t>(kLargestJournal)) {
        *why = "too large to be an undo journal";
        return false;
    }
    bytes->assign(static_cast<size_t>(st.st_size), 0);
    // A file that has shrunk since is read as far as it goes.
    const FullTransfer t = read_fully(fd.get(), bytes->data(), bytes->size(), 0);
    if (!t.ok() && t.error != kNothingMoved) {
        *why = std::strerror(t.error);
        return false;
    }
    bytes->resize(t.ok() ? bytes->size() : static_cast<size_t>(t.offset));
    return true;
}

namespace {

// What one undo works on: the journal, by the name its lines give it, and the
// volume it is undone on.
struct Undo {
    const std::string& name;
    const ParsedJournal& j;
    const Volume& v;
    int drive_index;
    const UndoOptions& options;
};

// Every journaled sector's chain of states, and what the journal's last
// write allows of them.
struct Plan {
    std::map<uint32_t, SectorPlan> sectors;
    size_t last_record = 0;         // the last SECTORS record; the number of records when there is none
    bool last_may_be_torn = false;  // a write of that record's group may have stopped inside a sector
    // Whether a record belongs to the last SECTORS record's group: a file's
    // writes are journaled all at once before the first of them is made, so
    // a crash may stop any of that group's writes, not only its last.
    bool in_last_group(const ParsedJournal& j, size_t record) const {
        return last_record < j.records.size() && j.records[record].group == j.records[last_record].group;
    }
};

// What the volume's sectors said against their chains.
struct Judgement {
    size_t to_restore = 0;  // sectors that go back to their bytes from before the run
    size_t refusals = 0;    // sectors in a state the run did not leave, so nothing is written
};

// One write of the restore: neighbouring sectors whose last state came from
// the same record.
struct Transfer {
    size_t record;
    uint32_t first;
    uint32_t count;
};

void say_unreadable(const Undo& u, const SectorResult& r) {
    say(u.v.name + ": " + describe_failure(r) + ": reading failed; nothing written");
}

void say_cut_off(const Undo& u, uint32_t sector) {
    say(u.name + ": the journal is cut off at byte " + std::to_string(u.j.bytes.size()) + ": " +
        sector_span(sector, 1) + " (" + region(u.v, sector, nullptr, nullptr) +
        ") was written after its last record; refused, nothing written");
}

// A sector's region, with the names of the entries the run changed in it.
std::string plan_region(const Undo& u, const SectorPlan& p) {
    return region(u.v, p.sector, u.j.bytes.data() + p.steps.front().old_at,
                  u.j.bytes.data() + p.steps.back().new_at);
}

// The volume is the journal's own: offset, size, geometry and BPB as its
// header keeps them, and the boot sector's checksum too unless --force passes
// over that difference alone. *here gets the volume's identity, by which
// later journals of it are found. False, the refusal said, when it is not.
bool check_identity(const Undo& u, JournalHeader* here) {
    std::string why;
    if (!volume_identity(*u.v.sink, u.v, here, &why)) {
        say(u.v.name + ": " + why);
        return false;
    }
    bool boot_differs = false;
    const std::vector<std::string> differences = identity_differences(u.j.header, *here, &boot_differs);
    if (!differences.empty()) {
        std::string list;
        for (const std::string& d : differences) list += (list.empty() ? "" : ", ") + d;
        say(u.v.name + ": not the volume of " + u.name + ": it differs in " + list);
        return false;
    }
    if (boot_differs && !u.options.force) {
        say(u.v.name + ": the boot sector is not the one in " + u.name +
            " (its checksum differs, though its fields match); --force goes on");
        return false;
    }
    if (boot_differs)
        say(u.v.name + ": the boot sector is not the one in " + u.name + "; going on because of --force");
    return true;
}

// A crash and a journal cut off later look alike at a record's boundary; the
// user should know which journal this is.
void say_if_unended(const Undo& u) {
    if (u.j.ended)
        return;
    say(u.name + ": the journal stops at byte " +
        std::to_string(u.j.tail_dropped ? u.j.tail_at : u.j.bytes.size()) +
        " without its end record: its run was cut short, or the journal was cut off");
}

// Every sector's chain of states, in the order of the run's writes: each
// record's old bytes of a sector must be what the record before left there.
// False, the damage said, when a chain breaks.
bool plan_sectors(const Undo& u, Plan* plan) {
    const ParsedJournal& j = u.j;
    const size_t bps = j.header.bytes_per_sector;
    plan->last_record = j.records.size();
    for (size_t i = 0; i < j.records.size(); ++i) {
        const JournalRecord& r = j.records[i];
        if (r.type != RecordType::sectors)
            continue;
        plan->last_record = i;
        for (uint32_t k = 0; k < r.count; ++k) {
            SectorPlan& p = plan->sectors[r.first + k];
            p.sector = r.first + k;
            const Step step{i, r.old_at + k * bps, r.new_at + k * bps};
            if (!p.steps.empty() && !same(j, step.old_at, j.bytes.data() + p.steps.back().new_at, bps)) {
                say(u.name + ": the journal is damaged: the old bytes of sector " + std::to_string(p.sector) +
                    " in record " + std::to_string(j.records[i].sequence) +
                    " are not what the record before left there");
                return false;
            }
            p.steps.push_back(step);
        }
    }
    // A write of the last group may have been cut off in the middle of a
    // sector: when the run ended without its end record during them (a crash
    // while the sectors were written), or a write failed.
    plan->last_may_be_torn =
        plan->last_record < j.records.size() &&
        ((!j.ended && !j.tail_dropped) || (j.ended && (j.end_flags & kEndLastWriteFailed) != 0));
    return true;
}

// A journal without its end record stopped where its run was cut short, not
// later: nothing its run would have written after the last record is on the
// volume. False, the refusal said, when something is, or when a sector that
// tells cannot be read.
bool check_cut_tail(const Undo& u, const Plan& plan) {
    const ParsedJournal& j = u.j;
    const size_t bps = j.header.bytes_per_sector;
    // A record dropped from the tail was being appended when the run
    // stopped, so its sectors were never written: those the journal knows
    // nothing else of must still hold the old bytes it began to keep. If
    // they do not, its write went ahead, and the journal was cut off later.
    for (uint32_t k = 0; k < j.tail_count && size_t{k} * bps < j.tail_old_bytes; ++k) {
        const uint32_t sector = j.tail_first + k;
        if (plan.sectors.count(sector) != 0)
            continue;
        std::vector<uint8_t> now(bps);
        if (const SectorResult r = read_sectors(u.drive_index, sector, 1, now.data()); !r.ok()) {
            say_unreadable(u, r);
            return false;
        }
        const size_t kept = std::min(bps, j.tail_old_bytes - size_t{k} * bps);
        if (!same(j, j.tail_old_at + size_t{k} * bps, now.data(), kept)) {
            say_cut_off(u, sector);
            return false;
        }
    }
    // So were the records of the same append after it.
    for (const JournalRecord& r : j.tail_records) {
        for (uint32_t k = 0; k < r.count; ++k) {
            const uint32_t sector = r.first + k;
            if (plan.sectors.count(sector) != 0)
                continue;
            std::vector<uint8_t> now(bps);
            if (const SectorResult failure = read_sectors(u.drive_index, sector, 1, now.data());
                !failure.ok()) {
                say_unreadable(u, failure);
                return false;
            }
            if (!same(j, r.old_at + size_t{k} * bps, now.data(), bps)) {
                say_cut_off(u, sector);
                return false;
            }
        }
    }
    if (j.ended || plan.last_record >= j.records.size())
        return true;
    uint32_t sector = 0;
    SectorResult failure;
    if (written_after_last_record(j, u.v, u.drive_index, plan.sectors, plan.last_record, &sector, &failure)) {
        say_cut_off(u, sector);
        return false;
    }
    if (!failure.ok()) {
        say_unreadable(u, failure);
        return false;
    }
    return true;
}

// Reads what each journaled sector holds now and gives it its verdict:
// original (nothing to do), restore (a state the run left), torn (the last
// write stopped inside it; restored only with --force) or changed. False,
// the failure said, when a sector cannot be read.
bool judge(const Undo& u, Plan* plan, Judgement* judgement) {
    const ParsedJournal& j = u.j;
    const size_t bps = j.header.bytes_per_sector;
    for (auto& [sector, p] : plan->sectors) {
        p.now.assign(bps, 0);
        if (const SectorResult r = read_sectors(u.drive_index, sector, 1, p.now.data()); !r.ok()) {
            say_unreadable(u, r);
            return false;
        }
        const uint8_t* now = p.now.data();
        if (same(j, p.steps.front().old_at, now, bps)) {
            p.verdict = Verdict::original;
            continue;
        }
        p.verdict = Verdict::changed;
        const bool last_write = plan->in_last_group(j, p.steps.back().record);
        if (!j.ended && !last_write) {
            // Nothing the journal holds wrote this sector after its last
            // group, and a crash lets no write go ahead unrecorded: it must
            // hold what that group left.
            if (same(j, p.steps.back().new_at, now, bps))
                p.verdict = Verdict::restore;
        } else {
            for (const Step& s : p.steps) {
                if (same(j, s.new_at, now, bps))
                    p.verdict = Verdict::restore;
            }
        }
        if (p.verdict == Verdict::changed && plan->last_may_be_torn && last_write &&
            (j.ended || old_or_new(j, p.steps.back(), now, bps)))
            p.verdict = Verdict::torn;
        if (p.verdict == Verdict::restore || (p.verdict == Verdict::torn && u.options.force)) {
            ++judgement->to_restore;
            continue;
        }
        ++judgement->refusals;
    }
    return true;
}

// One line for each sector that is torn or changed (naming the later run
// that wrote it when a journal in other_dir shows one), then the refusal or
// the nothing-to-undo line. Returns the exit code when the undo ends here,
// nothing when the restore goes ahead.
std::optional<int> report(const Undo& u, const Plan& plan, const Judgement& judgement,
                          const JournalHeader& here, const std::string& other_dir) {
    const ParsedJournal& j = u.j;
    for (const auto& [sector, p] : plan.sectors) {
        const std::string what = sector_span(sector, 1) + " (" + plan_region(u, p) + ")";
        if (p.verdict == Verdict::torn) {
            say(u.name + ": " + what +
                " holds neither its old nor its new bytes: the run was cut short while writing it" +
                (u.options.force ? "; restoring it because of --force" : "; --force restores it"));
        } else if (p.verdict == Verdict::changed) {
            const std::string later =
                other_dir.empty() ? "" : later_journal(other_dir, j, here, sector, p.now);
            if (!later.empty()) {
                say(u.name + ": " + what + " was written by a later run: tarvix --undo " +
                    shell_quoted(later) + " first");
            } else if (!j.ended) {
                say(u.name + ": " + what +
                    " is not as the journal's records left it: written after its last record, or changed "
                    "since the run");
            } else {
                say(u.name + ": " + what + " has changed since the run");
            }
        }
    }
    const size_t refusals = judgement.refusals;
    if (refusals != 0) {
        say(u.name + ": refused, nothing written: " + std::to_string(refusals) +
            (refusals == 1 ? " sector is" : " sectors are") + " not as the run left " +
            (refusals == 1 ? "it" : "them"));
        return kRefused;
    }
    // Without the end record nothing shows that the records are all the run
    // wrote, so the volume is never said to be as before the run.
    if (judgement.to_restore == 0) {
        say(u.name + (j.ended
                          ? ": nothing to undo: the volume holds what it held before the run"
                          : ": nothing to undo in the journal's records; without its end record it cannot "
                            "show that the run wrote nothing more"));
        return kRestored;
    }
    return std::nullopt;
}

// The restore's writes: the sectors the run wrote last go back first, so the
// directory sector is restored before the FAT copies that hold its chain and
// a crash in between leaves at worst lost clusters. Neighbouring sectors of
// one record go back in one transfer.
std::vector<Transfer> order_transfers(const Plan& plan) {
    std::vector<const SectorPlan*> order;
    for (const auto& [sector, p] : plan.sectors) {
        if (p.verdict == Verdict::restore || p.verdict == Verdict::torn)
            order.push_back(&p);
    }
    std::stable_sort(order.begin(), order.end(), [](const SectorPlan* a, const SectorPlan* b) {
        return a->steps.back().record > b->steps.back().record;
    });
    std::vector<Transfer> transfers;
    for (const SectorPlan* p : order) {
        Transfer* last = transfers.empty() ? nullptr : &transfers.back();
        if (last != nullptr && last->record == p->steps.back().record &&
            last->first + last->count == p->sector) {
            ++last->count;
        } else {
            transfers.push_back(Transfer{p->steps.back().record, p->sector, 1});
        }
    }
    return transfers;
}

// Writes each transfer's bytes from before the run, in order, or with
// --dry-run prints them as the plan and writes nothing. Returns the exit code.
int restore(const Undo& u, const Plan& plan, const std::vector<Transfer>& transfers, size_t to_restore) {
    const ParsedJournal& j = u.j;
    const size_t bps = j.header.bytes_per_sector;
    if (u.options.dry_run) {
        for (const Transfer& t : transfers) {
            const std::string what = t.count == 1 ? plan_region(u, plan.sectors.at(t.first))
                                                  : region(u.v, t.first, nullptr, nullptr);
            const std::string line = "restore " + sector_span(t.first, t.count) + " (" + what + ")";
            console_write_native(Stream::Out,
                                 (host_language() == Language::Japanese
                                      ? japanese_host_text(line, console_mode() == ConsoleMode::Cp932)
                                      : line) +
                                     "\n");
        }
        say("dry run: " + std::to_string(to_restore) + (to_restore == 1 ? " sector" : " sectors") +
            " would be restored, nothing written");
        return kRestored;
    }
    size_t restored = 0;
    for (const Transfer& t : transfers) {
        std::vector<uint8_t> original(size_t{t.count} * bps);
        for (uint32_t k = 0; k < t.count; ++k) {
            const SectorPlan& p = plan.sectors.at(t.first + k);
            std::memcpy(original.data() + k * bps, j.bytes.data() + p.steps.front().old_at, bps);
        }
        if (const SectorResult r = write_sectors(u.drive_index, t.first, t.count, original.data()); !r.ok()) {
            say(u.v.name + ": " + describe_failure(r) + ": restoring failed after " +
                std::to_string(restored) + " of " + std::to_string(to_restore) +
                " sectors; the same --undo finishes once the disk can be written");
            return kRefused;
        }
        restored += t.count;
    }
    say(u.name + ": restored " + std::to_string(restored) + (restored == 1 ? " sector" : " sectors") +
        (j.ended ? "; the volume holds what it held before the run"
                 : "; without its end record the journal cannot show that the run wrote nothing more"));
    return kRestored;
}

}  // namespace

// The phases in their order; each one that refuses has said why, and nothing
// is written before the last.
int undo_parsed(const std::string& name, const ParsedJournal& j, int drive_index, const UndoOptions& options,
                const std::string& other_dir) {
    const Volume* v = volume_at(drive_index);
    if (v == nullptr) {
        say(name + ": no volume to undo on");
        return kRefused;
    }
    const Undo u{name, j, *v, drive_index, options};
    JournalHeader here;
    if (!check_identity(u, &here))
        return kRefused;
    say_if_unended(u);
    Plan plan;
    if (!plan_sectors(u, &plan) || !check_cut_tail(u, plan))
        return kRefused;
    Judgement judgement;
    if (!judge(u, &plan, &judgement))
        return kRefused;
    if (const std::optional<int> ended = report(u, plan, judgement, here, other_dir))
        return *ended;
    return restore(u, plan, order_transfers(plan), judgement.to_restore);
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
    const std::string dir = directory_of(journal_path);
    const int code = undo_parsed(journal_path, journal, v->params.drive_index, options, dir);
    if (code == kRestored && !options.dry_run)
        mark_undone(dir, journal_path.substr(journal_path.find_last_of('/') + 1), journal.header, options);
    return code;
}

}  // namespace tarvix::host
