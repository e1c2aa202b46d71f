// What a rebuilt chain took that the user should know of. The collection
// takes the free clusters from the file's first cluster on, and a file whose
// old clusters were partly reused, or that was fragmented around another
// file, comes back whole in size but with another file's clusters in it. The
// dialogue says nothing of it (only view and dump mode show the clusters), so
// the program says it once the file is written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/dir_entry.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "recover/collect.h"
#include "recover/deleted_search.h"
#include "recover/scan.h"

namespace tarvix {

namespace {

// The name as the entry's listing line shows it, the blanks at the end left
// off.
std::string listed_name(const uint8_t* entry) {
    char field[12];
    listed_name_field(entry, field);
    std::string name(field, sizeof field);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// The line goes to standard error as code page 932 bytes, so that a name
// reaches the console in its encoding as the listing showed it.
void say(const std::string& line) {
    err_host_text("tarvix: " + line + "\n");
}

}  // namespace

void say_chain_steps(const Scan& scan, Cluster dir_cluster, const uint8_t* own_entry) {
    const ScanDrive& drive = scan.drive;
    const ChainSteps& steps = scan.steps;
    if (scan.options.manual() || steps.taken.empty())
        return;
    // The chain runs upward from the file's first cluster and goes on from
    // the lowest cluster below it: a cluster's place in the file is its
    // place in that order. (In view and dump mode a cluster turned down and
    // taken when the walk came round is taken out of that order.)
    const uint32_t first_cluster = scan.collected.file_first_cluster;
    const uint32_t all = uint32_t{drive.params().max_cluster} + 1;
    const auto place = [&](uint32_t c) {
        return c >= first_cluster ? c - first_cluster : c + all - first_cluster;
    };
    std::vector<Cluster> chain = steps.taken;
    const auto by_place = [&](Cluster a, Cluster b) { return place(a) < place(b); };
    // The walk takes the clusters in this order already, but in view and
    // dump mode.
    if (!std::is_sorted(chain.begin(), chain.end(), by_place))
        std::sort(chain.begin(), chain.end(), by_place);
    const uint32_t cluster_bytes = drive.params().cluster_bytes();

    if (steps.stepped != 0) {
        size_t after = 0;
        while (after < chain.size() && place(chain[after]) < place(steps.first_stepped)) ++after;
        const std::string first = cluster_text(steps.first_stepped, drive.fat().kind());
        say("the chain stepped over " +
            (steps.stepped == 1
                 ? "1 cluster in use (" + first + ")"
                 : std::to_string(steps.stepped) + " clusters in use (the first " + first + ")") +
            " inside its old size; from byte " + std::to_string(after * cluster_bytes) +
            " on, the file's content may belong to another file");
    }

    std::vector<uint8_t> entries;
    if (!dos_directory_entries(drive.params().drive_index, dir_cluster, &entries))
        return;
    // The clusters taken, in the chain's order, against the first clusters
    // of the directory's deleted entries. The entry just written is no
    // longer deleted.
    // Each entry's first cluster is looked up in the chain by its place, a
    // binary search: a large directory against a long chain must not cost
    // their product, nor a table over every cluster of the volume.
    const auto index_in_chain = [&](uint32_t c) -> std::optional<uint32_t> {
        const auto it = std::lower_bound(chain.begin(), chain.end(), c,
                                         [&](Cluster a, uint32_t b) { return place(a) < place(b); });
        if (it == chain.end() || *it != c)
            return std::nullopt;
        return static_cast<uint32_t>(it - chain.begin());
    };
    size_t found = 0;
    std::string first_name;
    Cluster first_taken = 0;
    uint32_t first_offset = 0;
    for (size_t at = 0; at + kDirEntrySize <= entries.size(); at += kDirEntrySize) {
        uint8_t* raw = entries.data() + at;
        const DirEntry e{raw};
        const bool fat32 = drive.params().fat32;
        if (e.first_byte() != kDeletedMark || e.attr() == kAttrLongName ||
            (e.attr() & (kAttrVolume | kAttrDirectory)) == kAttrVolume || e.first_cluster(fat32) < 2 ||
            e.first_cluster(fat32) >= all)
            continue;
        const std::optional<uint32_t> taken = index_in_chain(e.first_cluster(fat32));
        if (!taken)
            continue;
        // The file's own entry: all but its first byte and its size as the
        // run read them.
        if (own_entry != nullptr && std::equal(raw + 1, raw + kDirSize, own_entry + 1)) {
            own_entry = nullptr;
            continue;
        }
        const uint32_t i = *taken;
        const uint32_t offset = i * cluster_bytes;
        if (found == 0 || offset < first_offset) {
            first_name = listed_name(raw);
            first_taken = chain[i];
            first_offset = offset;
        }
        ++found;
    }
    if (found == 0)
        return;
    std::string line = "the chain took cluster " + cluster_text(first_taken, drive.fat().kind()) +
                       ", the first cluster of the deleted entry \"" + first_name + "\"";
    if (found > 1)
        line += ", and the first clusters of " + std::to_string(found - 1) + " more deleted entries";
    line += "; from byte " + std::to_string(first_offset) + " on, the file's content may belong to that file";
    say(line);
}

}  // namespace tarvix
