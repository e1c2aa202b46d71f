// Mounting FAT12/FAT16 volumes and the sector layer over them.
//
// A volume lives in an image file, on a block device, or (in tests) in memory.
// It is found at the start of its store or inside an MBR partition, and its
// boot sector has to pass every check below before the program may see it:
// the program trusts DriveParams completely, so a volume whose fields would
// make it compute nonsense is refused here, with its reason, and nothing is
// ever written to it.
#include "host/volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/bytes.h"
#include "host/console.h"

namespace tarvix::host {

namespace {

// ---------------------------------------------------------------------------
// Image files and block devices

// pread and pwrite move whatever they can and may be interrupted; these loops
// move everything or fail. Zero bytes before the end is a short transfer.
bool read_fully(int fd, uint64_t offset, size_t n, uint8_t* buf) {
    while (n > 0) {
        const ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

bool write_fully(int fd, uint64_t offset, size_t n, const uint8_t* buf) {
    while (n > 0) {
        const ssize_t put = pwrite(fd, buf, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buf += put;
        n -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool sync_fd(int fd) {
    while (fdatasync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// An image file or a block device. It is opened for reading only; the first
// write opens it a second time for writing, so that listing a read-only image
// works and a device is claimed for writing only when a file is recovered.
// Every drive mounted from the same file (the partitions of one disk image)
// shares one OpenFile, and so one lock and one descriptor for writing.
class OpenFile {
  public:
    OpenFile(std::string path, int fd, const struct stat& st) : path_(std::move(path)), fd_(fd), st_(st) {}
    ~OpenFile() {
        if (write_fd_ >= 0)
            close(write_fd_);
        close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool same_file(const struct stat& st) const {
        if ((st.st_mode & S_IFMT) != (st_.st_mode & S_IFMT))
            return false;
        return S_ISBLK(st_.st_mode) ? st.st_rdev == st_.st_rdev
                                    : st.st_dev == st_.st_dev && st.st_ino == st_.st_ino;
    }

    bool read_at(uint64_t offset, size_t n, uint8_t* buf) { return read_fully(fd_, offset, n, buf); }

    // A write is on stable storage before it returns, so the order in which
    // the program writes (FAT copies first, the directory sector last) is the
    // order in which its sectors survive a crash.
    bool write_at(uint64_t offset, size_t n, const uint8_t* buf) {
        if (!open_for_writing())
            return false;
        return write_fully(write_fd_, offset, n, buf) && sync_fd(write_fd_);
    }

    bool sync() { return write_fd_ < 0 || sync_fd(write_fd_); }

    uint64_t size() {
        if (S_ISBLK(st_.st_mode)) {
            const off_t end = lseek(fd_, 0, SEEK_END);
            return end < 0 ? 0 : static_cast<uint64_t>(end);
        }
        struct stat now;
        return fstat(fd_, &now) == 0 ? static_cast<uint64_t>(now.st_size) : 0;
    }

  private:
    // A block device is opened with O_EXCL, which Linux refuses while a file
    // system on it is mounted: a mounted disk is never written behind the
    // kernel's back. The path is opened again, so it must still name the file
    // that was mounted.
    bool open_for_writing() {
        if (write_fd_ >= 0)
            return true;
        const bool block = S_ISBLK(st_.st_mode);
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC | (block ? O_EXCL : 0));
        if (fd < 0)
            return false;
        struct stat st;
        if (fstat(fd, &st) != 0 || !same_file(st)) {
            close(fd);
            return false;
        }
        write_fd_ = fd;
        return true;
    }

    std::string path_;
    int fd_;
    struct stat st_;
    int write_fd_ = -1;
};

// The files open for the mounted drives, to find the one a further --drive
// names again.
std::vector<std::weak_ptr<OpenFile>> open_files;

class FileStore : public BlockStore {
  public:
    explicit FileStore(std::shared_ptr<OpenFile> file) : file_(std::move(file)) {}
    bool read_at(uint64_t offset, size_t n, uint8_t* buf) override { return file_->read_at(offset, n, buf); }
    bool write_at(uint64_t offset, size_t n, const uint8_t* buf) override {
        return file_->write_at(offset, n, buf);
    }
    bool sync() override { return file_->sync(); }
    uint64_t size() override { return file_->size(); }

  private:
    std::shared_ptr<OpenFile> file_;
};

// ---------------------------------------------------------------------------
// The boot sector

// BIOS parameter block fields, as offsets from the start of the volume.
constexpr int kOemName = 0x03;
constexpr int kBytesPerSector = 0x0B;
constexpr int kSectorsPerCluster = 0x0D;
constexpr int kReservedSectors = 0x0E;
constexpr int kFatCount = 0x10;
constexpr int kRootEntries = 0x11;
constexpr int kTotalSectors16 = 0x13;
constexpr int kMedia = 0x15;
constexpr int kSectorsPerFat16 = 0x16;
constexpr int kTotalSectors32 = 0x20;
constexpr int kSectorsPerFat32 = 0x24;  // only in a FAT32 boot sector
constexpr int kFat32Type = 0x52;        // "FAT32   ", only in a FAT32 boot sector
constexpr int kSignature = 0x1FE;       // 0x55 0xAA, in boot sectors and MBRs alike

constexpr size_t kBootBytes = 512;

// More data clusters than this make a FAT32 volume.
constexpr uint32_t kMaxFat16Clusters = 65524;
// The 16-bit FAT starts when max_cluster - 1 exceeds this, in the program and
// the namespace alike.
constexpr uint32_t kFat12Limit = 4085;

bool is_power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool has_jump(const uint8_t* b) {
    return (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
}

// A BPB whose fields all hold values a formatter writes. Boot sectors are
// recognised by it even without the jump instruction in front, and it is what
// tells a FAT boot sector apart from an MBR whose code happens to look like one.
bool plausible_bpb(const uint8_t* b) {
    const uint16_t bps = load_le16(b + kBytesPerSector);
    const uint8_t media = b[kMedia];
    return is_power_of_two(bps) && bps >= 256 && bps <= 4096 && is_power_of_two(b[kSectorsPerCluster]) &&
           b[kSectorsPerCluster] <= 128 && load_le16(b + kReservedSectors) >= 1 && b[kFatCount] >= 1 &&
           b[kFatCount] <= 16 && (media == 0xF0 || media >= 0xF8);
}

bool is_exfat(const uint8_t* b) {
    return std::memcmp(b + kOemName, "EXFAT   ", 8) == 0;
}

// A sector that is meant to be a boot sector, usable or not: a damaged one is
// refused with the check it fails, not as "no volume".
bool looks_like_boot_sector(const uint8_t* b) {
    return has_jump(b) || plausible_bpb(b) || is_exfat(b);
}

std::string num(uint64_t v) {
    return std::to_string(v);
}

// Checks a boot sector and fills the geometry from it. False with the reason
// in *why.
bool check_boot_sector(const uint8_t* b, Volume* v, std::string* why) {
    if (is_exfat(b)) {
        *why = "exFAT volumes are not supported";
        return false;
    }
    const uint32_t bps = load_le16(b + kBytesPerSector);
    const uint32_t spc = b[kSectorsPerCluster];
    const uint32_t reserved = load_le16(b + kReservedSectors);
    const uint32_t fats = b[kFatCount];
    const uint32_t root_entries = load_le16(b + kRootEntries);
    const uint32_t spf = load_le16(b + kSectorsPerFat16);
    const uint16_t total16 = load_le16(b + kTotalSectors16);
    const uint32_t total = total16 != 0 ? total16 : load_le32(b + kTotalSectors32);

    if (!is_power_of_two(bps) || bps < 256 || bps > 4096) {
        *why = "bytes per sector (" + num(bps) + ") is not a power of two from 256 to 4096";
        return false;
    }
    if (!is_power_of_two(spc) || spc > 128) {
        *why = "sectors per cluster (" + num(spc) + ") is not a power of two from 1 to 128";
        return false;
    }
    if (spc * bps > 32768) {
        *why = "a cluster of " + num(spc * bps) + " bytes is larger than 32 KiB";
        return false;
    }
    if (reserved < 1) {
        *why = "the boot sector reserves no sectors";
        return false;
    }
    if (fats < 1 || fats > 16) {
        *why = "the number of FAT copies (" + num(fats) + ") is not from 1 to 16";
        return false;
    }
    // A FAT32 boot sector keeps its FAT size in a 32-bit field further on and
    // leaves the 16-bit one 0; it has no fixed root directory either. (In a
    // FAT12/FAT16 boot sector the same bytes hold the drive number and the
    // serial number, so the 32-bit field alone proves nothing.)
    if (spf == 0) {
        const bool fat32 = load_le32(b + kSectorsPerFat32) != 0 &&
                           (root_entries == 0 || std::memcmp(b + kFat32Type, "FAT32   ", 8) == 0);
        *why = fat32 ? "FAT32 volumes are not supported" : "the FAT has no sectors";
        return false;
    }
    if (root_entries < 1) {
        *why = "the root directory has no entries";
        return false;
    }
    const uint64_t first_root = reserved + uint64_t{fats} * spf;
    const uint64_t root_sectors = (uint64_t{root_entries} * 32 + bps - 1) / bps;
    const uint64_t first_data = first_root + root_sectors;
    const uint64_t clusters = total > first_data ? (total - first_data) / spc : 0;
    if (clusters < 1) {
        *why = "the total sector count (" + num(total) + ") leaves no data cluster";
        return false;
    }
    if (clusters > kMaxFat16Clusters) {
        *why = num(clusters) + " clusters make a FAT32 volume; FAT32 volumes are not supported";
        return false;
    }
    const uint64_t max_cluster = clusters + 1;
    const bool fat16 = max_cluster - 1 > kFat12Limit;
    const uint64_t fat_bytes = fat16 ? (max_cluster + 1) * 2 : ((max_cluster + 1) * 3 + 1) / 2;
    if (uint64_t{spf} * bps < fat_bytes) {
        *why = "the FAT (" + num(spf) + " sectors) is too small for " + num(clusters) + " clusters";
        return false;
    }
    // The program's geometry fields are 16-bit, as the DOS drive parameter
    // block's are: a volume whose root directory or data area starts beyond
    // sector 65535 cannot be described to it.
    if (first_root > 0xFFFF) {
        *why = "the root directory starts at sector " + num(first_root) + ", beyond sector 65535";
        return false;
    }
    if (first_data > 0xFFFF) {
        *why = "the data area starts at sector " + num(first_data) + ", beyond sector 65535";
        return false;
    }

    DriveParams& p = v->params;
    p = DriveParams{};
    p.bytes_per_sector = static_cast<uint16_t>(bps);
    p.cluster_mask = static_cast<uint16_t>(spc - 1);
    p.cluster_shift = 0;
    while ((1u << p.cluster_shift) < spc) ++p.cluster_shift;
    p.first_fat_sector = static_cast<uint16_t>(reserved);
    p.fat_count = static_cast<uint16_t>(fats);
    p.root_entries = static_cast<uint16_t>(root_entries);
    p.first_root_sector = static_cast<uint16_t>(first_root);
    p.first_data_sector = static_cast<uint16_t>(first_data);
    p.max_cluster = static_cast<uint16_t>(max_cluster);
    p.sectors_per_fat = static_cast<uint16_t>(spf);
    v->total_sectors = total;
    v->sectors_per_cluster = static_cast<uint16_t>(spc);
    return true;
}

// ---------------------------------------------------------------------------
// Partition tables

constexpr int kPartitionTable = 0x1BE;
constexpr int kEntrySize = 16;
constexpr int kEntryStatus = 0;
constexpr int kEntryType = 4;
constexpr int kEntryFirstLba = 8;
constexpr int kEntrySectors = 12;
// Partition tables count in 512-byte units.
constexpr uint64_t kTableUnit = 512;
// Far more logical drives than any disk has; a chain longer than this loops.
constexpr int kMaxLogical = 128;

bool is_fat_type(uint8_t t) {
    switch (t) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0E:  // FAT12, FAT16 < 32 MB, FAT16, FAT16 (LBA)
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1E:  // the same, hidden
            return true;
        default:
            return false;
    }
}

bool is_extended_type(uint8_t t) {
    return t == 0x05 || t == 0x0F || t == 0x85;
}

struct Partition {
    int number;  // as Linux numbers it: 1-4 primary, 5 and up logical
    uint8_t type;
    uint64_t first;  // in table units, from the start of the store
    uint64_t count;
};

// A sector read from the store as a partition table: the signature, and
// every entry in use marked active or not and starting inside the store.
bool is_partition_table(const uint8_t* s, uint64_t store_units) {
    if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
        return false;
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + kPartitionTable + i * kEntrySize;
        if (e[kEntryStatus] != 0x00 && e[kEntryStatus] != 0x80)
            return false;
        const uint32_t first = load_le32(e + kEntryFirstLba);
        const uint32_t count = load_le32(e + kEntrySectors);
        if (e[kEntryType] == 0 && count == 0)
            continue;
        if (first == 0 || count == 0 || first >= store_units)
            return false;
        ++used;
    }
    return used > 0;
}

// The logical drives of one extended partition, walked as Linux walks them:
// each extended boot record holds the data partition(s) of one logical drive,
// relative to itself, and a link to the next record, relative to the start of
// the extended partition. The walk stops at a link outside the store or the
// extended partition, a record seen before, or a missing signature.
void walk_extended(BlockStore& store, uint64_t store_units, const Partition& ext, std::vector<Partition>* out,
                   int* next_number) {
    std::set<uint64_t> seen;
    uint64_t record = ext.first;
    uint64_t record_size = ext.count;
    for (int steps = 0; steps < kMaxLogical; ++steps) {
        if (record >= store_units || !seen.insert(record).second)
            return;
        uint8_t s[kBootBytes];
        if (!store.read_at(record * kTableUnit, sizeof s, s))
            return;
        if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
            return;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* e = s + kPartitionTable + i * kEntrySize;
            const uint64_t first = load_le32(e + kEntryFirstLba);
            const uint64_t count = load_le32(e + kEntrySectors);
            if (count == 0 || is_extended_type(e[kEntryType]))
                continue;
            // The third and fourth entries often hold garbage; they count only
            // when they lie inside this record's part of the extended partition.
            if (i >= 2 && (first + count > record_size || record + first + count > ext.first + ext.count)) {
                continue;
            }
            out->push_back({(*next_number)++, e[kEntryType], record + first, count});
        }
        uint64_t link = 0;
        for (int i = 0; i < 4 && link == 0; ++i) {
            const uint8_t* e = s + kPartitionTable + i * kEntrySize;
            if (load_le32(e + kEntrySectors) != 0 && is_extended_type(e[kEntryType])) {
                link = load_le32(e + kEntryFirstLba);
                record_size = load_le32(e + kEntrySectors);
            }
        }
        if (link == 0 || link >= ext.count)
            return;
        record = ext.first + link;
    }
}

// Every partition of the table in sector 0: the primaries (extended ones
// included, as Linux lists them) and the logical drives.
std::vector<Partition> list_partitions(BlockStore& store, const uint8_t* mbr, uint64_t store_units) {
    std::vector<Partition> parts;
    std::vector<Partition> extended;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + kPartitionTable + i * kEntrySize;
        const Partition p{i + 1, e[kEntryType], load_le32(e + kEntryFirstLba), load_le32(e + kEntrySectors)};
        if (p.count == 0)
            continue;
        if (is_extended_type(p.type))
            extended.push_back(p);
        parts.push_back(p);
    }
    int next_number = 5;
    for (const Partition& ext : extended) walk_extended(store, store_units, ext, &parts, &next_number);
    return parts;
}

// ---------------------------------------------------------------------------
// Mounting

std::array<std::unique_ptr<Volume>, 26> volumes;
bool dry_run_on = false;

// Finds the volume in the store, checks its boot sector and fills v. False
// with the reason in *why.
bool find_volume(BlockStore& store, int partition, Volume* v, std::string* why) {
    const uint64_t size = store.size();
    const uint64_t units = size / kTableUnit;
    uint8_t s[kBootBytes];
    if (size < kBootBytes || !store.read_at(0, sizeof s, s)) {
        *why = "too short to hold a boot sector";
        return false;
    }
    const bool table = is_partition_table(s, units);
    uint64_t offset = 0;
    if (partition == 0 && !table) {
        if (!looks_like_boot_sector(s)) {
            *why = "no FAT12/FAT16 volume found";
            return false;
        }
    } else if (partition == 0 && plausible_bpb(s)) {
        // A boot sector whose code happens to look like a partition table:
        // its BPB decides.
    } else {
        if (!table) {
            *why = "no partition table, so partition " + num(partition) + " does not exist";
            return false;
        }
        const std::vector<Partition> parts = list_partitions(store, s, units);
        const Partition* chosen = nullptr;
        for (const Partition& p : parts) {
            if (partition == 0 ? is_fat_type(p.type) : p.number == partition) {
                chosen = &p;
                break;
            }
        }
        if (chosen == nullptr) {
            *why = partition == 0 ? "no FAT12/FAT16 partition found"
                                  : "partition " + num(partition) + " does not exist";
            return false;
        }
        if (is_extended_type(chosen->type)) {
            *why = "partition " + num(chosen->number) + " is an extended partition, not a volume";
            return false;
        }
        offset = chosen->first * kTableUnit;
        if (!store.read_at(offset, sizeof s, s)) {
            *why = "partition " + num(chosen->number) + " lies outside the image";
            return false;
        }
        if (!looks_like_boot_sector(s)) {
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X", chosen->type);
            *why = "partition " + num(chosen->number) + " (type " + type + ") holds no FAT12/FAT16 volume";
            return false;
        }
    }
    if (!check_boot_sector(s, v, why))
        return false;
    v->offset = offset;
    const uint64_t present = (size - offset) / v->params.bytes_per_sector;
    v->present_sectors = static_cast<uint32_t>(std::min<uint64_t>(present, v->total_sectors));
    return true;
}

bool mount_checked(char letter, std::unique_ptr<BlockStore> store, int partition, const std::string& name,
                   std::string* error, std::string* warning) {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') {
        *error = name + ": drive letter is not A to Z";
        return false;
    }
    if (volumes[letter - 'A'] != nullptr) {
        *error = name + ": drive " + std::string(1, letter) + " is already mounted";
        return false;
    }
    auto v = std::make_unique<Volume>();
    std::string why;
    if (!find_volume(*store, partition, v.get(), &why)) {
        *error = name + ": " + why;
        return false;
    }
    v->letter = letter;
    v->name = name;
    v->params.drive_index = static_cast<uint16_t>(letter - 'A');
    v->store = std::move(store);
    if (v->present_sectors < v->total_sectors) {
        *warning = name + ": image is shorter than its volume (" + num(v->present_sectors) + " of " +
                   num(v->total_sectors) + " sectors)";
    }
    volumes[letter - 'A'] = std::move(v);
    return true;
}

// "PATH@N" names partition N; anything else is a path as it stands.
void split_location(const std::string& location, std::string* path, int* partition) {
    *path = location;
    *partition = 0;
    const size_t at = location.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == location.size() || location.size() - at - 1 > 6)
        return;
    for (size_t i = at + 1; i < location.size(); ++i) {
        if (location[i] < '0' || location[i] > '9')
            return;
    }
    *path = location.substr(0, at);
    *partition = std::stoi(location.substr(at + 1));
}

// The range a transfer may touch: inside the volume and inside the store.
bool in_range(const Volume& v, uint32_t first, uint32_t count) {
    return uint64_t{first} + count <= v.present_sectors;
}

}  // namespace

// ---------------------------------------------------------------------------

bool MemoryStore::read_at(uint64_t offset, size_t n, uint8_t* buf) {
    ++reads;
    if (reads == fail_read_number)
        return false;
    if (offset > bytes_->size() || n > bytes_->size() - offset)
        return false;
    std::memcpy(buf, bytes_->data() + offset, n);
    return true;
}

bool MemoryStore::write_at(uint64_t offset, size_t n, const uint8_t* buf) {
    ++writes;
    if (read_only || writes == fail_write_number)
        return false;
    if (offset > bytes_->size() || n > bytes_->size() - offset)
        return false;
    std::memcpy(bytes_->data() + offset, buf, n);
    return true;
}

bool mount_path(char letter, const std::string& location, std::string* error, std::string* warning) {
    std::string path;
    int partition;
    split_location(location, &path, &partition);
    if (partition == 0 && path != location) {
        *error = location + ": partition 0 does not exist";
        return false;
    }
    // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *error = path + ": " +
                 (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an image file or a block device");
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::shared_ptr<OpenFile> file;
    for (const std::weak_ptr<OpenFile>& open : open_files) {
        std::shared_ptr<OpenFile> other = open.lock();
        if (other && other->same_file(st)) {
            // Another partition of a disk this run has open: it shares the
            // lock already held, and the writes go through one descriptor.
            close(fd);
            file = std::move(other);
            break;
        }
    }
    std::string device_warning;
    if (!file) {
        if (S_ISREG(st.st_mode)) {
            // The lock lasts as long as the descriptor, that is the whole run.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                *error = path + ": " +
                         (errno == EWOULDBLOCK ? std::string("image is in use by another process")
                                               : std::strerror(errno));
                close(fd);
                return false;
            }
        } else {
            // Only a probe: the device is claimed for writing at the first write.
            const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL);
            if (probe >= 0) {
                close(probe);
            } else if (errno == EBUSY) {
                device_warning = path + ": the device is in use (mounted?); writes to it will fail";
            }
        }
        file = std::make_shared<OpenFile>(path, fd, st);
        open_files.push_back(file);
    }
    auto store = std::make_unique<FileStore>(file);
    std::string short_warning;
    if (!mount_checked(letter, std::move(store), partition, location, error, &short_warning))
        return false;
    *warning = !device_warning.empty() ? device_warning : short_warning;
    if (!device_warning.empty() && !short_warning.empty())
        *warning += "\ntarvix: " + short_warning;
    return true;
}

bool mount_store(char letter, std::unique_ptr<BlockStore> store, int partition, const std::string& name,
                 std::string* error, std::string* warning) {
    auto* memory = dynamic_cast<MemoryStore*>(store.get());
    if (!mount_checked(letter, std::move(store), partition, name, error, warning))
        return false;
    if (memory != nullptr) {
        memory->reads = 0;
        memory->writes = 0;
    }
    return true;
}

void unmount_all() {
    for (auto& v : volumes) v.reset();
}

Volume* volume_at(int drive_index) {
    if (drive_index < 0 || drive_index >= 26)
        return nullptr;
    return volumes[drive_index].get();
}

Volume* volume_letter(char letter) {
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    return volumes[letter - 'A'].get();
}

bool sector_read(int drive_index, uint32_t first, uint32_t count, uint8_t* buf) {
    Volume* v = volume_at(drive_index);
    if (v == nullptr || !in_range(*v, first, count))
        return false;
    const size_t bps = v->params.bytes_per_sector;
    if (count > 0 && !v->store->read_at(v->offset + uint64_t{first} * bps, size_t{count} * bps, buf))
        return false;
    // Sectors written during a dry run read back as written.
    for (auto it = v->overlay.lower_bound(first); it != v->overlay.end() && it->first - first < count; ++it) {
        std::memcpy(buf + size_t{it->first - first} * bps, it->second.data(), bps);
    }
    return true;
}

bool sector_write(int drive_index, uint32_t first, uint32_t count, const uint8_t* buf) {
    Volume* v = volume_at(drive_index);
    if (v == nullptr || !in_range(*v, first, count))
        return false;
    const size_t bps = v->params.bytes_per_sector;
    if (dry_run_on) {
        for (uint32_t i = 0; i < count; ++i) {
            v->overlay[first + i].assign(buf + size_t{i} * bps, buf + size_t{i + 1} * bps);
        }
        return true;
    }
    return count == 0 || v->store->write_at(v->offset + uint64_t{first} * bps, size_t{count} * bps, buf);
}

void sync_all() {
    for (auto& v : volumes) {
        if (v != nullptr)
            v->store->sync();
    }
}

void set_dry_run(bool on) {
    dry_run_on = on;
}
bool dry_run() {
    return dry_run_on;
}

void volumes_finish() {
    if (!dry_run_on)
        return;
    size_t sectors = 0;
    for (auto& v : volumes) {
        if (v != nullptr)
            sectors += v->overlay.size();
    }
    console_write_native(Stream::Err,
                         "tarvix: dry run: " + std::to_string(sectors) + " sectors not written\n");
}

}  // namespace tarvix::host
