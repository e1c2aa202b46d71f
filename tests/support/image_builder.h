// Builds FAT12 and FAT16 volumes in memory for tests and for the demo image:
// exact geometry, files in chosen clusters, subdirectories, deleted entries
// freed as DOS frees them, long-name entries, code page 932 names, and
// deliberate damage.
//
// The builder is strict about what it is asked to make: a geometry that is not
// a FAT12 or FAT16 volume, a cluster that does not exist or is already in use,
// contents that do not fit, or a directory that runs out of slots throw
// std::invalid_argument. Broken volumes are made afterwards, on purpose, with
// set_boot_field, set_entry_bytes, set_fat and truncate.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/fat_codec.h"

namespace tarvix::test {

struct Geometry {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 1;
    uint16_t reserved_sectors = 1;
    uint8_t fat_count = 2;
    uint16_t root_entries = 224;
    uint32_t total_sectors = 2880;                             // of the volume
    uint16_t sectors_per_fat = 0;                              // 0: the smallest FAT that holds every cluster
    enum class Kind { Auto, Fat12, Fat16 } kind = Kind::Auto;  // Auto: by cluster count, as DOS decides
    uint8_t media = 0xF0;
    // Non-zero: the image starts with an MBR whose first primary partition
    // (type 0x01 for FAT12, 0x06 for FAT16) holds the volume at this sector,
    // counted in 512-byte units as partition tables count.
    uint32_t partition_lba = 0;

    static Geometry floppy_1440k() { return {}; }
    // A FAT16 volume of 32 MiB with 2 KiB clusters (its sector count needs
    // the 32-bit field of the boot sector).
    static Geometry fat16_32m() {
        Geometry g;
        g.sectors_per_cluster = 4;
        g.root_entries = 512;
        g.total_sectors = 65536;
        g.reserved_sectors = 4;
        g.media = 0xF8;
        return g;
    }
    // A FAT16 volume of 512-byte clusters whose FAT is 200 sectors long (256
    // entries each), more than a FAT window holds.
    static Geometry fat16_fat200() {
        Geometry g;
        g.root_entries = 512;
        g.sectors_per_fat = 200;
        g.total_sectors = 51600;
        g.media = 0xF8;
        g.kind = Kind::Fat16;
        return g;
    }
    // A FAT16 volume of 2 KiB clusters (4 sectors each), 20000 sectors long.
    static Geometry fat16_four_sector_clusters() {
        Geometry g;
        g.sectors_per_cluster = 4;
        g.root_entries = 512;
        g.total_sectors = 20000;
        g.media = 0xF8;
        g.kind = Kind::Fat16;
        return g;
    }
};

// Packed DOS time and date words.
uint16_t dos_time(unsigned hour, unsigned minute, unsigned second);
uint16_t dos_date(unsigned year, unsigned month, unsigned day);

// An 11-byte blank-padded short name from "NAME.EXT" (no case change, bytes
// as given, so code page 932 names pass as their bytes), in the form stored on
// the disk: a first byte 0xE5 (a Shift-JIS lead byte) becomes 0x05. "." and
// ".." stay as they are. A part too long for 8.3 throws std::invalid_argument.
std::string short_name(const std::string& dotted);

class ImageBuilder {
  public:
    explicit ImageBuilder(Geometry g = Geometry{});

    // Geometry as the volume records it.
    const Geometry& geometry() const { return g_; }
    uint16_t sectors_per_fat() const;
    uint32_t first_root_sector() const;  // volume-relative
    uint32_t first_data_sector() const;
    uint16_t max_cluster() const;  // data clusters + 1
    bool fat16() const;
    uint32_t cluster_bytes() const;
    uint64_t volume_offset() const;  // bytes before the volume (the MBR area)
    uint32_t root_dir_sectors() const;
    FatKind kind() const { return fat16() ? FatKind::fat16 : FatKind::fat12; }
    uint16_t end_mark() const { return static_cast<uint16_t>(fat_end_mark(kind())); }

    // FAT entries, written to every copy.
    uint16_t fat(uint16_t cluster) const;  // from the first copy
    uint16_t fat_copy(int copy, uint16_t cluster) const;
    void set_fat(uint16_t cluster, uint16_t value);
    void link_chain(const std::vector<uint16_t>& clusters);  // c0 -> c1 -> ... -> end mark

    // Bytes of one cluster (written from the start, the rest left as is).
    void write_cluster(uint16_t cluster, const std::string& bytes);
    std::string read_cluster(uint16_t cluster) const;

    // Directories are named by their first cluster, 0 for the root directory.
    struct Entry {
        std::string name11;  // 11 bytes, e.g. short_name("README.TXT")
        uint8_t attr = 0x20;
        uint16_t time = 0;
        uint16_t date = 0;
        uint16_t first_cluster = 0;
        uint32_t size = 0;
    };
    // Writes entry into the next slot after the last one used in dir (slots
    // are never reused) and returns its index in the directory.
    int add_entry(uint16_t dir, const Entry& entry);
    // The 32 bytes of slot index of dir (for checks and for damage).
    std::string entry_bytes(uint16_t dir, int index) const;
    void set_entry_bytes(uint16_t dir, int index, const std::string& bytes32);

    // A file whose contents fill the given clusters in order, chained in the
    // FAT (clusters empty: the lowest free clusters, as many as needed).
    // Returns the slot index.
    int add_file(uint16_t dir, const std::string& dotted_name, const std::string& contents,
                 std::vector<uint16_t> clusters = {}, uint16_t date = dos_date(1994, 5, 17),
                 uint16_t time = dos_time(10, 30, 0));
    // A subdirectory with "." and ".." in the given clusters (empty: one free
    // cluster). Returns its first cluster.
    uint16_t add_dir(uint16_t parent, const std::string& dotted_name, std::vector<uint16_t> clusters = {});
    // Long-name entries for long_name (UTF-8, turned into UTF-16) placed just
    // before a short entry added next with add_file/add_dir/add_entry.
    void add_long_name(uint16_t dir, const std::string& long_name_utf8, const std::string& short_name11);
    // Deletes as DOS does: first name byte 0xE5, the chain set free in every
    // FAT copy; size and first cluster stay in the entry. Long-name entries
    // directly before it are marked deleted too, as Windows and mtools do.
    void delete_entry(uint16_t dir, int index);
    // A volume label entry in the root directory.
    int add_volume_label(const std::string& label11);

    // Free clusters in the FAT (2..max_cluster holding 0).
    uint32_t free_clusters() const;

    // The whole image.
    std::vector<uint8_t>& bytes() { return image_; }
    const std::vector<uint8_t>& bytes() const { return image_; }
    std::shared_ptr<std::vector<uint8_t>> shared_bytes() const {
        return std::make_shared<std::vector<uint8_t>>(image_);
    }
    void write_file(const std::string& path) const;

    // Damage: a boot sector field (offset from the start of the volume, width
    // 1, 2 or 4 bytes), and the image cut to a length.
    void set_boot_field(int offset, int width, uint32_t value);
    void truncate(size_t length);

    // The clusters of the chain that starts at first, following the first FAT
    // copy up to an end mark, a free or out-of-range entry, or a loop.
    std::vector<uint16_t> chain(uint16_t first) const;

  private:
    uint8_t* volume();
    const uint8_t* volume() const;
    uint64_t dir_slot_offset(uint16_t dir, int index) const;  // byte offset in the image
    int dir_slot_count(uint16_t dir) const;
    int next_slot(uint16_t dir);
    uint64_t cluster_offset(uint16_t cluster) const;  // byte offset in the image
    std::span<uint8_t> fat_bytes(int copy);           // copy 0 is the first
    std::span<const uint8_t> fat_bytes(int copy) const;
    void check_cluster(uint16_t cluster) const;
    std::vector<uint16_t> allocate(size_t count) const;
    void write_boot_sector();
    void write_mbr();

    Geometry g_;
    uint16_t sectors_per_fat_ = 0;
    uint16_t max_cluster_ = 0;
    bool fat16_ = false;
    std::vector<uint8_t> image_;
};

// n bytes of a pattern that tells files and offsets apart: seed, seed + 1, ...
// seed + 22, over again.
std::string pattern(size_t n, char seed);

// n bytes that no pattern repeats, the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

// A partition entry of the partition table in the 512-byte sector table_lba
// of disk (0: the MBR; an extended partition's record otherwise): slot 0 to
// 3, its type, first sector and sector count in 512-byte units, the other
// bytes of the entry zero. The record's 0x55 0xAA signature is set too.
void put_mbr_entry(std::vector<uint8_t>& disk, uint64_t table_lba, int slot, uint8_t type, uint32_t first,
                   uint32_t count);

}  // namespace tarvix::test
