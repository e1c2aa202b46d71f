#include "fat/chain.h"

#include <algorithm>
#include <cstddef>

#include "base/run_state.h"
#include "fat/fat_window.h"

namespace tarvix {

void mark_cluster(Cluster cluster) {
    const std::size_t word = cluster >> 4;
    // The bitmap covers every cluster of the volume; a cluster beyond it can
    // only come from a damaged entry and has no bit to set.
    if (word >= rs.cluster_bitmap.size())
        return;
    rs.cluster_bitmap[word] = static_cast<uint16_t>(rs.cluster_bitmap[word] | (1u << (cluster & 15)));
}

namespace {

// The marked clusters, ascending.
std::vector<Cluster> marked_clusters() {
    std::vector<Cluster> marked;
    const std::size_t words = std::min<std::size_t>(rs.bitmap_words, rs.cluster_bitmap.size());
    for (std::size_t w = 0; w < words; ++w) {
        const uint16_t bits = rs.cluster_bitmap[w];
        for (unsigned b = 0; bits != 0 && b < 16; ++b) {
            if ((bits & (1u << b)) != 0)
                marked.push_back(static_cast<Cluster>(16 * w + b));
        }
    }
    return marked;
}

}  // namespace

void write_chain() {
    Fat& fat = *rs.fat;
    std::optional<Cluster> prev;
    std::optional<Cluster> lowest;
    bool wrapped = false;
    // Each link is written into the entry of the cluster before it, so the walk
    // upward through the bitmap builds the chain without sorting. When some
    // marked clusters lie below the first cluster, the run of them is closed
    // with the end mark as soon as the first cluster is met, and the highest
    // marked cluster later leads back to the lowest.
    for (const Cluster c : marked_clusters()) {
        if (!lowest)
            lowest = c;
        if (c == rs.file_first_cluster) {
            if (*lowest != rs.file_first_cluster) {
                fat.set(*prev, rs.eoc_value);
                wrapped = true;
            }
        } else if (prev) {
            fat.set(*prev, c);
        }
        prev = c;
    }
    if (prev)
        fat.set(*prev, wrapped ? *lowest : rs.eoc_value);
    fat.flush();
}

std::vector<FatWindowSpan> chain_windows() {
    return rs.fat->windows_written_for(marked_clusters());
}

std::vector<Cluster> chain_clusters() {
    std::vector<Cluster> marked = marked_clusters();
    // All of them upward when the first cluster is not marked.
    if (!std::binary_search(marked.begin(), marked.end(), rs.file_first_cluster))
        return marked;
    std::rotate(marked.begin(), std::lower_bound(marked.begin(), marked.end(), rs.file_first_cluster),
                marked.end());
    return marked;
}

}  // namespace tarvix
