#include "fat/chain.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "fat/fat_window.h"

namespace tarvix {

void ClusterBitmap::mark(Cluster cluster) {
    const std::size_t word = cluster >> 4;
    // The bitmap covers every cluster of the volume; a cluster beyond it can
    // only come from a damaged entry and has no bit to set.
    if (word >= words_.size())
        return;
    words_[word] = static_cast<uint16_t>(words_[word] | (1u << (cluster & 15)));
}

void ClusterBitmap::clear() {
    std::fill(words_.begin(), words_.end(), 0);
}

std::vector<Cluster> ClusterBitmap::marked() const {
    std::vector<Cluster> marked;
    for (std::size_t w = 0; w < words_.size(); ++w) {
        // Lowest bit first: each step takes the lowest bit set and clears it.
        for (unsigned bits = words_[w]; bits != 0; bits &= bits - 1)
            marked.push_back(static_cast<Cluster>(16 * w + static_cast<unsigned>(std::countr_zero(bits))));
    }
    return marked;
}

void write_chain(Fat& fat, const std::vector<Cluster>& chain) {
    if (chain.empty()) {
        fat.flush();
        return;
    }
    const Cluster first = chain.front();
    std::vector<Cluster> ascending = chain;
    if (!std::is_sorted(ascending.begin(), ascending.end()))
        std::sort(ascending.begin(), ascending.end());
    const FatValue end_mark = fat_end_mark(fat.kind());
    std::optional<Cluster> prev;
    std::optional<Cluster> lowest;
    bool wrapped = false;
    // Each link is written into the entry of the cluster before it, so the walk
    // upward through the cluster numbers builds the chain in the order the
    // FAT lies. When some clusters lie below the first cluster, the run of
    // them is closed with the end mark as soon as the first cluster is met,
    // and the highest cluster later leads back to the lowest.
    for (const Cluster c : ascending) {
        if (!lowest)
            lowest = c;
        if (c == first) {
            if (*lowest != first) {
                fat.set(*prev, end_mark);
                wrapped = true;
            }
        } else if (prev) {
            fat.set(*prev, c);
        }
        prev = c;
    }
    if (prev)
        fat.set(*prev, wrapped ? *lowest : end_mark);
    fat.flush();
}

std::vector<FatWindowSpan> chain_windows(const Fat& fat, const ClusterBitmap& bitmap) {
    return fat.windows_written_for(bitmap.marked());
}

std::vector<Cluster> chain_clusters(const ClusterBitmap& bitmap, Cluster first) {
    std::vector<Cluster> marked = bitmap.marked();
    // All of them upward when the first cluster is not marked.
    if (!std::binary_search(marked.begin(), marked.end(), first))
        return marked;
    std::rotate(marked.begin(), std::lower_bound(marked.begin(), marked.end(), first), marked.end());
    return marked;
}

}  // namespace tarvix
