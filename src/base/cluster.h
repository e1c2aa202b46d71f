// Cluster numbers and FAT entry values. A 12-bit FAT numbers its clusters in
// 12 bits and a 16-bit one in 16, but a 32-bit FAT uses 28, so both are held
// in 32 bits everywhere: a cluster number is never cut to the width of one
// kind of FAT on its way through the program. Where a cluster may be absent
// (a directory that was not found) it is a std::optional<Cluster>, never a
// value that could also be a cluster.
#pragma once

#include <cstdint>

namespace tarvix {

using Cluster = uint32_t;

// What a FAT entry holds: the next cluster of a chain, 0 for a free cluster,
// or one of the marks at the top of the entry's range (bad, end of chain).
using FatValue = uint32_t;

}  // namespace tarvix
