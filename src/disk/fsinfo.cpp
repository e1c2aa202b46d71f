// The FSInfo sector of a FAT32 volume: the free-cluster count and the hint
// where a search for a free cluster starts, which other systems keep in the
// reserved area. Both are hints: fsck.fat compares the count with the FAT and
// says so when it is wrong, mtools trusts it (a count too low makes it refuse
// to write), and Linux recounts.
#include "disk/fsinfo.h"

#include <vector>

#include "base/bytes.h"
#include "disk/volume.h"

namespace tarvix::host {

namespace {

constexpr uint32_t kLeadSignature = 0x41615252;    // "RRaA" at 0
constexpr uint32_t kStructSignature = 0x61417272;  // "rrAa" at 484
constexpr uint32_t kTrailSignature = 0xAA550000;   // at 508
constexpr int kFreeCount = 488;
constexpr int kUnknown = -1;

bool signed_fsinfo(const uint8_t* s) {
    return load_le32(s) == kLeadSignature && load_le32(s + 484) == kStructSignature &&
           load_le32(s + 508) == kTrailSignature;
}

}  // namespace

void note_free_count(Volume& v, uint32_t free_clusters) {
    if (!v.counted_free)
        v.counted_free = free_clusters;
}

SectorResult fsinfo_clusters_taken(int drive_index, uint32_t clusters) {
    Volume* v = volume_at(drive_index);
    if (v == nullptr || !v->params.fat32)
        return {};
    v->clusters_taken += clusters;
    // No FSInfo sector, a sector too small to hold one, or no count made.
    if (v->fsinfo_sector == 0 || v->params.bytes_per_sector < 512 || !v->counted_free)
        return {};
    std::vector<uint8_t> sector(v->params.bytes_per_sector);
    if (const SectorResult r = read_sectors(drive_index, v->fsinfo_sector, 1, sector.data()); !r.ok())
        return r;
    // A sector without its signatures holds no hint to keep right, and a
    // count marked unknown stays unknown: every reader counts then.
    if (!signed_fsinfo(sector.data()) || load_le32(&sector[kFreeCount]) == static_cast<uint32_t>(kUnknown))
        return {};
    const uint64_t left = *v->counted_free > v->clusters_taken ? *v->counted_free - v->clusters_taken : 0;
    if (load_le32(&sector[kFreeCount]) == left)
        return {};
    // The next-free hint stays: nothing checks it, and allocators pass over
    // the clusters in use that it may now name.
    store_le32(&sector[kFreeCount], static_cast<uint32_t>(left));
    return write_sectors(drive_index, v->fsinfo_sector, 1, sector.data());
}

}  // namespace tarvix::host
