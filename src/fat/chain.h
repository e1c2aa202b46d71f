// The bitmap of clusters chosen for the file being rebuilt, and the writer
// that links them into one FAT chain.
#pragma once

#include <cstdint>
#include <vector>

#include "base/cluster.h"
#include "fat/fat_window.h"

namespace tarvix {

// One bit for every cluster number of a volume: bit b of word w is cluster
// 16w+b. A cluster beyond it can only come from a damaged entry and has no
// bit.
class ClusterBitmap {
  public:
    ClusterBitmap() = default;
    // words zeroed words; std::bad_alloc when there is no memory for them.
    explicit ClusterBitmap(uint32_t words) : words_(words, 0) {}

    // Sets the cluster's bit.
    void mark(Cluster cluster);
    bool is_marked(Cluster cluster) const {
        const std::size_t word = cluster >> 4;
        return word < words_.size() && (words_[word] & (1u << (cluster & 15))) != 0;
    }
    // Every bit clear again, for the next file.
    void clear();
    // The marked clusters, ascending.
    std::vector<Cluster> marked() const;
    const std::vector<uint16_t>& words() const { return words_; }

  private:
    std::vector<uint16_t> words_;
};

// Links the clusters of chain, in the order chain_clusters gives them, in the
// FAT fat: ascending from the first of them, then from the lowest when some
// lie below it; the last entry gets the end mark of the FAT's kind (eoc_value). The entries are written in
// the order of the cluster numbers, and every FAT window the chain touched is
// written to every copy before it returns.
void write_chain(Fat& fat, const std::vector<Cluster>& chain);

// The main windows of fat that write_chain writes for the marked clusters, in order,
// without reading or writing anything: the window held now, then each one
// the chain moves to. Empty when none is loaded and the chain is empty.
std::vector<FatWindowSpan> chain_windows(const Fat& fat, const ClusterBitmap& bitmap);

// The marked clusters in the order write_chain links them: upward from
// first, then upward from the lowest marked cluster below it (all of them
// upward when first is not marked).
std::vector<Cluster> chain_clusters(const ClusterBitmap& bitmap, Cluster first);

}  // namespace tarvix
