// A run that brings many entries back at once. Everything is decided before
// the first write: which entries come back, the clusters each one takes, and
// the first character of each name. Nothing is asked: a file takes the count
// its old size needs, a directory the clusters its chain is found to have
// (recover/dir_chain.h), and a name the first character its long name's
// checksum confirms, else the --first-char character, else '_'. The plan is
// printed, then every entry goes through the write sequence of a file
// brought back alone (its chain into every FAT copy, then its directory
// sector, then its long name), in one journaled run.
//
// The clusters are planned as one set: a cluster that an entry planned
// earlier takes is passed over by the later ones, as a cluster in use would
// be, so that the writes, done one entry after another, find the FAT as the
// plan saw it.
#include "frame/batch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/run_codes.h"
#include "console/messages.h"
#include "console/print.h"
#include "disk/volume.h"
#include "dos/disk.h"
#include "drives/long_names.h"
#include "fat/chain.h"
#include "fat/fat_window.h"
#include "frame/prepared_drive.h"
#include "host/console.h"
#include "host/host_state.h"
#include "names/name_chars.h"
#include "names/short_name.h"
#include "recover/claims.h"
#include "recover/collect.h"
#include "recover/content_check.h"
#include "recover/copy_out.h"
#include "recover/dir_chain.h"
#include "recover/dir_reader.h"
#include "recover/high_word.h"
#include "recover/scan.h"

namespace tarvix {

namespace {

constexpr Cluster kFirstDataCluster = 2;
constexpr size_t kNone = SIZE_MAX;
// How deep a tree is followed: far more than DOS's paths allow, and a bound
// on a crafted volume.
constexpr unsigned kMaxDepth = 64;

// The first characters a name takes, in this order, when the one it was
// given is taken in its directory.
constexpr char kFallbackChars[] = "_0123456789";

using Name11 = std::array<uint8_t, 11>;

// One directory of the run: a live one whose deleted entries come back, or a
// deleted one brought back itself.
struct Directory {
    Cluster first = 0;              // its start cluster, 0 for the root
    std::vector<uint32_t> sectors;  // its sectors in the order of its chain
    std::vector<uint8_t> bytes;     // what they held when the run read them
    std::string path;               // "A:\" or "A:\DOCS", code page 932
    std::set<Name11> names;         // the names of its live entries and of the run's entries in it
    unsigned depth = 0;             // directories above it in the run, up to the target's
    // With --smart, what its deleted entries claim, found when its first file
    // is planned: the deleted directories among them are read for it once.
    std::optional<DirectoryClaims> claims;
};

// One entry the run brings back.
struct Item {
    size_t dir = 0;   // the directory holding its entry
    size_t slot = 0;  // the entry's place among the directory's 32-byte slots
    bool is_directory = false;
    std::vector<Cluster> clusters;    // in the order of the chain that links them
    uint32_t size = 0;                // the size field it gets
    uint32_t needed = 0;              // the clusters its old size needs (files)
    Name11 name{};                    // the name with its first character
    std::string path;                 // as the plan shows it
    bool high_word_restored = false;  // its entry gets both words of the first cluster
};

// An entry met in a directory, not yet planned.
struct Candidate {
    size_t dir = 0;
    size_t slot = 0;
    Cluster first = 0;
};

// The run's lines, in Japanese where the run speaks it.
void say(const std::string& text) {
    err_host_text("tarvix: " + text + "\n");
}

void show(const std::string& text) {
    out_host_line(text);
}

// The clusters as runs of consecutive numbers of a FAT of kind: "004-006, 00A".
std::string cluster_runs(const std::vector<Cluster>& clusters, FatKind kind) {
    std::string text;
    for (size_t i = 0; i < clusters.size();) {
        size_t j = i;
        while (j + 1 < clusters.size() && clusters[j + 1] == clusters[j] + 1) ++j;
        if (!text.empty())
            text += ", ";
        text += cluster_text(clusters[i], kind);
        if (j > i) {
            // Appended piece by piece: GCC 12 warns of a false overlap
            // (bug 105329) in a "-" + string temporary.
            text += '-';
            text += cluster_text(clusters[j], kind);
        }
        i = j + 1;
    }
    return text;
}

std::string count_of(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// An 8.3 name as text: the name, a dot and the extension when there is one,
// the blanks left out, control bytes as '?'. A first byte of 0x05 stands for
// 0xE5.
std::string name_text(const uint8_t* name11) {
    std::string text;
    int end = 8;
    while (end > 0 && name11[end - 1] == ' ') --end;
    for (int i = 0; i < end; ++i) {
        const uint8_t b = i == 0 && name11[0] == kE5StandIn ? kDeletedMark : name11[i];
        text += printable_byte(static_cast<char>(b));
    }
    int ext = 3;
    while (ext > 0 && name11[8 + ext - 1] == ' ') --ext;
    if (ext > 0) {
        text += '.';
        for (int i = 0; i < ext; ++i) text += printable_byte(static_cast<char>(name11[8 + i]));
    }
    return text;
}

// A deleted entry's name as its listing line shows it: '?' first.
std::string deleted_name_text(const uint8_t* entry) {
    Name11 name;
    std::memcpy(name.data(), entry + kDirName, name.size());
    name[0] = 'X';
    std::string text = name_text(name.data());
    text[0] = '?';
    return text;
}

std::string path_in(const std::string& directory, const std::string& name) {
    return directory.size() > 0 && directory.back() == '\\' ? directory + name : directory + "\\" + name;
}

class Batch {
  public:
    Batch(PreparedDrive& drive, Scan& scan, FileWriter& writer)
        : drive_(drive), scan_(scan), writer_(writer) {
        const DriveParams& dp = scan_.drive.params();
        owner_.assign(static_cast<size_t>(dp.max_cluster) + 1, kNone);
        claimed_bits_ = scan_.collected.cluster_bitmap;
        per_sector_ = dp.bytes_per_sector / kDirEntrySize;
        fallback_first_ = host::host_state().first_char != 0
                              ? static_cast<uint8_t>(host::host_state().first_char)
                              : static_cast<uint8_t>('_');
    }

    int16_t run() {
        const bool all = host::host_state().all_files;
        const bool tree = host::host_state().whole_tree;
        read_live_directory();
        std::vector<Candidate> directories;
        std::vector<Candidate> files;
        if (all) {
            gather(0, &directories, &files);
        } else if (!find_tree_target(&directories)) {
            return -1;
        }
        if (!tree) {
            // Every entry of the directory in the order of its first
            // cluster, the deleted directories among them brought back
            // with their chains but their entries left deleted.
            files.insert(files.end(), directories.begin(), directories.end());
            sort_by_first_cluster(&files);
            for (const Candidate& c : files) plan(c, nullptr, nullptr);
        } else {
            // The directories first, each before the directories below it,
            // then every file of the tree in the order of its first cluster.
            sort_by_first_cluster(&directories);
            for (size_t i = 0; i < directories.size(); ++i) {
                const Candidate c = directories[i];
                std::vector<Candidate> below;
                plan(c, &below, &files);
                sort_by_first_cluster(&below);
                directories.insert(directories.end(), below.begin(), below.end());
            }
            sort_by_first_cluster(&files);
            for (const Candidate& c : files) plan(c, nullptr, nullptr);
        }
        print_plan();
        scan_.collected.cluster_bitmap.clear();
        for (const Item& item : items_) {
            if (!write(item))
                return -1;
        }
        say(std::to_string(items_.size()) + " brought back, " + std::to_string(skipped_) + " skipped");
        end_run(skipped_ == 0 ? Exit::ok : Exit::failed);
    }

  private:
    // The target directory (or, for a deleted directory as the target, the
    // live directory holding it), read through the directory reader.
    void read_live_directory() {
        Directory d;
        d.first = scan_.words.dir_start_cluster;
        d.path = drive_.canonical_path;
        if (d.path.size() > 3 && d.path.back() == '\\' &&
            cp932::find_last_single(d.path.c_str(), "\\") == d.path.size() - 1) {
            d.path.pop_back();
        }
        DirCursor cursor(scan_.drive);
        do {
            const std::vector<uint8_t>& sector = cursor.read(d.first);
            d.sectors.push_back(cursor.sector(d.first));
            d.bytes.insert(d.bytes.end(), sector.begin(), sector.end());
        } while (cursor.more());
        note_live_names(&d);
        directories_.push_back(std::move(d));
    }

    // The live entries' names of the directory: a name brought back must
    // differ from them.
    static void note_live_names(Directory* d) {
        for (size_t at = 0; at + kDirEntrySize <= d->bytes.size(); at += kDirEntrySize) {
            const uint8_t* e = d->bytes.data() + at;
            if (e[kDirName] == kEndMark)
                break;
            if (e[kDirName] == kDeletedMark || e[kDirAttr] == kAttrLongName)
                continue;
            Name11 name;
            std::memcpy(name.data(), e + kDirName, name.size());
            d->names.insert(name);
        }
    }

    const uint8_t* entry_of(size_t dir, size_t slot) const {
        return directories_[dir].bytes.data() + slot * kDirEntrySize;
    }

    // The deleted entries of a directory, up to its end slot: directories
    // and the rest. A deleted long-name entry is no file.
    void gather(size_t dir, std::vector<Candidate>* directories, std::vector<Candidate>* files) const {
        const Directory& d = directories_[dir];
        for (size_t slot = 0; (slot + 1) * kDirEntrySize <= d.bytes.size(); ++slot) {
            const uint8_t* e = entry_of(dir, slot);
            if (e[kDirName] == kEndMark)
                break;
            if (e[kDirName] != kDeletedMark || e[kDirAttr] == kAttrLongName)
                continue;
            const Candidate c{dir, slot, entry_first_cluster(e, scan_.drive.params().fat32)};
            ((e[kDirAttr] & kAttrDirectory) != 0 ? directories : files)->push_back(c);
        }
    }

    // --tree alone: the deleted directory the target names, found as the
    // one-file scan finds a file: its name after the lost first character,
    // its first cluster free. The first such entry of the directory.
    bool find_tree_target(std::vector<Candidate>* directories) {
        const char* name_part = drive_.name_part;
        if (name_part[0] == 0 || std::strlen(name_part) > 12) {
            say(std::string(drive_.canonical_path) + ": --tree takes a deleted directory as its target");
            return false;
        }
        char work[13];
        char formed[12];
        std::strcpy(work, name_part);
        const char* wanted = upcase_name(form_short_name(work, formed));
        std::vector<Candidate> found;
        std::vector<Candidate> files;
        gather(0, &found, &files);
        for (const Candidate& c : found) {
            const uint8_t* e = entry_of(0, c.slot);
            bool same = true;
            for (int i = 1; i < 11 && same; ++i)
                same = cp932::upcase_ascii(e[kDirName + i]) == static_cast<uint8_t>(wanted[i]);
            if (!same || c.first < kFirstDataCluster || c.first > scan_.drive.params().max_cluster ||
                !cluster_free(c.first)) {
                continue;
            }
            typed_first_ = static_cast<uint8_t>(wanted[0]);
            directories->push_back(c);
            return true;
        }
        say(path_in(directories_[0].path, name_text(reinterpret_cast<const uint8_t*>(wanted))) +
            ": no deleted directory of this name whose first cluster is free");
        skipped_ = 1;
        end_run(Exit::failed);
    }

    static void sort_by_first_cluster(std::vector<Candidate>* list) {
        std::stable_sort(list->begin(), list->end(),
                         [](const Candidate& a, const Candidate& b) { return a.first < b.first; });
    }

    // Free in the FAT: its entry 0, and no chain in use runs into it.
    bool cluster_free(Cluster c) const {
        return scan_.drive.fat().walk_entry(c) == 0 && !scan_.words.linked_free_cluster(c);
    }

    void skip(const std::string& shown, const std::string& why) {
        say(shown + ": skipped: " + why);
        ++skipped_;
    }

    // Plans one entry. A directory of a tree has its entries gathered into
    // below (its directories) and files.
    void plan(const Candidate& c, std::vector<Candidate>* below, std::vector<Candidate>* files) {
        const DriveParams& dp = scan_.drive.params();
        Directory& d = directories_[c.dir];
        std::array<uint8_t, kDirEntrySize> entry;
        std::memcpy(entry.data(), entry_of(c.dir, c.slot), entry.size());
        const bool is_directory = (entry[kDirAttr] & kAttrDirectory) != 0;
        const std::string shown = path_in(d.path, deleted_name_text(entry.data()));
        Cluster first = c.first;
        // A FAT32 entry whose high word was cleared: without a question, only
        // a lone free candidate can be where the file began.
        const bool cleared = !is_directory && high_word_cleared(scan_.drive.params(), entry.data());
        if (cleared) {
            const std::vector<Cluster> free = high_word_candidates(scan_.drive, entry.data(), scan_.words);
            if (free.empty()) {
                skip(shown, "its high word reads 0 and no cluster its low word names is free");
                return;
            }
            if (free.size() > 1) {
                std::string names;
                for (const Cluster f : free) names += (names.empty() ? "" : ", ") + cluster_name(f);
                skip(shown, "its high word reads 0 and " + std::to_string(free.size()) +
                                " clusters its low word names are free (" + names +
                                "); bring it back on its own to choose one");
                return;
            }
            first = free[0];
        }
        if (first == 0) {
            skip(shown, "its first cluster is 0");
            return;
        }
        if (first < kFirstDataCluster || first > dp.max_cluster) {
            skip(shown, "its first cluster (" + cluster_name(first) + ") is out of range (the highest is " +
                            cluster_name(dp.max_cluster) + ")");
            return;
        }
        if (owner_[first] != kNone) {
            conflicts_.push_back("conflict: cluster " + cluster_name(first) + " is the first cluster of " +
                                 shown + " and a cluster of " + items_[owner_[first]].path);
            if (claimed_ >= free_total())
                skip(shown, "no free cluster is left");
            else
                skip(shown,
                     "its first cluster (" + cluster_name(first) + ") goes to " + items_[owner_[first]].path);
            return;
        }
        if (!cluster_free(first)) {
            conflicts_.push_back("conflict: cluster " + cluster_name(first) + ", the first cluster of " +
                                 shown + ", is in use");
            skip(shown, "its first cluster (" + cluster_name(first) + ") is in use");
            return;
        }
        // A deleted directory whose first cluster no longer holds its "."
        // and ".." has been overwritten; the line says why.
        if (is_directory && !deleted_directory_intact(scan_.drive.params(), entry.data())) {
            ++skipped_;
            return;
        }
        if (is_directory && below != nullptr && d.depth + 1 >= kMaxDepth) {
            skip(shown, "the directories go deeper than " + std::to_string(kMaxDepth));
            return;
        }

        Item item;
        item.dir = c.dir;
        item.slot = c.slot;
        item.is_directory = is_directory;
        if (!choose_name(&d, c.slot, shown, &item.name))
            return;
        item.path = path_in(d.path, name_text(item.name.data()));
        const size_t index = items_.size();
        if (is_directory) {
            plan_directory(entry.data(), &item);
        } else {
            plan_file(entry.data(), first, &item);
            item.high_word_restored = cleared;
        }
        for (Cluster taken : item.clusters) {
            owner_[taken] = index;
            claimed_bits_.mark(taken);
        }
        claimed_ += item.clusters.size();
        d.names.insert(item.name);
        items_.push_back(item);
        if (is_directory && below != nullptr)
            open_directory(items_.back(), below, files);
    }

    // The first character: the typed one for the target of --tree, else the
    // one the long name's checksum confirms, else the fallback. A name taken
    // in the directory takes the next of "_0123456789" that is not, and a
    // line says so.
    bool choose_name(Directory* d, size_t slot, const std::string& shown, Name11* name) {
        const uint8_t* entry = d->bytes.data() + slot * kDirEntrySize;
        std::memcpy(name->data(), entry + kDirName, name->size());
        uint8_t first = fallback_first_;
        if (typed_first_ != 0) {
            first = cp932::upcase_ascii(typed_first_);
            typed_first_ = 0;
        } else {
            host::LongNameRun run;
            if (host::find_long_name(d->bytes.data(), d->bytes.size() / kDirEntrySize, slot, true, &run) ==
                host::LongNameFind::Found) {
                first = run.first_byte;
            }
        }
        if (!usable_first(first, entry))
            first = fallback_first_;
        (*name)[0] = first;
        if (d->names.count(*name) == 0)
            return true;
        const std::string taken = name_text(name->data());
        const char* start = std::strchr(kFallbackChars, static_cast<char>(first));
        const size_t count = sizeof kFallbackChars - 1;
        const size_t from = start != nullptr ? static_cast<size_t>(start - kFallbackChars) + 1 : 0;
        for (size_t k = 0; k < count; ++k) {
            (*name)[0] = static_cast<uint8_t>(kFallbackChars[(from + k) % count]);
            if ((*name)[0] == first || d->names.count(*name) != 0)
                continue;
            say(shown + ": the name " + taken + " is taken in " + d->path + "; it comes back as " +
                name_text(name->data()));
            return true;
        }
        skip(shown, "every first character of _0123456789 gives a name taken in " + d->path);
        return false;
    }

    // A byte that can begin this short name: not a blank, a character a
    // name may hold, a lead byte only before a trail byte.
    static bool usable_first(uint8_t first, const uint8_t* entry) {
        const uint8_t shown = first == kE5StandIn ? kDeletedMark : first;
        return shown != ' ' && first != 0 && classify_name_char(shown, entry[kDirName + 1], false) >= 0;
    }

    uint32_t free_total() const { return scan_.words.disk_free_bytes / scan_.drive.params().cluster_bytes(); }

    // A file's clusters: from its first cluster upward, wrapping round past
    // the highest, the free clusters no entry of the run takes, as many as
    // its old size needs (one for a size of 0), fewer when the volume has no
    // more. Clusters in use or taken by the run that the chain steps over
    // inside that span are conflicts of the plan. With --smart the walk that
    // leaves the directory's other deleted files their claims is taken where
    // it differs, unless the content check passes only the plain one.
    void plan_file(const uint8_t* entry, Cluster first, Item* item) {
        const DriveParams& dp = scan_.drive.params();
        const uint32_t cluster_bytes = dp.cluster_bytes();
        const uint32_t old_size = load_le32(entry + kDirSize);
        uint32_t need = old_size / cluster_bytes + (old_size % cluster_bytes != 0 ? 1 : 0);
        item->needed = need;
        need = std::max<uint32_t>(need, 1);
        FileWalk chosen = walk_file(first, need, nullptr);
        if (host::host_state().smart) {
            Directory& dir = directories_[item->dir];
            if (!dir.claims)
                dir.claims = DirectoryClaims::from_entries(scan_.drive, scan_.words, dir.bytes);
            FileWalk around = walk_file(first, need, &*dir.claims);
            if (around.clusters != chosen.clusters) {
                const std::string walks =
                    item->path + ": the two walks take different clusters: 1 (the next free clusters) " +
                    cluster_runs_text(chosen.clusters, scan_.drive.fat().kind()) +
                    ", 2 (around the other deleted files' clusters) " +
                    cluster_runs_text(around.clusters, scan_.drive.fat().kind());
                const int decided = walk_by_content(entry, old_size, chosen.clusters, around.clusters);
                if (decided == 0)
                    say(walks + "; " + (host::host_state().all_files ? "--all" : "--tree") + " takes walk 2");
                else
                    say(walks);
                // The content check's line says which walk it took.
                if (decided != 0)
                    say(item->path + ": " + content_line_);
                if (decided != 1)
                    chosen = std::move(around);
            }
        }
        item->clusters = std::move(chosen.clusters);
        const auto taken = static_cast<uint32_t>(item->clusters.size());
        item->size = taken == item->needed && old_size != 0 ? old_size : taken * cluster_bytes;
        if (chosen.in_use != 0) {
            conflicts_.push_back("conflict: " + item->path + " steps over " +
                                 count_of(chosen.in_use, "cluster") + " in use (the first " +
                                 cluster_name(chosen.first_in_use) + ") inside its old size");
        }
        for (size_t other : chosen.others) {
            conflicts_.push_back("conflict: " + item->path + " passes over the clusters of " +
                                 items_[other].path + ", which claim its old place");
        }
        scan_.drive.fat().walk_to(first);
    }

    // The clusters one walk of a file takes, and what it steps over.
    struct FileWalk {
        std::vector<Cluster> clusters;
        uint32_t in_use = 0;
        Cluster first_in_use = 0;
        std::vector<size_t> others;  // the run's entries whose clusters the chain steps over
    };

    // The walk from first for need clusters; with claims, the walk that
    // passes over the free clusters another deleted entry claims.
    FileWalk walk_file(Cluster first, uint32_t need, const DirectoryClaims* claims) const {
        const DriveParams& dp = scan_.drive.params();
        FileWalk walk;
        std::optional<ClaimsWalk> around;
        if (claims != nullptr)
            around.emplace(*claims, first);
        const uint32_t all_clusters = uint32_t{dp.max_cluster} + 1;
        uint32_t pending = 0;
        Cluster pending_first = 0;
        scan_.drive.fat().start_at(first);
        Cluster c = first;
        for (uint32_t examined = 0; walk.clusters.size() < need && examined < all_clusters; ++examined) {
            if (c > dp.max_cluster) {
                c = 0;
                scan_.drive.fat().start_at(0);
            }
            if (c < kFirstDataCluster) {
                ++c;
                continue;
            }
            if (owner_[c] != kNone) {
                if (std::find(walk.others.begin(), walk.others.end(), owner_[c]) == walk.others.end())
                    walk.others.push_back(owner_[c]);
            } else if (cluster_free(c)) {
                if (!around || !around->passes_over(c)) {
                    if (pending != 0 && walk.in_use == 0)
                        walk.first_in_use = pending_first;
                    walk.in_use += pending;
                    pending = 0;
                    walk.clusters.push_back(c);
                }
            } else {
                const FatValue value = scan_.drive.fat().walk_entry(c);
                // A bad cluster holds no file's data.
                if (value != fat_chain_end(scan_.drive.fat().kind()) || scan_.words.linked_free_cluster(c)) {
                    if (pending == 0)
                        pending_first = c;
                    ++pending;
                }
            }
            ++c;
        }
        return walk;
    }

    // The content check of both walks: the walk (1 or 2) that passes it
    // where the other fails, its line in content_line_; 0 when it does not
    // tell.
    int walk_by_content(const uint8_t* entry, uint32_t size, const std::vector<Cluster>& plain,
                        const std::vector<Cluster>& around) {
        const ContentVerdict checks[2] = {check_chain_content(scan_.drive.params(), entry, size, plain),
                                          check_chain_content(scan_.drive.params(), entry, size, around)};
        for (int walk = 0; walk < 2; ++walk) {
            const ContentVerdict& good = checks[walk];
            const ContentVerdict& bad = checks[1 - walk];
            if (good.result == ContentResult::passes && bad.result == ContentResult::fails) {
                content_line_ = std::string("walk ") + std::to_string(walk + 1) + " passes the " + good.kind +
                                " check and walk " + std::to_string(2 - walk) + " does not (" + bad.reason +
                                "): walk " + std::to_string(walk + 1) + " is taken";
                return walk + 1;
            }
        }
        return 0;
    }

    // A deleted directory's chain, found as a directory brought back alone
    // finds it, passing over the clusters the run's entries take.
    void plan_directory(uint8_t* entry, Item* item) {
        Collected& collected = scan_.collected;
        collected.cluster_bitmap = claimed_bits_;
        ClusterDialogues dialogues(scan_.drive, scan_.options, scan_.text_view, collected);
        collect_directory_clusters(scan_, entry, dialogues);
        for (const Cluster c : chain_clusters(collected.cluster_bitmap, collected.file_first_cluster)) {
            if (owner_[c] == kNone)
                item->clusters.push_back(c);
        }
        collected.cluster_bitmap.clear();
        item->size = 0;
    }

    // The directory an item brings back, read from its planned clusters; its
    // deleted entries are gathered for the tree.
    void open_directory(const Item& item, std::vector<Candidate>* below, std::vector<Candidate>* files) {
        const DriveParams& dp = scan_.drive.params();
        Directory d;
        d.first = item.clusters.front();
        d.path = item.path;
        d.depth = directories_[item.dir].depth + 1;
        const auto sectors = static_cast<uint16_t>(dp.cluster_mask + 1);
        std::vector<uint8_t> buffer(static_cast<size_t>(sectors) * dp.bytes_per_sector);
        for (const Cluster c : item.clusters) {
            const uint32_t at = cluster_to_sector(dp, c);
            if (absolute_disk_io(kAbsRead, dp.drive_index, buffer.data(), at, sectors) != 0)
                fail(Msg::directory_unreadable, Exit::unreadable);
            for (uint32_t s = 0; s < sectors; ++s) d.sectors.push_back(at + s);
            d.bytes.insert(d.bytes.end(), buffer.begin(), buffer.end());
        }
        // A directory whose last cluster found holds no end slot went on
        // into a cluster the search did not find: in use now, or read as
        // something else. The entries it held are not in the plan.
        bool ended = false;
        for (size_t at = d.bytes.size() - buffer.size(); at < d.bytes.size(); at += kDirEntrySize)
            ended = ended || d.bytes[at] == kEndMark;
        if (!ended) {
            conflicts_.push_back("conflict: " + item.path + " goes on past cluster " +
                                 cluster_name(item.clusters.back()) +
                                 ", but no free cluster reads as its next one (it may be in use now)");
        }
        note_live_names(&d);
        directories_.push_back(std::move(d));
        gather(directories_.size() - 1, below, files);
    }

    void print_plan() const {
        for (const Item& item : items_) {
            const std::string runs = cluster_runs(item.clusters, scan_.drive.fat().kind());
            if (item.is_directory) {
                show("directory " + item.path + ": " + count_of(item.clusters.size(), "cluster") + ": " +
                     runs);
                continue;
            }
            std::string line = "file " + item.path + ": first cluster " +
                               cluster_name(item.clusters.front()) + ", " +
                               count_of(item.clusters.size(), "cluster");
            if (item.clusters.size() < item.needed)
                line += " of the " + std::to_string(item.needed) + " its size needs";
            show(line + ": " + runs);
        }
        for (const std::string& conflict : conflicts_) show(conflict);
        console_flush();
    }

    static void console_flush() { host::console_flush(); }

    // One entry through the write sequence of a file brought back alone. Its
    // directory sector is read again, so that it holds what the run wrote
    // into it for the entries before.
    bool write(const Item& item) {
        const DriveParams& dp = scan_.drive.params();
        const Directory& d = directories_[item.dir];
        const uint32_t sector_number = d.sectors[item.slot / per_sector_];
        const auto index = static_cast<uint16_t>(item.slot % per_sector_);
        std::vector<uint8_t> sector(dp.bytes_per_sector);
        if (absolute_disk_io(kAbsRead, dp.drive_index, sector.data(), sector_number, 1) != 0)
            fail(Msg::directory_unreadable, Exit::unreadable);
        uint8_t* entry = sector.data() + static_cast<size_t>(index) * kDirEntrySize;
        if (std::memcmp(entry, entry_of(item.dir, item.slot), kDirEntrySize) != 0) {
            say(std::string(1, static_cast<char>(d.path[0])) + ": sector " + std::to_string(sector_number) +
                " (" + (d.first == 0 ? std::string("root directory") : "directory " + d.path) +
                "): changed by another program since it was read; nothing of this file was written");
            end_run(Exit::host_failure);
        }
        const bool in_place = writer_.writes_volume();
        if (in_place)
            host::keep_read_bytes(dp.drive_index, sector_number, sector.data());
        entry[kDirName] = item.name[0];
        DirEntry{entry}.set_size(item.size);
        if (item.high_word_restored && !item.clusters.empty())
            DirEntry{entry}.set_first_cluster(item.clusters.front(), true);

        Collected& collected = scan_.collected;
        collected.cluster_bitmap.clear();
        for (const Cluster c : item.clusters) collected.cluster_bitmap.mark(c);
        collected.file_first_cluster = item.clusters.front();
        scan_.drive.fat().walk_to(collected.file_first_cluster);
        scan_.words.dir_start_cluster = d.first;
        if (in_place)
            refuse_if_changed_since_read(scan_.drive, d.path.c_str(), d.first, sector_number,
                                         collected.cluster_bitmap);

        ChosenFile file;
        file.sector = &sector;
        file.index = index;
        file.dir_cluster = d.first;
        file.dir_sector = sector_number;
        file.clusters = item.clusters;
        file.size = item.size;
        file.name = item.name;
        file.time = DirEntry{entry}.time();
        file.date = DirEntry{entry}.date();
        file.is_directory = item.is_directory;
        file.manual = scan_.options.manual();
        file.viewing = scan_.options.viewing();
        file.words = &scan_.words;
        file.drive = &scan_.drive;
        // In a tree the directory's entries follow as entries of their own.
        file.entries_follow = item.is_directory && host::host_state().whole_tree;
        if (!writer_.write(file))
            return false;
        ++scan_.words.files_made;
        if (in_place)
            host::drop_read_bytes(dp.drive_index, sector_number);
        else
            keep_copied_clusters_taken(scan_.words, item.clusters);
        collected.cluster_bitmap.clear();
        return true;
    }

    // A cluster number as the drive's FAT kind shows it.
    std::string cluster_name(Cluster c) const { return cluster_text(c, scan_.drive.fat().kind()); }

    PreparedDrive& drive_;
    Scan& scan_;
    FileWriter& writer_;
    std::vector<Directory> directories_;
    std::vector<Item> items_;
    std::vector<std::string> conflicts_;
    std::vector<size_t> owner_;   // for every cluster, the item that takes it
    ClusterBitmap claimed_bits_;  // the same as a cluster bitmap
    size_t claimed_ = 0;
    uint32_t skipped_ = 0;
    size_t per_sector_ = 0;
    uint8_t fallback_first_ = '_';
    uint8_t typed_first_ = 0;
    std::string content_line_;  // the content check's verdict on the two walks
};

}  // namespace

int16_t recover_batch(char* target, const RunOptions& options, FileWriter& writer) {
    PreparedDrive drive;
    // The scan of this run; its dir_path points into the buffer of drive.
    Scan scan(options);
    // The run writes: the medium is claimed before anything is planned.
    scan.options.list_mode = ListMode::recovery;
    if (!prepare_drive(target, drive, scan, writer))
        return -1;
    if (host::host_state().all_files && drive.name_part[0] != 0) {
        say("--all takes a directory as its target, ending in \\ (A:\\DOCS\\)");
        end_run(Exit::failed);
    }
    Batch batch(drive, scan, writer);
    return batch.run();
}

}  // namespace tarvix
