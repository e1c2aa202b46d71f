// A deleted directory's chain, found again on the disk.
//
// A directory grows only when it is full: DOS and mtools then give it the next
// free cluster of that moment, which usually lies after the data of the files
// written into it so far. Deleting the directory frees the whole chain. So the
// chain is searched for as it was made: from the last cluster taken, upward in
// the order of the cluster collection (wrapping round past the highest
// cluster), passing over clusters in use and the clusters that the entries
// read so far still claim (each entry's first cluster and the free clusters
// its size needs after it, as a rebuilt file would take them); the first
// other free cluster that reads as the continuation of a directory is taken.
// The chain ends at a cluster that holds an end slot, or when the search has
// gone a bounded way without finding one.
#include "recover/dir_chain.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/run_codes.h"
#include "console/print.h"
#include "dos/disk.h"
#include "fat/chain.h"
#include "fat/fat_window.h"
#include "host/console.h"
#include "recover/collect.h"
#include "recover/scan.h"

namespace tarvix {

namespace {

constexpr Cluster kFirstDataCluster = 2;

// Free clusters the search for the next cluster may pass beyond those that
// the entries read so far claim.
constexpr uint32_t kSearchSlack = 64;

// What one 32-byte slot of a directory cluster holds.
enum class Slot { End, Deleted, LongName, Entry, Dots, Other };

bool name_is(const uint8_t* slot, const char* name11) {
    return std::equal(slot, slot + 11, reinterpret_cast<const uint8_t*>(name11));
}

bool is_dot(const uint8_t* slot) {
    return name_is(slot, ".          ");
}
bool is_dot_dot(const uint8_t* slot) {
    return name_is(slot, "..         ");
}

// One field of a short name (8 bytes of name or 3 of extension): characters
// a short name may hold, a double-byte character whole inside the field. The
// first byte of the name may not be a blank; 0x05 there stands for 0xE5, a
// lead byte.
bool legal_name_field(const uint8_t* field, int length, bool is_name) {
    int i = 0;
    while (i < length) {
        uint8_t b = field[i];
        if (is_name && i == 0) {
            if (b == ' ')
                return false;
            if (b == kE5StandIn)
                b = kDeletedMark;
        }
        if (cp932::is_lead(b)) {
            if (i + 1 >= length || !cp932::is_trail(field[i + 1]))
                return false;
            i += 2;
            continue;
        }
        if (!cp932::is_single_name_char(b))
            return false;
        ++i;
    }
    return true;
}

Slot classify_slot(const DriveParams& dp, const uint8_t* slot) {
    const uint8_t first = slot[kDirName];
    if (first == kEndMark)
        return Slot::End;
    if (first == kDeletedMark)
        return Slot::Deleted;
    const uint8_t attr = slot[kDirAttr];
    if (attr == kAttrLongName) {
        // A long-name fragment: a sequence number from 1 to 20 (0x40 marks
        // the last of a name) and no cluster in the low word (the high
        // word's bytes hold characters of the name).
        const unsigned sequence = first & ~0x40u;
        return sequence >= 1 && sequence <= 20 && load_le16(slot + kDirFirstCluster) == 0 ? Slot::LongName
                                                                                          : Slot::Other;
    }
    const Cluster cluster = entry_first_cluster(slot, dp.fat32);
    if (is_dot(slot) || is_dot_dot(slot))
        return Slot::Dots;
    if ((attr & 0xC0) != 0)
        return Slot::Other;  // bits no entry carries
    if (!legal_name_field(slot + kDirName, 8, true) || !legal_name_field(slot + kDirExt, 3, false))
        return Slot::Other;
    const uint32_t size = load_le32(slot + kDirSize);
    if (cluster == 0 ? size != 0 : cluster < kFirstDataCluster || cluster > dp.max_cluster)
        return Slot::Other;
    return Slot::Entry;
}

// The free clusters of the volume, read from the FAT once (nothing changes it
// while the directory is collected), and the clusters of the directory as
// read so far: the entries' claims, kept as runs of free-cluster ranks. The
// rank of a cluster is the number of free clusters below it, so the free
// clusters a rebuilt file would take (its first and the next ones upward,
// wrapping round) are one run of ranks. An entry's claim then costs no FAT
// look-up, however many entries a damaged cluster holds.
class Claims {
  public:
    // The free clusters as the drive's FAT and the run's words (the clusters
    // a chain in use runs into) tell them.
    Claims(const ScanDrive& drive, const RunWords& words) : dp_(&drive.params()) {
        const DriveParams& dp = drive.params();
        try {
            rank_.assign(static_cast<size_t>(dp.max_cluster) + 2, 0);
        } catch (const std::bad_alloc&) {
            fail(Msg::no_memory_for_bitmap, Exit::failed);
        }
        uint32_t free = 0;
        for (uint32_t c = kFirstDataCluster; c <= dp.max_cluster; ++c) {
            rank_[c] = free;
            // A cluster the FAT marks free but a chain in use runs into
            // belongs to that chain: it is not free for the directory.
            if (drive.fat().walk_entry(c) == 0 && !words.linked_free_cluster(c))
                ++free;
        }
        rank_[static_cast<size_t>(dp.max_cluster) + 1] = free;
        free_total_ = free;
    }

    // Whether a cluster from 2 to the highest is free in the FAT.
    bool is_free(Cluster cluster) const { return rank_[cluster + 1u] != rank_[cluster]; }

    // The claim of an entry whose first cluster is first and whose size is
    // size bytes: the first cluster, then the free clusters after it that
    // the rest of the size needs.
    void add(Cluster first, uint32_t size) {
        if (free_total_ == 0 || first < kFirstDataCluster || first > dp_->max_cluster)
            return;
        const bool first_is_free = is_free(first);
        const uint32_t cluster_bytes = dp_->cluster_bytes();
        uint32_t count = size / cluster_bytes + (size % cluster_bytes != 0 ? 1 : 0);
        count = std::max<uint32_t>(count, 1);
        if (!first_is_free)
            --count;  // the first cluster is in use: only the ones after it
        count = std::min(count, free_total_);
        const uint32_t start = rank_[first];
        if (start + count <= free_total_) {
            add_ranks(start, start + count);
        } else {
            add_ranks(start, free_total_);
            add_ranks(0, start + count - free_total_);
        }
    }

    // Whether a free cluster is claimed.
    bool claims(Cluster cluster) const {
        const uint32_t r = rank_[cluster];
        auto it = runs_.upper_bound(r);
        if (it == runs_.begin())
            return false;
        --it;
        return r < it->second;
    }

    uint32_t claimed() const { return claimed_; }

  private:
    // Adds the ranks [from, to), merging with the runs it touches.
    void add_ranks(uint32_t from, uint32_t to) {
        if (from >= to)
            return;
        auto it = runs_.upper_bound(from);
        if (it != runs_.begin() && std::prev(it)->second >= from)
            --it;
        while (it != runs_.end() && it->first <= to) {
            from = std::min(from, it->first);
            to = std::max(to, it->second);
            claimed_ -= it->second - it->first;
            it = runs_.erase(it);
        }
        runs_.emplace(from, to);
        claimed_ += to - from;
    }

    const DriveParams* dp_;
    std::vector<uint32_t> rank_;
    uint32_t free_total_ = 0;
    std::map<uint32_t, uint32_t> runs_;  // first rank -> rank past the run
    uint32_t claimed_ = 0;
};

// Reads the whole of cluster into buffer; false when it cannot be read.
bool read_whole_cluster(const DriveParams& dp, Cluster cluster, std::vector<uint8_t>* buffer) {
    const auto sectors = static_cast<uint16_t>(dp.cluster_mask + 1);
    buffer->assign(static_cast<size_t>(sectors) * dp.bytes_per_sector, 0);
    return absolute_disk_io(kAbsRead, dp.drive_index, buffer->data(), cluster_to_sector(dp, cluster),
                            sectors) == 0;
}

// Every sector of the cluster into buffer. Whether the directory goes on
// cannot be known past a cluster that cannot be read, so that ends the run as
// any directory sector that cannot be read does, with nothing written.
void read_cluster(const DriveParams& dp, Cluster cluster, std::vector<uint8_t>* buffer) {
    if (!read_whole_cluster(dp, cluster, buffer))
        fail(Msg::directory_unreadable, Exit::unreadable);
}

// A cluster that reads as the continuation of a directory: its first slot is
// no end slot, and every slot is an end slot, a deleted entry, a long-name
// fragment or a plausible short entry, none of them "." or "..".
bool reads_as_continuation(const DriveParams& dp, const std::vector<uint8_t>& cluster) {
    if (cluster.empty() || cluster[0] == kEndMark)
        return false;
    for (size_t at = 0; at + kDirEntrySize <= cluster.size(); at += kDirEntrySize) {
        const Slot kind = classify_slot(dp, cluster.data() + at);
        if (kind == Slot::Dots || kind == Slot::Other)
            return false;
    }
    return true;
}

// The entries of a directory cluster taken: their claims are added. True
// when the cluster holds an end slot, where the directory ends.
bool read_entries(const DriveParams& dp, const std::vector<uint8_t>& cluster, Claims* claims) {
    for (size_t at = 0; at + kDirEntrySize <= cluster.size(); at += kDirEntrySize) {
        const uint8_t* slot = cluster.data() + at;
        if (slot[kDirName] == kEndMark)
            return true;
        if (slot[kDirAttr] == kAttrLongName || is_dot(slot) || is_dot_dot(slot))
            continue;
        if ((slot[kDirAttr] & kAttrVolume) != 0 && (slot[kDirAttr] & kAttrDirectory) == 0)
            continue;  // a label owns no cluster
        const Cluster first = entry_first_cluster(slot, dp.fat32);
        if (first < kFirstDataCluster || first > dp.max_cluster)
            continue;
        claims->add(first, load_le32(slot + kDirSize));
    }
    return false;
}

void take(const DriveParams& dp, Collected& collected, Cluster cluster) {
    collected.cluster_bitmap.mark(cluster);
    collected.bytes_collected += dp.cluster_bytes();
}

// The name of the entry as its listing line shows it: "?" for the lost first
// character, the extension after a dot, control bytes as "?".
std::string listed_name(const uint8_t* entry) {
    std::string name = "?";
    int end = 8;
    while (end > 1 && entry[kDirName + end - 1] == ' ') --end;
    for (int i = 1; i < end; ++i) name += printable_byte(static_cast<char>(entry[kDirName + i]));
    int ext = 3;
    while (ext > 0 && entry[kDirExt + ext - 1] == ' ') --ext;
    if (ext > 0) {
        name += '.';
        for (int i = 0; i < ext; ++i) name += printable_byte(static_cast<char>(entry[kDirExt + i]));
    }
    return name;
}

void say_not_offered(const DriveParams& dp, const uint8_t* entry, const std::string& why) {
    // The name is code page 932 bytes, so the line goes out as the
    // program's own text does, converted for a UTF-8 console.
    const std::string line = "tarvix: " + listed_name(entry) +
                             ": the deleted directory is not offered: its first cluster (cluster " +
                             std::to_string(entry_first_cluster(entry, dp.fat32)) + ") " + why + "\n";
    err_host_text(line);
}

// Whether the cluster first still begins with the "." entry of a directory
// that starts there and its ".." entry; nothing when it cannot be read.
std::optional<bool> begins_with_dots(const DriveParams& dp, Cluster first) {
    // "." and ".." are the first two slots, inside the first sector.
    std::vector<uint8_t> sector(dp.bytes_per_sector, 0);
    if (sector.size() < 2 * size_t{kDirEntrySize})
        return true;
    if (absolute_disk_io(kAbsRead, dp.drive_index, sector.data(), cluster_to_sector(dp, first), 1) != 0)
        return std::nullopt;
    const uint8_t* dot = sector.data();
    const uint8_t* dot_dot = dot + kDirEntrySize;
    return is_dot(dot) && (dot[kDirAttr] & kAttrDirectory) != 0 &&
           entry_first_cluster(dot, dp.fat32) == first && is_dot_dot(dot_dot) &&
           (dot_dot[kDirAttr] & kAttrDirectory) != 0;
}

// The search for the clusters after a deleted directory's first one, the
// same whether the directory is brought back or only listed: read reads a
// cluster (false when it cannot be read, and the chain is not known past
// it), decide says what becomes of each cluster that reads as the
// continuation, taken tells the clusters the run holds already and take
// takes one. The first cluster itself is taken by the caller.
template <class Read, class Decide, class Taken, class Take>
void search_chain(const DriveParams& dp, Cluster first, Claims& claims, Read read, Decide decide, Taken taken,
                  Take take) {
    std::vector<uint8_t> buffer;
    if (!read(first, &buffer))
        return;
    bool ended = read_entries(dp, buffer, &claims);
    Cluster c = first;
    while (!ended) {
        // One search, from the last cluster taken, over at most the claimed
        // clusters and the slack among the free ones; the whole walk never
        // goes round past the directory's first cluster.
        const uint32_t reach = claims.claimed() + kSearchSlack;
        uint32_t free_passed = 0;
        bool found = false;
        while (!found) {
            c = c >= dp.max_cluster ? kFirstDataCluster : c + 1;
            if (c == first || free_passed >= reach)
                break;
            if (!claims.is_free(c) || taken(c))
                continue;
            ++free_passed;
            if (claims.claims(c))
                continue;
            if (!read(c, &buffer))
                return;
            if (!reads_as_continuation(dp, buffer))
                continue;
            const ClusterAnswer r = decide(c);
            if (r == ClusterAnswer::skip)
                continue;
            if (r == ClusterAnswer::end_without)
                break;
            take(c);
            found = true;
            ended = r == ClusterAnswer::take_and_end;
        }
        if (!found)
            break;
        if (!ended)
            ended = read_entries(dp, buffer, &claims);
    }
}

// The chain from first found without dialogues, every cluster that reads as
// the continuation taken unless taken says the run holds it already; a
// cluster that cannot be read ends the chain before it. The caller has
// checked that first begins the directory.
template <class Taken>
std::vector<Cluster> chain_without_dialogues(const DriveParams& dp, Cluster first, Claims& claims,
                                             Taken taken) {
    std::vector<Cluster> chain{first};
    const auto read = [&](Cluster cluster, std::vector<uint8_t>* buffer) {
        return read_whole_cluster(dp, cluster, buffer);
    };
    search_chain(
        dp, first, claims, read, [](Cluster) { return ClusterAnswer::take; }, taken,
        [&](Cluster cluster) { chain.push_back(cluster); });
    return chain;
}

}  // namespace

bool deleted_directory_intact(const DriveParams& dp, const uint8_t* entry) {
    const Cluster first = entry_first_cluster(entry, dp.fat32);
    if (first < kFirstDataCluster || first > dp.max_cluster)
        return true;  // the collection refuses it with its own message
    const std::optional<bool> intact = begins_with_dots(dp, first);
    if (!intact)
        fail(Msg::directory_unreadable, Exit::unreadable);
    if (!*intact)
        say_not_offered(
            dp, entry,
            "no longer begins with its \".\" and \"..\" entries, so it has been overwritten since");
    return *intact;
}

int16_t collect_directory_clusters(Scan& scan, uint8_t* entry, ClusterDialogues& dialogues) {
    Collected& collected = scan.collected;
    DirEntry e{entry};
    const DriveParams& dp = scan.drive.params();
    const bool viewing = scan.options.viewing();
    const uint16_t cluster_bytes = dp.cluster_bytes();
    const Cluster first = e.first_cluster(dp.fat32);
    e.set_size(0);
    collected.bytes_collected = 0;

    // The question about a cluster asks for the file's missing bytes; a
    // directory has no size, so it is always missing more than this cluster
    // (ESC then asks whether this cluster is to be used too).
    const auto confirm = [&](Cluster cluster) {
        const ClusterAnswer r = dialogues.confirm_cluster(
            cluster, collected.bytes_collected + 2u * cluster_bytes, collected.bytes_collected);
        if (r == ClusterAnswer::break_off)
            end_run(Exit::failed);  // broken off: nothing has been written
        return r;
    };

    // The first cluster is the directory's own: in view and dump mode it is
    // shown and acknowledged as a file's first cluster is.
    if (viewing)
        confirm(first);
    take(dp, collected, first);

    Claims claims(scan.drive, scan.words);
    search_chain(
        dp, first, claims,
        [&](Cluster cluster, std::vector<uint8_t>* buffer) {
            read_cluster(dp, cluster, buffer);
            return true;
        },
        [&](Cluster cluster) { return viewing ? confirm(cluster) : ClusterAnswer::take; },
        [&](Cluster cluster) { return collected.cluster_bitmap.is_marked(cluster); },
        [&](Cluster cluster) { take(dp, collected, cluster); });

    collected.file_first_cluster = first;
    collected.cluster_bitmap.mark(first);
    // As after a file's walk: the window goes back to the first cluster,
    // where the chain writer begins.
    scan.drive.fat().walk_to(first);
    return 0;
}

struct DeletedDirectoryChains::Parts {
    std::optional<Claims> free_ranks;  // the FAT's free clusters, read once for every chain
    std::map<Cluster, std::vector<Cluster>> found;
};

DeletedDirectoryChains::DeletedDirectoryChains() : parts_(std::make_unique<Parts>()) {}
DeletedDirectoryChains::~DeletedDirectoryChains() = default;

const std::vector<Cluster>& DeletedDirectoryChains::chain(const ScanDrive& drive, Cluster first,
                                                          const RunWords& words) {
    if (const auto it = parts_->found.find(first); it != parts_->found.end())
        return it->second;
    std::vector<Cluster>& chain = parts_->found[first];
    const DriveParams& dp = drive.params();
    if (first < kFirstDataCluster || first > dp.max_cluster)
        return chain;
    if (!parts_->free_ranks)
        parts_->free_ranks.emplace(drive, words);
    if (!parts_->free_ranks->is_free(first) || begins_with_dots(dp, first) != std::optional<bool>(true))
        return chain;
    // Each chain starts from the free clusters alone: the claims of one
    // directory's entries say nothing about another's.
    Claims claims = *parts_->free_ranks;
    chain = chain_without_dialogues(dp, first, claims, [](Cluster) { return false; });
    return chain;
}

std::vector<Cluster> deleted_directory_chain(const ScanDrive& drive, const RunWords& words, Cluster first,
                                             const std::vector<bool>& taken) {
    const DriveParams& dp = drive.params();
    if (first < kFirstDataCluster || first > dp.max_cluster ||
        begins_with_dots(dp, first) != std::optional<bool>(true))
        return {};
    Claims claims(drive, words);
    return chain_without_dialogues(dp, first, claims,
                                   [&](Cluster cluster) { return cluster < taken.size() && taken[cluster]; });
}

}  // namespace tarvix
