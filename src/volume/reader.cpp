/*
 * Walks the directories of a mounted FAT volume by reading its sectors. A walk starts from a
 * directory's first cluster, yields its sector numbers, follows the FAT from cluster to cluster,
 * and on top of that hands out single directory entries until a visitor says stop. One sector
 * buffer in the reader serves both FAT lookups and directory scans, so each overwrites what the
 * other left there. A reader is usable only once its constructor has set ok_, which the two free
 * searches at the end test before they walk.
 */
#include "volume/reader.h"

#include <cstring>

#include "base/bytes.h"
#include "base/cp932.h"
#include "base/dir_entry.h"
#include "disk/volume.h"

namespace tarvix::host {

namespace {

// 0 for A: to 25 for Z:, either case; -1 for anything else.
int slot_of(char letter) {
    const auto b = static_cast<uint8_t>(letter);
    const bool is_letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    return is_letter ? cp932::upcase_ascii(b) - 'A' : -1;
}

}  // namespace

// The fixed root as a half-open range of sectors. The division rounds up, so a partly filled last
// sector counts: 100 entries at 16 to a sector give 115 / 16 = 7 sectors. The range is empty when
// no entry fits in a sector or the data area starts at or before the root.
RootBounds root_bounds(const DriveParams& p) {
    RootBounds bounds;
    bounds.first = p.first_root_sector;
    const uint32_t per_sector = p.bytes_per_sector / kDirEntrySize;
    const uint32_t root_sectors = per_sector == 0 ? 0 : (p.root_entries + per_sector - 1) / per_sector;
    // A root that would run into the data area ends where the data begins.
    const uint32_t data = p.first_data_sector;
    bounds.end = bounds.first + root_sectors;
    if (bounds.end > data)
        bounds.end = data > bounds.first ? data : bounds.first;
    return bounds;
}

uint32_t dir_entries_in_sector(const DriveParams& p, uint32_t sector) {
    const uint32_t per_sector = p.bytes_per_sector / kDirEntrySize;
    if (sector >= p.first_data_sector)
        return per_sector;
    const RootBounds root = root_bounds(p);
    if (sector < root.first || sector >= root.end)
        return 0;
    // The subtraction cannot wrap, as root.end lies no further than the sector holding the last
    // entry. With 100 entries at 16 to a sector, the seventh sector has 96 before it and gets the
    // remaining 4.
    const uint32_t before = (sector - root.first) * per_sector;
    const uint32_t left = p.root_entries - before;
    return left < per_sector ? left : per_sector;
}

VolumeReader::VolumeReader(char letter) : drive_index_(slot_of(letter)) {
    const Volume* volume = volume_letter(letter);
    // Refusing a sector smaller than one entry keeps the entries per sector at one or more for the
    // scans.
    if (volume == nullptr || volume->params.bytes_per_sector < kDirEntrySize)
        return;
    dp_ = volume->params;
    sector_.resize(dp_.bytes_per_sector);
    kind_ = fat_kind_of(dp_);
    ok_ = true;
}

bool VolumeReader::read_run(uint32_t first, uint32_t count, uint8_t* buffer) {
    const SectorResult r = read_sectors(drive_index_, first, count, buffer);
    // Running past the end of the medium is left unreported, but the caller still gets false.
    if (!r.ok() && r.error != kEndOfMedium)
        report_transfer_failure(r);
    return r.ok();
}

// False when the entry lies past the end of the FAT or a sector cannot be read, and *value is then
// untouched. The lookup goes through sector_, so a directory entry pointer into that buffer is no
// longer good afterwards.
bool VolumeReader::fat_entry(Cluster cluster, FatValue* value) {
    const uint32_t bps = dp_.bytes_per_sector;
    const uint64_t offset = fat_entry_offset(kind_, cluster);
    const uint32_t fat_start = first_read_fat_sector(dp_);
    const uint64_t fat_end = uint64_t{fat_start} + dp_.sectors_per_fat;
    if (fat_start + offset / bps >= fat_end)
        return false;
    const auto sector = static_cast<uint32_t>(fat_start + offset / bps);
    const auto within = static_cast<uint32_t>(offset % bps);
    if (!read(sector, sector_.data()))
        return false;
    if (kind_ == FatKind::fat32) {
        // A 32-bit entry never straddles two sectors.
        *value = load_le32(&sector_[within]) & kFat32ValueBits;
        return true;
    }
    // Kept in a local because reading the next sector replaces the buffer. On FAT12 with 512-byte
    // sectors, cluster 341 starts at byte 511: its low byte ends one sector and its high byte
    // opens the next.
    const uint8_t low = sector_[within];
    uint8_t high;
    if (within + 1 < bps) {
        high = sector_[within + 1];
    } else {
        // A 12-bit entry can straddle two FAT sectors.
        if (sector + 1 >= fat_end || !read(sector + 1, sector_.data()))
            return false;
        high = sector_[0];
    }
    *value = fat_entry_in_word(kind_, static_cast<uint16_t>(low | (high << 8)), cluster);
    return true;
}

Cluster VolumeReader::first_cluster(const uint8_t* entry) const {
    return entry_first_cluster(entry, dp_.fat32);
}

// True only when visit stopped the walk. The end of the directory, a broken chain and an
// unreadable FAT all give false alike. Cluster 0 stands for the root, which is a fixed range on
// FAT12 and FAT16 but an ordinary chain on FAT32.
bool VolumeReader::dir_sectors(Cluster cluster, const std::function<bool(uint32_t)>& visit) {
    if (cluster == 0 && !dp_.fat32) {
        const RootBounds root = root_bounds(dp_);
        for (uint32_t s = root.first; s < root.end; ++s) {
            if (visit(s))
                return true;
        }
        return false;
    }
    if (cluster == 0)
        cluster = dp_.root_cluster;
    std::vector<bool> seen(static_cast<size_t>(dp_.max_cluster) + 1);
    const uint32_t sectors_per_cluster = static_cast<uint32_t>(dp_.cluster_mask) + 1;
    const FatValue chain_end = fat_chain_end(kind_);
    for (Cluster c = cluster;;) {
        // Ends the walk on a link outside the data clusters, and on one already visited, so a
        // chain that loops cannot run forever. The range test must come first, as it guards the
        // index into seen.
        if (c < 2 || c > dp_.max_cluster || seen[c])
            return false;
        seen[c] = true;
        const uint32_t first = cluster_first_sector(dp_, c);
        for (uint32_t k = 0; k < sectors_per_cluster; ++k) {
            if (visit(first + k))
                return true;
        }
        FatValue next;
        if (!fat_entry(c, &next) || next >= chain_end)
            return false;
        c = next;
    }
}

bool VolumeReader::scan_dir(Cluster cluster,
                            const std::function<bool(uint32_t sector, const uint8_t* entry)>& visit) {
    const uint32_t per_sector = dp_.bytes_per_sector / kDirEntrySize;
    // The fixed root's last sector may hold fewer entries than fit in it; a
    // directory in clusters has full sectors.
    uint32_t left = cluster == 0 && !dp_.fat32 ? dp_.root_entries : UINT32_MAX;
    bool found = false;
    // The walk's own result is ignored: the lambda also returns true at the end mark, at an
    // unreadable sector and when the root's entries run out, so only found tells that visit
    // accepted an entry.
    dir_sectors(cluster, [&](uint32_t sector) {
        if (left == 0 || !read(sector, sector_.data()))
            return true;
        const uint32_t entries = left < per_sector ? left : per_sector;
        left -= entries;
        for (size_t j = 0; j < entries; ++j) {
            const uint8_t* entry = sector_.data() + j * kDirEntrySize;
            if (entry[kDirName] == kEndMark)
                return true;
            if (visit(sector, entry)) {
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool VolumeReader::scan_dir(Cluster cluster, const std::function<bool(const uint8_t*)>& visit) {
    return scan_dir(cluster, [&](uint32_t, const uint8_t* entry) { return visit(entry); });
}

bool find_entry_owning(char letter, const std::vector<bool>& clusters, uint32_t* sector, uint8_t* entry) {
    VolumeReader reader(letter);
    if (!reader.ok())
        return false;
    const DriveParams& dp = reader.params();
    // Every directory is walked once, the root first: a subdirectory met
    // twice (a damaged tree, or one that contains itself) is not entered
    // again, so the walk ends on any volume.
    std::vector<bool> entered(static_cast<size_t>(dp.max_cluster) + 1);
    std::vector<Cluster> directories = {0};
    // Indexed rather than iterated, because the visitor appends subdirectories to the vector while
    // it is being walked, which may move its storage.
    for (size_t next = 0; next < directories.size(); ++next) {
        const bool found = reader.scan_dir(directories[next], [&](uint32_t s, const uint8_t* e) {
            // The dot entries name the directory itself and its parent, so they would match
            // clusters that belong to another entry.
            const uint8_t attr = e[kDirAttr];
            if (e[kDirName] == kDeletedMark || e[kDirName] == '.' || attr == kAttrLongName ||
                (attr & kAttrVolume) != 0)
                return false;
            const Cluster first = reader.first_cluster(e);
            // Only an entry's first cluster is compared, not the rest of its chain. This comes
            // before the subdirectory step, so a directory can itself be the match.
            if (first < clusters.size() && clusters[first]) {
                *sector = s;
                std::memcpy(entry, e, kDirEntrySize);
                return true;
            }
            if ((attr & kAttrDirectory) != 0 && first >= 2 && first <= dp.max_cluster && !entered[first]) {
                entered[first] = true;
                directories.push_back(first);
            }
            return false;
        });
        if (found)
            return true;
    }
    return false;
}

// Keeps a sliding window of the last count sectors, oldest first: for sectors 10 to 13, a count of
// 2 and sector 13, before ends as 11, 12. It is empty, with true returned, when sector opens the
// directory; after false its contents mean nothing.
bool dir_sectors_before(char letter, Cluster cluster, uint32_t sector, size_t count,
                        std::vector<uint32_t>* before) {
    before->clear();
    VolumeReader reader(letter);
    if (!reader.ok() || count == 0)
        return false;
    return reader.dir_sectors(cluster, [&](uint32_t s) {
        if (s == sector)
            return true;
        if (before->size() == count)
            before->erase(before->begin());
        before->push_back(s);
        return false;
    });
}

}  // namespace tarvix::host
