/*
 * Walks down the deleted directories found in a list of claims, using a stack in place of
 * recursion, and appends what it finds to that same list. A directory taken from the stack first
 * claims the later clusters of its chain, then its entries are read, and those that are
 * directories go on the stack in turn. The set of first clusters already taken keeps a loop from
 * running on.
 */
#include "recover/nested_claims.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/dir_entry.h"
#include "base/drive_params.h"
#include "dos/disk.h"
#include "recover/dir_chain.h"
#include "volume/reader.h"

namespace tarvix {

namespace {

// A deleted directory still to be read.
struct Reached {
    Cluster first = 0;
    std::array<uint8_t, 11> name11{};
    std::shared_ptr<const std::string> within;  // the path down to it, "?OCS\"
    unsigned depth = 0;                         // 1 for one of the directory's own entries
};

// Matched over all 11 space-padded bytes; following these entries would lead back to the directory
// itself or its parent.
bool is_dots(const uint8_t* slot) {
    return std::memcmp(slot, ".          ", 11) == 0 || std::memcmp(slot, "..         ", 11) == 0;
}

}  // namespace

void add_claims_below(const ScanDrive& drive, const RunWords& words, Cluster own,
                      DeletedDirectoryChains& chains, std::vector<DeletedClaim>* claims) {
    const DriveParams& dp = drive.params();
    std::vector<Reached> pending;
    // Copied out first, because claims grows below and a push_back may move its elements.
    for (const DeletedClaim& c : *claims) {
        if (c.directory)
            pending.push_back(Reached{c.first, c.name11, c.within, 1});
    }
    std::unordered_set<Cluster> seen;
    if (own != 0)
        seen.insert(own);
    const auto sectors = static_cast<uint16_t>(dp.cluster_mask + 1);
    std::vector<uint8_t> cluster(dp.cluster_bytes());
    while (!pending.empty()) {
        const Reached dir = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(dir.first).second)
            continue;
        // Empty when its first cluster no longer holds the directory: then
        // it claims that cluster alone, as it did.
        const std::vector<Cluster>& chain = chains.chain(drive, dir.first, words);
        DeletedClaim grown;
        grown.name11 = dir.name11;
        grown.within = dir.within;
        grown.grown_from = dir.first;
        // Starts at 1 because the directory's own claim already covers its first cluster: a chain
        // 5, 9, 12 adds 9 and 12.
        for (size_t i = 1; i < chain.size(); ++i) {
            grown.first = chain[i];
            claims->push_back(grown);
        }
        DeletedClaim named;
        named.name11 = dir.name11;
        named.within = dir.within;
        const auto within = std::make_shared<const std::string>(named.name() + '\\');
        bool ended = false;
        for (size_t i = 0; i < chain.size() && !ended; ++i) {
            if (absolute_disk_io(kAbsRead, dp.drive_index, cluster.data(),
                                 host::cluster_first_sector(dp, chain[i]), sectors) != 0)
                break;
            for (size_t at = 0; at + kDirEntrySize <= cluster.size(); at += kDirEntrySize) {
                const uint8_t* slot = cluster.data() + at;
                if (slot[kDirName] == kEndMark) {
                    ended = true;
                    break;
                }
                if (is_dots(slot))
                    continue;
                // The index runs on across the chain: with 2048-byte clusters, offset 64 in the
                // second gives (2048 + 64) / 32 = 66.
                std::optional<DeletedClaim> claim = entry_claim(
                    drive, words, slot, static_cast<uint32_t>((i * cluster.size() + at) / kDirEntrySize));
                if (!claim)
                    continue;
                claim->within = within;
                // A directory at depth 64 is still read, but directories inside it add only their
                // own claim.
                if (claim->directory && dir.depth < kClaimsDepth)
                    pending.push_back(Reached{claim->first, claim->name11, within, dir.depth + 1});
                claims->push_back(std::move(*claim));
            }
        }
    }
}

}  // namespace tarvix
