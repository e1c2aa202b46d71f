#include "fat/chain.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/run_state.h"
#include "fat/fat_window.h"

namespace tarvix {

void mark_cluster(uint16_t cluster) {
    const std::size_t word = cluster >> 4;
    // The bitmap covers every entry the FAT can hold; a cluster beyond it can
    // only come from a damaged entry and has no bit to set.
    if (word >= rs.cluster_bitmap.size())
        return;
    rs.cluster_bitmap[word] = static_cast<uint16_t>(rs.cluster_bitmap[word] | (1u << (cluster & 15)));
}

namespace {

// With a 16-bit FAT, makes sure the main window holds cluster's entry before
// it is written. Only an entry strictly inside the window counts, so a cluster
// at either end of it moves the window too. The window being left is written
// back first, whether or not it was changed: it may hold links made earlier in
// this chain.
void hold_in_window(uint16_t cluster) {
    if (rs.fat16 == 0)
        return;
    if (main_fat_window().holds_inside(cluster))
        return;
    write_fat_window();
    position_fat_window(cluster);
}

}  // namespace

void write_chain() {
    uint16_t prev = 0;
    uint16_t lowest = 0;
    bool wrapped = false;
    const std::size_t words = std::min<std::size_t>(rs.bitmap_words, rs.cluster_bitmap.size());
    // Each link is written into the entry of the cluster before it, so the walk
    // upward through the bitmap builds the chain without sorting. When some
    // marked clusters lie below the first cluster, the run of them is closed
    // with the end mark as soon as the first cluster is met, and the highest
    // marked cluster later leads back to the lowest. Words from 0x1000 on would
    // stand for clusters past 0xFFFF, which no mark can reach.
    for (std::size_t w = 0; w < words && w < 0x1000; ++w) {
        const uint16_t bits = rs.cluster_bitmap[w];
        if (bits == 0)
            continue;
        for (unsigned b = 0; b < 16; ++b) {
            if ((bits & (1u << b)) == 0)
                continue;
            const auto c = static_cast<uint16_t>(16 * w + b);
            if (prev != 0)
                hold_in_window(prev);
            if (lowest == 0)
                lowest = c;
            if (c == rs.file_first_cluster) {
                if (lowest != rs.file_first_cluster) {
                    fat_set(rs.eoc_value, prev);
                    wrapped = true;
                }
            } else if (prev != 0) {
                fat_set(c, prev);
            }
            prev = c;
        }
    }
    if (prev == 0)
        return;
    hold_in_window(prev);
    fat_set(wrapped ? lowest : rs.eoc_value, prev);
}

std::vector<FatWindowSpan> chain_windows() {
    std::vector<FatWindowSpan> written;
    std::optional<FatWindowSpan> held = main_window_span();
    if (rs.fat16 != 0) {
        // Every marked cluster, upward, is the cluster hold_in_window is asked
        // for, once as the link before the next and the last at the end.
        const std::size_t words = std::min<std::size_t>(rs.bitmap_words, rs.cluster_bitmap.size());
        for (std::size_t w = 0; w < words && w < 0x1000; ++w) {
            const uint16_t bits = rs.cluster_bitmap[w];
            for (unsigned b = 0; bits != 0 && b < 16; ++b) {
                if ((bits & (1u << b)) == 0)
                    continue;
                const auto c = static_cast<uint16_t>(16 * w + b);
                if (held && held->holds_inside(c))
                    continue;
                if (held)
                    written.push_back(*held);
                held = main_window_span_at(c);
            }
        }
    }
    if (held)
        written.push_back(*held);
    return written;
}

std::vector<uint16_t> chain_clusters() {
    std::vector<uint16_t> from_first;
    std::vector<uint16_t> below_first;
    const std::size_t words = std::min<std::size_t>(rs.bitmap_words, rs.cluster_bitmap.size());
    for (std::size_t w = 0; w < words && w < 0x1000; ++w) {
        const uint16_t bits = rs.cluster_bitmap[w];
        for (unsigned b = 0; bits != 0 && b < 16; ++b) {
            if ((bits & (1u << b)) == 0)
                continue;
            const auto c = static_cast<uint16_t>(16 * w + b);
            (c < rs.file_first_cluster ? below_first : from_first).push_back(c);
        }
    }
    const bool first_marked = !from_first.empty() && from_first.front() == rs.file_first_cluster;
    std::vector<uint16_t>& head = first_marked ? from_first : below_first;
    std::vector<uint16_t>& tail = first_marked ? below_first : from_first;
    head.insert(head.end(), tail.begin(), tail.end());
    return std::move(head);
}

}  // namespace tarvix
