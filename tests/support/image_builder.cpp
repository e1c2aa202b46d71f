/*
 * Builds FAT12 and FAT16 disk images in memory, with or without a partition table. The constructor
 * settles the layout from the Geometry, fixing FAT size, cluster count and FAT kind, and writes
 * the boot structures; the other methods reach into image_ through offsets derived from that
 * layout. Files and directories take free clusters, link them in the FAT, fill them and get a
 * directory entry, with directory 0 standing for the root. Deleting frees the chain but leaves the
 * contents in place. The raw setters and truncate() change the bytes without the builder's layout
 * following.
 */
#include "image_builder.h"

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>

#include "base/bytes.h"
#include "base/dir_entry.h"
#include "base/fat_codec.h"
#include "files.h"

namespace tarvix::test {

namespace {

// Boot sector fields (offsets from the start of the volume).
constexpr int kBootJump = 0x00;
constexpr int kBootOem = 0x03;
constexpr int kBpbBytesPerSector = 0x0B;
constexpr int kBpbSectorsPerCluster = 0x0D;
constexpr int kBpbReservedSectors = 0x0E;
constexpr int kBpbFatCount = 0x10;
constexpr int kBpbRootEntries = 0x11;
constexpr int kBpbTotalSectors16 = 0x13;
constexpr int kBpbMedia = 0x15;
constexpr int kBpbSectorsPerFat = 0x16;
constexpr int kBpbSectorsPerTrack = 0x18;
constexpr int kBpbHeads = 0x1A;
constexpr int kBpbHiddenSectors = 0x1C;
constexpr int kBpbTotalSectors32 = 0x20;
constexpr int kBootDriveNumber = 0x24;
constexpr int kBootSignature = 0x26;
constexpr int kBootSerial = 0x27;
constexpr int kBootLabel = 0x2B;
constexpr int kBootFsType = 0x36;
constexpr int kBootCode = 0x3E;
constexpr int kBootMagic = 0x1FE;

// Partition table of the MBR: four 16-byte entries.
constexpr int kMbrTable = 0x1BE;
constexpr int kPartType = 4;
constexpr int kPartFirstLba = 8;
constexpr int kPartSectorCount = 12;
// Partition tables are counted here in units of 512 bytes, even when the volume inside uses larger
// sectors.
constexpr uint64_t kMbrUnit = 512;

// Above 65524 data clusters a volume is FAT32.
constexpr uint32_t kMaxFat16Clusters = 65524;

// Long-name entries: sequence byte, three runs of UTF-16 units, checksum.
constexpr int kLfnOrder = 0;
constexpr int kLfnChecksum = 13;
constexpr int kLfnFirstCluster = 26;
constexpr uint8_t kLfnLastFlag = 0x40;
// Byte offsets of the 13 UTF-16 units in an entry. The gaps leave room for the attribute, type and
// checksum bytes at 11 to 13 and the cluster field at 26.
constexpr int kLfnUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// A power of two has one bit set, and v - 1 clears it and sets those below: 8 & 7 is 0, 12 & 11 is
// 8. Zero would pass that test, so it is excluded first.
bool is_power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Adding b - 1 pushes a remainder into the next unit: 1025 bytes in sectors of 512 give 1536 / 512
// = 3. Zero stays 0.
uint32_t div_round_up(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

// The checksum of a short name that each of its long-name entries carries, so
// that a reader can tell whether the long name still belongs to the entry.
uint8_t short_name_checksum(const std::string& name11) {
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; ++i) {
        // Rotates the sum right by one bit and adds the next byte, keeping 8 bits. A sum of 0x41
        // rotates to 0xA0 before the addition.
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(name11[i]));
    }
    return sum;
}

// UTF-8 to UTF-16 code units; characters beyond the BMP become surrogate
// pairs. Malformed input throws: the tests write their names as literals.
std::vector<uint16_t> utf8_to_utf16(const std::string& text) {
    std::vector<uint16_t> units;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1Fu;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0Fu;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07u;
            len = 4;
        } else {
            throw std::invalid_argument("long name is not UTF-8");
        }
        if (i + len > text.size())
            throw std::invalid_argument("long name is not UTF-8");
        // Each continuation byte has to start with the bits 10 and adds six bits to the code
        // point.
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                throw std::invalid_argument("long name is not UTF-8");
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Example: U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its
        // lower ten, 0x200, give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
        i += len;
    }
    return units;
}

}  // namespace

// Packs hour, minute and second into 5, 6 and 5 bits. Seconds are kept in steps of two, so an odd
// one is rounded down; 10:30:00 becomes 0x53C0.
uint16_t dos_time(unsigned hour, unsigned minute, unsigned second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Years count from 1980 in the top seven bits, with month and day counted from 1: 17 May 1994 is
// 14, 5 and 17, or 0x1CB1. An earlier year does not fit the format.
uint16_t dos_date(unsigned year, unsigned month, unsigned day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Turns "NAME.EXT" into the 11 bytes of a directory entry, base and extension padded with spaces:
// "A.TXT" becomes A, seven spaces and TXT. Letters are stored as given, without changing their
// case. The names "." and ".." are handled first, since the dot would otherwise split them.
std::string short_name(const std::string& dotted) {
    std::string name11(11, ' ');
    if (dotted == "." || dotted == "..")
        return name11.replace(0, dotted.size(), dotted);
    const size_t dot = dotted.find('.');
    const std::string base = dotted.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : dotted.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) {
        throw std::invalid_argument("not an 8.3 name: " + dotted);
    }
    name11.replace(0, base.size(), base);
    name11.replace(8, ext.size(), ext);
    if (static_cast<uint8_t>(name11[0]) == kDeletedMark)
        name11[0] = static_cast<char>(kE5StandIn);
    return name11;
}

ImageBuilder::ImageBuilder(Geometry g) : g_(g) {
    if (g_.bytes_per_sector < 512 || g_.bytes_per_sector > 4096 || !is_power_of_two(g_.bytes_per_sector)) {
        throw std::invalid_argument("bytes per sector must be a power of two from 512 to 4096");
    }
    if (!is_power_of_two(g_.sectors_per_cluster) ||
        uint32_t{g_.sectors_per_cluster} * g_.bytes_per_sector > 32768) {
        throw std::invalid_argument("sectors per cluster must be a power of two, a cluster at most 32 KiB");
    }
    if (g_.reserved_sectors < 1 || g_.fat_count < 1 || g_.root_entries < 1) {
        throw std::invalid_argument("reserved sectors, FAT copies and root entries must be at least 1");
    }

    // The FAT's size moves the data area and with it the cluster count, which
    // in turn sets the FAT's size. The smallest FAT that holds an entry for
    // every cluster is found by growing it one sector at a time from 1; every
    // sector added can only shrink the cluster count, so the first size that
    // fits is the answer.
    auto clusters_with = [&](uint32_t spf) -> int64_t {
        // Signed 64-bit arithmetic lets a FAT too large for the volume show as a negative count
        // rather than wrap to a huge one.
        const int64_t data = int64_t{g_.total_sectors} - g_.reserved_sectors - int64_t{g_.fat_count} * spf -
                             root_dir_sectors();
        return data < 0 ? -1 : data / g_.sectors_per_cluster;
    };
    uint32_t spf = g_.sectors_per_fat != 0 ? g_.sectors_per_fat : 1;
    // Example: 2880 sectors of 512 bytes, 1 reserved, two FATs, 224 root entries, one sector per
    // cluster. With 8 sectors per FAT there are 2849 clusters, whose FAT12 entries need 4277
    // bytes, more than 4096. With 9 there are 2847 clusters needing 4274 bytes, which fit in 4608.
    // The kind is worked out anew each time, since a shrinking cluster count can turn FAT16 into
    // FAT12.
    for (;; ++spf) {
        const int64_t clusters = clusters_with(spf);
        if (clusters < 1)
            throw std::invalid_argument("the volume leaves no data cluster");
        const FatKind kind = fat_kind_for_clusters(static_cast<uint32_t>(clusters));
        const uint64_t need =
            div_round_up(fat_bytes_for(kind, static_cast<uint32_t>(clusters + 1)), g_.bytes_per_sector);
        if (need <= spf)
            break;
        // A size given by the caller is tried once and may be larger than needed, but is not
        // corrected when too small.
        if (g_.sectors_per_fat != 0)
            throw std::invalid_argument("the given FAT is too small for the volume");
    }
    // The boot sector field for the FAT size has 16 bits.
    if (spf > 0xFFFF)
        throw std::invalid_argument("FAT too large");
    const auto clusters = static_cast<uint32_t>(clusters_with(spf));
    if (clusters > kMaxFat16Clusters)
        throw std::invalid_argument("too many clusters for FAT16 (FAT32 volume)");
    sectors_per_fat_ = static_cast<uint16_t>(spf);
    // Data clusters are numbered from 2, so the last of n clusters is n + 1. At the limit of 65524
    // that is 65525, which still fits 16 bits.
    max_cluster_ = static_cast<uint16_t>(clusters + 1);
    fat16_ = fat_kind_for_clusters(max_cluster_ - 1u) == FatKind::fat16;
    // Forcing a kind does not change the layout; it only checks that the cluster count, which
    // alone decides between FAT12 and FAT16, gives the kind the test wants.
    if ((g_.kind == Geometry::Kind::Fat12 && fat16_) || (g_.kind == Geometry::Kind::Fat16 && !fat16_)) {
        throw std::invalid_argument("the forced FAT kind does not match the cluster count");
    }

    // The zero fill is relied on later: a FAT entry of 0 is a free cluster, and boot sector fields
    // not written below stay 0.
    image_.assign(volume_offset() + uint64_t{g_.total_sectors} * g_.bytes_per_sector, 0);
    // Without a partition the volume starts at offset 0, where its boot sector lies, so there is
    // no place for a partition table.
    if (g_.partition_lba != 0)
        write_mbr();
    write_boot_sector();
    // Entry 0 holds the media byte with the other bits set, entry 1 an end mark.
    set_fat(0, static_cast<uint16_t>((fat16_ ? 0xFF00 : 0x0F00) | g_.media));
    set_fat(1, end_mark());
}

void ImageBuilder::write_mbr() {
    uint8_t* mbr = image_.data();
    // A few bytes of boot code that say there is nothing to boot here: int 18h.
    mbr[0] = 0xCD;
    mbr[1] = 0x18;
    uint8_t* part = mbr + kMbrTable;
    part[kPartType] = fat16_ ? 0x06 : 0x01;
    // The CHS fields say "use the LBA fields", as modern tools write them.
    part[1] = part[5] = 0xFE;
    part[2] = part[3] = part[6] = part[7] = 0xFF;
    store_le32(part + kPartFirstLba, g_.partition_lba);
    // The volume's length is converted to the table's units: 1000 sectors of 2048 bytes are
    // entered as 4000.
    store_le32(part + kPartSectorCount,
               static_cast<uint32_t>(uint64_t{g_.total_sectors} * g_.bytes_per_sector / kMbrUnit));
    mbr[kBootMagic] = 0x55;
    mbr[kBootMagic + 1] = 0xAA;
}

void ImageBuilder::write_boot_sector() {
    uint8_t* b = volume();
    b[kBootJump] = 0xEB;
    b[kBootJump + 1] = 0x3C;
    b[kBootJump + 2] = 0x90;
    std::copy_n("TARVIX  ", 8, b + kBootOem);
    store_le16(b + kBpbBytesPerSector, g_.bytes_per_sector);
    b[kBpbSectorsPerCluster] = g_.sectors_per_cluster;
    store_le16(b + kBpbReservedSectors, g_.reserved_sectors);
    b[kBpbFatCount] = g_.fat_count;
    store_le16(b + kBpbRootEntries, g_.root_entries);
    // The 16-bit count when it fits, else 0 there and the count in the 32-bit field.
    if (g_.total_sectors <= 0xFFFF) {
        store_le16(b + kBpbTotalSectors16, static_cast<uint16_t>(g_.total_sectors));
    } else {
        store_le32(b + kBpbTotalSectors32, g_.total_sectors);
    }
    b[kBpbMedia] = g_.media;
    store_le16(b + kBpbSectorsPerFat, sectors_per_fat_);
    // An unpartitioned volume of 2880 sectors gets the geometry of a floppy, 80 tracks of 2 sides
    // with 18 sectors; other sizes get the usual hard disk values.
    const bool floppy = g_.total_sectors == 2880 && g_.partition_lba == 0;
    store_le16(b + kBpbSectorsPerTrack, floppy ? 18 : 63);
    store_le16(b + kBpbHeads, floppy ? 2 : 255);
    store_le32(b + kBpbHiddenSectors, g_.partition_lba);
    b[kBootDriveNumber] = g_.partition_lba == 0 && g_.media == 0xF0 ? 0x00 : 0x80;
    b[kBootSignature] = 0x29;
    store_le32(b + kBootSerial, 0x19940517);
    std::copy_n("NO NAME    ", 11, b + kBootLabel);
    std::copy_n(fat16_ ? "FAT16   " : "FAT12   ", 8, b + kBootFsType);
    // Boot code that only halts: cli; hlt; jmp back to hlt.
    const uint8_t halt[] = {0xFA, 0xF4, 0xEB, 0xFD};
    std::copy_n(halt, sizeof halt, b + kBootCode);
    b[kBootMagic] = 0x55;
    b[kBootMagic + 1] = 0xAA;
}

// Points into image_, so the pointer is good only until truncate() resizes it.
uint8_t* ImageBuilder::volume() {
    return image_.data() + volume_offset();
}
const uint8_t* ImageBuilder::volume() const {
    return image_.data() + volume_offset();
}

uint16_t ImageBuilder::sectors_per_fat() const {
    return sectors_per_fat_;
}
uint32_t ImageBuilder::root_dir_sectors() const {
    // Whole sectors, rounded up: 512 entries of 32 bytes take 16384 bytes, or 32 sectors of 512.
    return div_round_up(uint64_t{g_.root_entries} * kDirEntrySize, g_.bytes_per_sector);
}
uint32_t ImageBuilder::first_root_sector() const {
    return g_.reserved_sectors + uint32_t{g_.fat_count} * sectors_per_fat_;
}
uint32_t ImageBuilder::first_data_sector() const {
    return first_root_sector() + root_dir_sectors();
}
uint16_t ImageBuilder::max_cluster() const {
    return max_cluster_;
}
bool ImageBuilder::fat16() const {
    return fat16_;
}
uint32_t ImageBuilder::cluster_bytes() const {
    return uint32_t{g_.sectors_per_cluster} * g_.bytes_per_sector;
}
uint64_t ImageBuilder::volume_offset() const {
    return uint64_t{g_.partition_lba} * kMbrUnit;
}

// ---------------------------------------------------------------------------
// FAT entries

std::span<const uint8_t> ImageBuilder::fat_bytes(int copy) const {
    const uint8_t* fat =
        volume() + (g_.reserved_sectors + uint64_t(copy) * sectors_per_fat_) * g_.bytes_per_sector;
    return {fat, size_t{sectors_per_fat_} * g_.bytes_per_sector};
}

std::span<uint8_t> ImageBuilder::fat_bytes(int copy) {
    uint8_t* fat = volume() + (g_.reserved_sectors + uint64_t(copy) * sectors_per_fat_) * g_.bytes_per_sector;
    return {fat, size_t{sectors_per_fat_} * g_.bytes_per_sector};
}

// The check against max_cluster_ matters because the last FAT sector usually has room for more
// entries than the volume has clusters.
uint16_t ImageBuilder::fat_copy(int copy, uint16_t cluster) const {
    if (copy < 0 || copy >= g_.fat_count || cluster > max_cluster_)
        throw std::invalid_argument("no such FAT entry");
    uint16_t value = 0;
    if (!fat_entry_get(kind(), fat_bytes(copy), cluster, &value))
        throw std::invalid_argument("no such FAT entry");
    return value;
}

uint16_t ImageBuilder::fat(uint16_t cluster) const {
    return fat_copy(0, cluster);
}

// Writes the same value into every FAT copy, so the copies stay equal. Entries 0 and 1 are
// allowed, as the constructor needs them.
void ImageBuilder::set_fat(uint16_t cluster, uint16_t value) {
    if (cluster > max_cluster_)
        throw std::invalid_argument("no such FAT entry");
    for (int copy = 0; copy < g_.fat_count; ++copy) {
        if (!fat_entry_put(kind(), fat_bytes(copy), cluster, value))
            throw std::invalid_argument("no such FAT entry");
    }
}

// The list 5, 6, 9 makes 5 point to 6, 6 to 9, and 9 hold the end mark. Earlier values are
// overwritten without a check, and an empty list changes nothing.
void ImageBuilder::link_chain(const std::vector<uint16_t>& clusters) {
    for (size_t i = 0; i < clusters.size(); ++i) {
        check_cluster(clusters[i]);
        set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end_mark());
    }
}

// Follows the first FAT copy until a value is not a data cluster, be it free, reserved or an end
// mark. The set of clusters already seen ends the walk on a looped chain. Starting from 0, as an
// empty file does, gives an empty list.
std::vector<uint16_t> ImageBuilder::chain(uint16_t first) const {
    std::vector<uint16_t> out;
    std::set<uint16_t> seen;
    uint16_t c = first;
    while (c >= 2 && c <= max_cluster_ && seen.insert(c).second) {
        out.push_back(c);
        c = fat(c);
    }
    return out;
}

uint32_t ImageBuilder::free_clusters() const {
    uint32_t n = 0;
    for (uint32_t c = 2; c <= max_cluster_; ++c) n += fat(static_cast<uint16_t>(c)) == 0;
    return n;
}

void ImageBuilder::check_cluster(uint16_t cluster) const {
    if (cluster < 2 || cluster > max_cluster_) {
        throw std::invalid_argument("cluster " + std::to_string(cluster) + " is not a data cluster");
    }
}

// Picks the lowest free clusters without marking them: until the caller links them, a second call
// returns the same ones. They need not be adjacent.
std::vector<uint16_t> ImageBuilder::allocate(size_t count) const {
    std::vector<uint16_t> out;
    for (uint32_t c = 2; c <= max_cluster_ && out.size() < count; ++c) {
        if (fat(static_cast<uint16_t>(c)) == 0)
            out.push_back(static_cast<uint16_t>(c));
    }
    if (out.size() < count)
        throw std::invalid_argument("the volume has too few free clusters");
    return out;
}

// ---------------------------------------------------------------------------
// Clusters

uint64_t ImageBuilder::cluster_offset(uint16_t cluster) const {
    check_cluster(cluster);
    // Cluster 2 is the first one in the data area, hence the subtraction.
    const uint64_t sector = first_data_sector() + uint64_t(cluster - 2) * g_.sectors_per_cluster;
    return volume_offset() + sector * g_.bytes_per_sector;
}

// Fewer bytes than a cluster leave the rest of it as it was, so old contents can remain behind the
// end of a file.
void ImageBuilder::write_cluster(uint16_t cluster, const std::string& bytes) {
    if (bytes.size() > cluster_bytes())
        throw std::invalid_argument("more bytes than a cluster holds");
    const uint64_t at = cluster_offset(cluster);
    // A valid cluster number is not enough here, since truncate() may have cut the image short of
    // it.
    if (at + bytes.size() > image_.size())
        throw std::invalid_argument("cluster lies past the end of the image");
    std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string ImageBuilder::read_cluster(uint16_t cluster) const {
    const uint64_t at = cluster_offset(cluster);
    if (at + cluster_bytes() > image_.size())
        throw std::invalid_argument("cluster lies past the end of the image");
    const auto* p = reinterpret_cast<const char*>(image_.data() + at);
    return std::string(p, cluster_bytes());
}

// ---------------------------------------------------------------------------
// Directories

int ImageBuilder::dir_slot_count(uint16_t dir) const {
    // The root directory has a fixed size and no chain. Any other directory has as many slots as
    // its chain in the FAT provides, so it must be linked before entries can be added.
    if (dir == 0)
        return g_.root_entries;
    return static_cast<int>(chain(dir).size() * (cluster_bytes() / kDirEntrySize));
}

uint64_t ImageBuilder::dir_slot_offset(uint16_t dir, int index) const {
    if (index < 0 || index >= dir_slot_count(dir)) {
        throw std::invalid_argument("directory slot " + std::to_string(index) + " does not exist");
    }
    if (dir == 0) {
        return volume_offset() + uint64_t{first_root_sector()} * g_.bytes_per_sector +
               uint64_t(index) * kDirEntrySize;
    }
    const uint32_t per_cluster = cluster_bytes() / kDirEntrySize;
    const std::vector<uint16_t> clusters = chain(dir);
    // With clusters of 512 bytes there are 16 slots in each, so slot 20 is slot 4 of the chain's
    // second cluster, wherever that lies on the disk.
    return cluster_offset(clusters[index / per_cluster]) + uint64_t(index % per_cluster) * kDirEntrySize;
}

// Slots are handed out after the last one in use, never reusing a deleted
// slot: the directory grows the way the tests describe it, entry by entry.
int ImageBuilder::next_slot(uint16_t dir) {
    const int count = dir_slot_count(dir);
    int next = 0;
    // Looks through all slots instead of stopping at the first end mark, so an entry placed behind
    // a gap still counts as in use.
    for (int i = 0; i < count; ++i) {
        if (image_[dir_slot_offset(dir, i)] != kEndMark)
            next = i + 1;
    }
    if (next >= count) {
        throw std::invalid_argument("directory " + std::to_string(dir) + " has no free slot left");
    }
    return next;
}

std::string ImageBuilder::entry_bytes(uint16_t dir, int index) const {
    const auto* p = reinterpret_cast<const char*>(image_.data() + dir_slot_offset(dir, index));
    return std::string(p, kDirEntrySize);
}

void ImageBuilder::set_entry_bytes(uint16_t dir, int index, const std::string& bytes32) {
    if (bytes32.size() != kDirEntrySize)
        throw std::invalid_argument("a directory entry is 32 bytes");
    std::copy(bytes32.begin(), bytes32.end(),
              image_.begin() + static_cast<std::ptrdiff_t>(dir_slot_offset(dir, index)));
}

int ImageBuilder::add_entry(uint16_t dir, const Entry& entry) {
    if (entry.name11.size() != 11)
        throw std::invalid_argument("a short name is 11 bytes");
    const int index = next_slot(dir);
    uint8_t* e = image_.data() + dir_slot_offset(dir, index);
    std::fill_n(e, kDirEntrySize, 0);
    std::copy(entry.name11.begin(), entry.name11.end(), e + kDirName);
    e[kDirAttr] = entry.attr;
    store_le16(e + kDirTime, entry.time);
    store_le16(e + kDirDate, entry.date);
    store_le16(e + kDirFirstCluster, entry.first_cluster);
    store_le32(e + kDirSize, entry.size);
    return index;
}

// Returns the slot of the new entry. Given clusters are used in their order, which allows
// fragmented files, and there may be more of them than the contents need. Without any, free ones
// are allocated; empty contents then take no cluster and the entry's first cluster is 0.
int ImageBuilder::add_file(uint16_t dir, const std::string& dotted_name, const std::string& contents,
                           std::vector<uint16_t> clusters, uint16_t date, uint16_t time) {
    const size_t needed = div_round_up(contents.size(), cluster_bytes());
    if (clusters.empty())
        clusters = allocate(needed);
    if (clusters.size() < needed)
        throw std::invalid_argument("the contents do not fit the given clusters");
    // A cluster listed twice is still free in the FAT at this point, so only the set can catch the
    // repetition.
    std::set<uint16_t> distinct;
    for (uint16_t c : clusters) {
        check_cluster(c);
        if (fat(c) != 0 || !distinct.insert(c).second) {
            throw std::invalid_argument("cluster " + std::to_string(c) + " is already in use");
        }
    }
    link_chain(clusters);
    for (size_t i = 0; i < clusters.size(); ++i) {
        const size_t from = i * cluster_bytes();
        // A 1500-byte file in 1024-byte clusters writes 1024 and then 476 bytes. The test on from
        // keeps substr() from throwing for clusters beyond the contents, which are left untouched.
        write_cluster(clusters[i], from < contents.size() ? contents.substr(from, cluster_bytes()) : "");
    }
    Entry e;
    e.name11 = short_name(dotted_name);
    e.attr = kAttrArchive;
    e.time = time;
    e.date = date;
    e.first_cluster = clusters.empty() ? 0 : clusters.front();
    e.size = static_cast<uint32_t>(contents.size());
    return add_entry(dir, e);
}

uint16_t ImageBuilder::add_dir(uint16_t parent, const std::string& dotted_name,
                               std::vector<uint16_t> clusters) {
    if (clusters.empty())
        clusters = allocate(1);
    std::set<uint16_t> distinct;
    for (uint16_t c : clusters) {
        check_cluster(c);
        if (fat(c) != 0 || !distinct.insert(c).second) {
            throw std::invalid_argument("cluster " + std::to_string(c) + " is already in use");
        }
    }
    // The slot in the parent is taken first, so that a full parent throws
    // before anything of the new directory has been written.
    Entry e;
    e.name11 = short_name(dotted_name);
    e.attr = kAttrDirectory;
    e.time = dos_time(10, 30, 0);
    e.date = dos_date(1994, 5, 17);
    e.first_cluster = clusters.front();
    // Called only for its exception; add_entry() looks the slot up again at the end.
    next_slot(parent);
    link_chain(clusters);
    // The clusters may still hold a deleted file's bytes, which would read as directory entries.
    // Clearing them has to come after linking is settled and before the first entry is added.
    for (uint16_t c : clusters) write_cluster(c, std::string(cluster_bytes(), '\0'));
    // "." names the directory itself; ".." its parent, with 0 standing for
    // the root directory, which has no cluster.
    Entry dot = e;
    dot.name11 = short_name(".");
    add_entry(clusters.front(), dot);
    Entry dotdot = e;
    dotdot.name11 = short_name("..");
    dotdot.first_cluster = parent;
    add_entry(clusters.front(), dotdot);
    add_entry(parent, e);
    return clusters.front();
}

// Writes only the long-name entries, after the last slot in use. The matching short entry has to
// be added next, under the same 11 bytes, or the checksum and the position no longer tie the two
// together.
void ImageBuilder::add_long_name(uint16_t dir, const std::string& long_name_utf8,
                                 const std::string& short_name11) {
    if (short_name11.size() != 11)
        throw std::invalid_argument("a short name is 11 bytes");
    std::vector<uint16_t> units = utf8_to_utf16(long_name_utf8);
    if (units.empty() || units.size() > 255)
        throw std::invalid_argument("a long name has 1 to 255 characters");
    // The name ends with a 0 unit when it does not fill its last entry, and
    // the rest of that entry is padded with 0xFFFF.
    const size_t parts = (units.size() + 12) / 13;
    // A name of 15 units takes two entries: one 0 unit and ten of 0xFFFF fill up the 26 places. A
    // name of exactly 13 fills its entry and gets no 0 at all.
    if (units.size() % 13 != 0)
        units.push_back(0);
    units.resize(parts * 13, 0xFFFF);
    // The short entry would land at next_slot + parts, so that slot has to exist too. Checking
    // before the first write avoids leaving half a long name.
    if (next_slot(dir) + static_cast<int>(parts) >= dir_slot_count(dir)) {
        throw std::invalid_argument("directory has no room for the long name and its short entry");
    }
    const uint8_t checksum = short_name_checksum(short_name11);
    // The fragments stand in reverse order before the short entry: the last
    // part first, its sequence number marked with 0x40.
    for (size_t k = parts; k >= 1; --k) {
        // Each entry written makes its slot count as used, so next_slot() moves on by one every
        // time round.
        uint8_t* e = image_.data() + dir_slot_offset(dir, next_slot(dir));
        std::fill_n(e, kDirEntrySize, 0);
        // For a name in two parts the order bytes are 0x42 and then 0x01. The order byte is never
        // 0, so the slot does not look empty.
        e[kLfnOrder] = static_cast<uint8_t>(k | (k == parts ? kLfnLastFlag : 0));
        e[kDirAttr] = kAttrLongName;
        e[kLfnChecksum] = checksum;
        store_le16(e + kLfnFirstCluster, 0);
        for (int u = 0; u < 13; ++u) store_le16(e + kLfnUnitOffsets[u], units[(k - 1) * 13 + u]);
    }
}

// Deletes as DOS does, along with the long-name entries in front. chain() returns its own list, so
// clearing FAT entries does not cut the walk short.
void ImageBuilder::delete_entry(uint16_t dir, int index) {
    uint8_t* e = image_.data() + dir_slot_offset(dir, index);
    // The chain is freed in every copy; the entry keeps its size and first
    // cluster, which is what makes the file recoverable.
    for (uint16_t c : chain(load_le16(e + kDirFirstCluster))) set_fat(c, 0);
    e[kDirName] = kDeletedMark;
    // Walks backwards over the long-name entries directly before the short one, and stops at an
    // ordinary entry or one already deleted, which belongs to something else.
    for (int i = index - 1; i >= 0; --i) {
        uint8_t* lfn = image_.data() + dir_slot_offset(dir, i);
        if (lfn[kDirAttr] != kAttrLongName || lfn[0] == kDeletedMark)
            break;
        lfn[0] = kDeletedMark;
    }
}

int ImageBuilder::add_volume_label(const std::string& label11) {
    if (label11.size() != 11)
        throw std::invalid_argument("a volume label is 11 bytes");
    // DOS keeps the label in the root directory; the boot sector holds a copy
    // that fsck.fat compares with it.
    std::copy(label11.begin(), label11.end(), volume() + kBootLabel);
    Entry e;
    e.name11 = label11;
    e.attr = kAttrVolume;
    e.time = dos_time(10, 30, 0);
    e.date = dos_date(1994, 5, 17);
    return add_entry(0, e);
}

// ---------------------------------------------------------------------------
// The image and its damage

void ImageBuilder::write_file(const std::string& path) const {
    write_bytes(path, image_);
}

// Overwrites a field in little-endian order to make a volume lie about itself. The range check
// runs to the end of the image, not of the boot sector, and the builder goes on computing offsets
// from its own Geometry.
void ImageBuilder::set_boot_field(int offset, int width, uint32_t value) {
    if (offset < 0 || (width != 1 && width != 2 && width != 4) ||
        volume_offset() + uint64_t(offset) + uint64_t(width) > image_.size()) {
        throw std::invalid_argument("no such boot sector field");
    }
    uint8_t* p = volume() + offset;
    if (width == 1)
        p[0] = static_cast<uint8_t>(value);
    if (width == 2)
        store_le16(p, static_cast<uint16_t>(value));
    if (width == 4)
        store_le32(p, value);
}

// Cuts the image to length bytes, or extends it with zeros when length is greater. The sector
// counts in the boot sector and partition table stay as they were.
void ImageBuilder::truncate(size_t length) {
    image_.resize(length);
}

// The bytes repeat every 23, which does not divide a sector: 512 leaves 6 over, so the second
// sector starts at seed + 6. Sectors read in the wrong order therefore show up as different
// contents.
std::string pattern(size_t n, char seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return s;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and
// platform.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, 0);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Fills one of the four entries in a table in any sector of a raw disk, replacing what that slot
// held and leaving the others alone. first and count are stored unchanged, and the CHS fields stay
// 0.
void put_mbr_entry(std::vector<uint8_t>& disk, uint64_t table_lba, int slot, uint8_t type, uint32_t first,
                   uint32_t count) {
    const uint64_t table = table_lba * kMbrUnit;
    if (slot < 0 || slot > 3 || table + kMbrUnit > disk.size())
        throw std::invalid_argument("no partition entry " + std::to_string(slot) + " in sector " +
                                    std::to_string(table_lba));
    // Slot 3 starts at 0x1EE and ends just before the signature at 0x1FE.
    uint8_t* e = disk.data() + table + kMbrTable + 16 * slot;
    std::fill_n(e, 16, uint8_t{0});
    e[kPartType] = type;
    store_le32(e + kPartFirstLba, first);
    store_le32(e + kPartSectorCount, count);
    disk[table + kBootMagic] = 0x55;
    disk[table + kBootMagic + 1] = 0xAA;
}

}  // namespace tarvix::test
