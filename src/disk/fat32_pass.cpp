#include "disk/fat32_pass.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/bytes.h"
#include "base/fat_codec.h"

namespace tarvix::host {

namespace {

// One entry as the pass reads it: its 28 value bits. On a little-endian host
// the four bytes are the number as they stand, which lets the compiler take
// several entries at a time.
inline uint32_t fat32_value(const uint8_t* p) {
    uint32_t v;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, p, 4);
    else
        v = load_le32(p);
    return v & kFat32ValueBits;
}

}  // namespace

Fat32Pass::Fat32Pass(Cluster max_cluster, Cluster root_cluster)
    : max_cluster_(max_cluster),
      root_cluster_(root_cluster),
      free_bits_(static_cast<size_t>((uint64_t{max_cluster} + 1) / 64 + 1), 0) {}

// The free entries among clusters 2 to max_cluster are counted and noted in
// the free bits. A link to a cluster of this part or of an earlier one is
// looked up in them at once; a link further on is kept until the pass is over.
//
// The entries go in blocks of 64 (one word of the free bits). A block all
// free, the most of a card's FAT, is found by one plain loop that the
// compiler widens, and gives its word and its count at once. Any other block
// is looked at entry by entry for its bits, noting whether any link of it is
// not the usual one, to the next cluster whose entry is in use; only such a
// block is looked at again for its links.
void Fat32Pass::take(uint32_t first, uint32_t end, const uint8_t* bytes) {
    // Cluster numbers are below 2^28: they are counted in 32 bits.
    const auto value_at = [&](uint32_t c) { return fat32_value(bytes + size_t{c - first} * 4); };
    if (first == 0 && end > 1)
        count_.entry1 = load_le32(bytes + 4);
    // A link is a number from 2 to max_cluster: value - 2 below this.
    const uint32_t link_span = max_cluster_ - 1;
    unusual_blocks_.clear();
    for (uint32_t c = std::max<uint32_t>(first, 2); c < end;) {
        const uint32_t block_end = std::min<uint32_t>(end, (c | 63) + 1);
        const uint32_t length = block_end - c;
        uint32_t any = 0;
        for (uint32_t k = c; k < block_end; ++k) any |= value_at(k);
        if (any == 0) {
            free_bits_[c >> 6] |= (length == 64 ? ~uint64_t{0} : ((uint64_t{1} << length) - 1)) << (c & 63);
            count_.free_clusters += length;
            c = block_end;
            continue;
        }
        // The part's last entry has no next one at hand: it is always looked
        // at.
        uint32_t unusual = block_end == end ? 1 : 0;
        uint64_t bits = 0;
        for (uint32_t k = c; k < block_end; ++k) {
            const uint32_t value = value_at(k);
            bits |= uint64_t{value == 0 ? 1u : 0u} << (k & 63);
            const uint32_t link = value - 2 < link_span ? 1 : 0;
            const uint32_t not_next = value != k + 1 ? 1 : 0;
            const uint32_t next_free = k + 1 < end && value_at(k + 1) == 0 ? 1 : 0;
            unusual |= link & (not_next | next_free);
        }
        free_bits_[c >> 6] |= bits;
        count_.free_clusters += static_cast<uint32_t>(std::popcount(bits));
        if (unusual != 0)
            unusual_blocks_.push_back(c);
        c = block_end;
    }
    for (const uint32_t at : unusual_blocks_) {
        const uint32_t block_end = std::min<uint32_t>(end, (at | 63) + 1);
        for (uint32_t c = at; c < block_end; ++c) {
            const uint32_t v = value_at(c);
            if (v < 2 || v > max_cluster_)
                continue;
            if (v < end) {
                if (is_free(v))
                    count_.linked_free.push_back(v);
            } else {
                ahead_.push_back(v);
            }
        }
    }
}

Fat32Count Fat32Pass::finish() {
    for (const Cluster v : ahead_) {
        if (is_free(v))
            count_.linked_free.push_back(v);
    }
    ahead_.clear();
    // The boot sector names the root directory's first cluster, which is in
    // use whatever its entry says: no file may take it.
    if (root_cluster_ <= max_cluster_ && is_free(root_cluster_))
        count_.linked_free.push_back(root_cluster_);
    return std::move(count_);
}

}  // namespace tarvix::host
