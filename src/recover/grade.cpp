/*
 * Gives the deleted entries of one directory a letter, a later letter being worse, and the reasons
 * for it. A first pass over the raw entries settles those whose first cluster is unknown, out of
 * range or in use. The others are sorted by first cluster and judged by what that cluster holds,
 * then, for files, by the clusters a walk from it takes, the other deleted files this walk
 * crosses, and the content. Grades stay in directory order, each beside a copy of its entry's 32
 * bytes, the key a lookup compares.
 */
#include "recover/grade.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "base/dir_entry.h"
#include "console/print.h"
#include "dos/disk.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "recover/claims.h"
#include "recover/content_check.h"
#include "recover/high_word.h"
#include "recover/run_words.h"

namespace tarvix {

namespace {

// The letter only moves towards the end of the alphabet, while every reason is kept in the order
// found: a B followed by a D leaves D with both texts, joined by "; ". A milder finding made later
// therefore cannot hide a worse one.
void worsen(FileGrade& grade, char letter, const std::string& reason) {
    grade.letter = std::max(grade.letter, letter);
    if (!grade.reasons.empty())
        grade.reasons += "; ";
    grade.reasons += reason;
}

// The two entries take 64 bytes, and their names are compared as the 11 blank-padded bytes on the
// disk. The directory attribute is tested on the first of them alone.
bool is_dot_entries(const uint8_t* cluster, size_t bytes) {
    return bytes >= 64 && std::memcmp(cluster, ".          ", 11) == 0 &&
           std::memcmp(cluster + 32, "..         ", 11) == 0 && (cluster[kDirAttr] & kAttrDirectory) != 0;
}

// The clusters in use that the walk passed over between its clusters, as
// runs: "005-006".
std::vector<Cluster> passed_over(const std::vector<Cluster>& walk) {
    std::vector<Cluster> passed;
    // Walk 4, 7, 2 gives 5 and 6: the step from 4 to 7 leaves a gap, the step down from 7 to 2
    // adds nothing. Stopping at 64 clusters bounds both the work and the reason text, so a wide
    // gap is listed only in part.
    for (size_t i = 1; i < walk.size() && passed.size() < 64; ++i) {
        if (walk[i] < walk[i - 1])
            continue;  // wrapped round past the highest cluster
        for (Cluster c = walk[i - 1] + 1; c < walk[i] && passed.size() < 64; ++c) passed.push_back(c);
    }
    return passed;
}

}  // namespace

ListingGrades ListingGrades::build(const ScanDrive& drive, const RunWords& words, Cluster dir_cluster) {
    std::vector<uint8_t> entries;
    // When the entries cannot be had, the result is empty and find returns null for whatever it is
    // asked.
    if (!dos_directory_entries(drive.params().drive_index, dir_cluster, &entries))
        return ListingGrades{};
    return from_entries(drive, words, entries);
}

ListingGrades ListingGrades::from_entries(const ScanDrive& drive, const RunWords& words,
                                          const std::vector<uint8_t>& entries,
                                          DeletedDirectoryChains* chains) {
    ListingGrades result;
    // The claims come from the whole directory before any entry is graded, because a walk may
    // cross a file whose entry stands further on.
    const DirectoryClaims claims = DirectoryClaims::from_entries(drive, words, entries, chains);
    const DriveParams& dp = drive.params();
    const uint32_t cluster_bytes = dp.cluster_bytes();

    struct Pending {
        Cluster first;
        size_t index;  // into graded_
    };
    std::vector<Pending> pending;
    for (size_t at = 0; at + kDirEntrySize <= entries.size(); at += kDirEntrySize) {
        const uint8_t* raw = entries.data() + at;
        if (raw[0] == kEndMark)
            break;
        // Entries in use and deleted long-name pieces get no grade, so find has none to return for
        // them.
        if (raw[0] != kDeletedMark || raw[kDirAttr] == kAttrLongName)
            continue;
        Graded g;
        std::memcpy(g.entry.data(), raw, kDirEntrySize);
        Cluster first = DirEntry{const_cast<uint8_t*>(raw)}.first_cluster(dp.fat32);
        std::vector<Cluster> candidates;
        // An entry whose high word was cleared began at one of the free
        // clusters its low word names: one is graded as its first cluster,
        // several leave the first cluster unknown, even when the cluster the
        // entry names is one of them (a recovery asks which).
        if (high_word_cleared(dp, raw)) {
            // With no candidate at all, first stays as the entry names it and goes through the
            // same tests below as an undamaged one.
            candidates = high_word_candidates(drive, raw, words);
            if (candidates.size() == 1)
                first = candidates[0];
        }
        if (candidates.size() > 1)
            worsen(g.grade, 'E',
                   "its high word was cleared and " + std::to_string(candidates.size()) +
                       " free clusters may be its first (" +
                       cluster_runs_text(candidates, drive.fat().kind()) + ")");
        else if (first == 0)
            worsen(g.grade, 'E', "no first cluster");
        else if (first < 2 || first > dp.max_cluster) {
            // A damaged entry: it names no cluster of the volume, so none in
            // use. Appended piece by piece: GCC 12 warns of a false overlap
            // (bug 105329) in a "literal" + string temporary.
            std::string why = "its first cluster (";
            why += cluster_runs_text({first}, drive.fat().kind());
            why += ") is out of range (the highest is ";
            why += cluster_runs_text({dp.max_cluster}, drive.fat().kind());
            why += ')';
            worsen(g.grade, 'E', why);
        } else if (!cluster_is_free(drive, words, first))
            worsen(g.grade, 'E', "its first cluster is in use");
        else
            pending.push_back(Pending{first, result.graded_.size()});
        result.graded_.push_back(std::move(g));
    }

    // One read of each first cluster, ascending: the reads move forward
    // through the data area.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.first < b.first; });
    std::vector<uint8_t> cluster(cluster_bytes);
    // Pending clusters are 2 or higher, so 0 matches none and the first one is always loaded.
    // After the sort, entries sharing a first cluster are neighbours and reuse what was found for
    // it.
    Cluster held = 0;
    bool held_zero = false;
    bool held_ok = false;
    for (const Pending& p : pending) {
        Graded& g = result.graded_[p.index];
        uint8_t* raw = g.entry.data();
        const DirEntry e{raw};
        const bool directory = (e.attr() & kAttrDirectory) != 0;
        if (p.first != held) {
            held = p.first;
            held_zero = cluster_known_zero(dp, p.first);
            held_ok = true;
            if (!held_zero) {
                held_ok =
                    absolute_disk_io(kAbsRead, dp.drive_index, cluster.data(), cluster_to_sector(dp, p.first),
                                     static_cast<uint16_t>(dp.cluster_mask + 1)) == 0;
                held_zero =
                    held_ok && std::all_of(cluster.begin(), cluster.end(), [](uint8_t b) { return b == 0; });
            }
        }
        // This test comes before any look at the buffer: for a cluster known to be zero nothing
        // was read, and the buffer still holds an earlier one. A failed read leaves held_zero
        // false and falls to the next test.
        if (held_zero) {
            worsen(g.grade, 'E', "its first cluster holds only zeros");
            continue;
        }
        if (!held_ok) {
            worsen(g.grade, 'E', "its first cluster cannot be read");
            continue;
        }
        const bool dots = is_dot_entries(cluster.data(), cluster.size());
        if (directory) {
            if (!dots)
                worsen(g.grade, 'E', "its first cluster no longer begins with its \".\" and \"..\" entries");
            // A directory is judged by its dot entries alone; its size field and the walk play no
            // part.
            continue;
        }
        if (dots) {
            worsen(g.grade, 'E', "its first cluster reads as a directory");
            continue;
        }
        const uint32_t needed = cluster_bytes == 0 ? 0 : (e.size() + cluster_bytes - 1) / cluster_bytes;
        const std::vector<Cluster> walk = plan_walk(drive, words, p.first, needed, nullptr);
        if (walk.size() < needed)
            worsen(g.grade, 'B', "fewer free clusters than its size needs");
        const std::vector<Cluster> passed = passed_over(walk);
        if (!passed.empty())
            worsen(g.grade, 'B',
                   "assumed to go on past clusters in use (" + cluster_runs_text(passed, drive.fat().kind()) +
                       ")");
        const DeletedClaim* crossed = nullptr;
        size_t crossings = 0;
        // A deleted directory's clusters are one claimant however many of
        // them the walk takes.
        std::unordered_set<Cluster> claimants;
        // The first claim met along the walk is the one named; the rest are only counted. If the
        // walk takes 21 and 22, both grown from a directory at 20, and then 30, where another file
        // begins, that makes two claimants: the directory's name "and 1 more deleted files".
        for (const Cluster c : walk) {
            if (const DeletedClaim* other = claims.strong_claim(c, p.first)) {
                crossed = crossed == nullptr ? other : crossed;
                const Cluster claimant = other->grown_from != 0 ? other->grown_from : other->first;
                if (claimants.insert(claimant).second)
                    ++crossings;
            }
        }
        if (crossed != nullptr)
            worsen(
                g.grade, 'C',
                "crosses " + crossed->name() +
                    (crossings > 1 ? " and " + std::to_string(crossings - 1) + " more deleted files" : ""));
        // The content check reads the rest of the walk only for a format it
        // knows by the first cluster.
        const std::string_view head(reinterpret_cast<const char*>(cluster.data()),
                                    std::min<size_t>(cluster.size(), e.size()));
        const std::string_view ext(reinterpret_cast<const char*>(raw + kDirExt), 3);
        // The head ends at the file's size, so for a 100-byte file only 100 bytes are looked at
        // and not what follows them in the cluster.
        if (e.size() <= kLargestChecked && content_format_known(head, ext, cluster_bytes)) {
            const ContentVerdict v = check_chain_content(dp, raw, e.size(), walk);
            // Only a failed check changes the grade; any other result leaves the letter and
            // reasons as they were.
            if (v.result == ContentResult::fails)
                worsen(g.grade, 'D', v.kind + ": " + v.reason);
        }
    }
    return result;
}

const FileGrade* ListingGrades::find(const uint8_t* entry) {
    std::array<uint8_t, 32> key;
    std::memcpy(key.data(), entry, key.size());
    // A caller asking in directory order is answered here without a search. Moving next_ on also
    // gives two identical entries their own grades in turn.
    if (next_ < graded_.size() && graded_[next_].entry == key)
        return &graded_[next_++].grade;
    if (sorted_.empty() && !graded_.empty()) {
        // The index is built once, at the first lookup that misses the quick path. It sorts
        // positions and leaves graded_ in place, so next_ and pointers already returned stay good.
        sorted_.resize(graded_.size());
        for (uint32_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [&](uint32_t a, uint32_t b) { return graded_[a].entry < graded_[b].entry; });
    }
    const auto it =
        std::lower_bound(sorted_.begin(), sorted_.end(), key,
                         [&](uint32_t i, const std::array<uint8_t, 32>& k) { return graded_[i].entry < k; });
    if (it == sorted_.end() || graded_[*it].entry != key)
        return nullptr;
    // The quick path resumes after the entry found. The stable sort makes this the earliest of
    // identical entries.
    next_ = *it + 1;
    return &graded_[*it].grade;
}

}  // namespace tarvix
