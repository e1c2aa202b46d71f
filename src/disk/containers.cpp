#include "disk/containers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/bytes.h"
#include "base/numbers.h"
#include "disk/boot_sector.h"

namespace tarvix::host {

namespace {

// The 32-byte header of Anex86's hard-disk (HDI) and floppy (FDI) images;
// the sectors follow at its header size, in LBA order.
constexpr size_t kAnexHeader = 32;
constexpr int kAnexDummy = 0x00;
constexpr int kAnexHeaderSize = 0x08;
constexpr int kAnexDataSize = 0x0C;
constexpr int kAnexSectorSize = 0x10;
constexpr int kAnexSectors = 0x14;
constexpr int kAnexHeads = 0x18;
constexpr int kAnexCylinders = 0x1C;

// T98-Next's hard-disk image (NHD): a magic string, a comment and the geometry.
constexpr char kNhdMagic[] = "T98HDDIMAGE.R0";  // with its NUL: 15 bytes
constexpr size_t kNhdMagicBytes = 15;
constexpr size_t kNhdHeader = 0x200;
constexpr int kNhdHeaderSize = 0x110;
constexpr int kNhdCylinders = 0x114;
constexpr int kNhdHeads = 0x118;
constexpr int kNhdSectors = 0x11A;
constexpr int kNhdSectorSize = 0x11C;

constexpr FloppyFormat kFloppyFormats[] = {
    {"1.25 MB", 77, 2, 8, 1024, 0xFE, 2, 2, 192, 1, true},
    {"1.21 MB", 80, 2, 15, 512, 0xF9, 2, 7, 224, 1, true},
    {"1.44 MB", 80, 2, 18, 512, 0xF0, 2, 9, 224, 1, false},
    {"640 KB", 80, 2, 8, 512, 0xFB, 2, 2, 112, 2, true},
    {"720 KB", 80, 2, 9, 512, 0xF9, 2, 3, 112, 2, true},
};

std::string hex32(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

bool is_power_of_two(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool has_extension(const std::string& path, const char* ext) {
    const size_t n = std::strlen(ext);
    if (path.size() <= n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = path[path.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i])
            return false;
    }
    return true;
}

// What a file that begins with a disk's own first sector holds at its start:
// a boot sector or a partition table, not a container header.
bool looks_headerless(const uint8_t* head, size_t n) {
    if (n >= kBootBytes && head[kSignature] == 0x55 && head[kSignature + 1] == 0xAA)
        return true;
    return n >= kBootBytes && plausible_bpb(head);
}

// The checks every container's geometry must pass; false with the field in *why.
bool check_geometry(uint64_t sector_size, uint64_t min_sector, uint64_t max_sector, uint64_t sectors,
                    uint64_t heads, uint64_t cylinders, std::string* why) {
    if (!is_power_of_two(sector_size) || sector_size < min_sector || sector_size > max_sector) {
        *why = "sector size (" + num(sector_size) + ") is not a power of two from " + num(min_sector) +
               " to " + num(max_sector);
        return false;
    }
    if (sectors < 1 || sectors > 255) {
        *why = "sectors per track (" + num(sectors) + ") is not from 1 to 255";
        return false;
    }
    if (heads < 1 || heads > 255) {
        *why = "heads (" + num(heads) + ") is not from 1 to 255";
        return false;
    }
    if (cylinders < 1 || cylinders > 65535) {
        *why = "cylinders (" + num(cylinders) + ") is not from 1 to 65535";
        return false;
    }
    return true;
}

// A header in front of the sectors: no smaller than its format's own
// (smallest says how large that is), and ending inside the file.
bool check_header(uint64_t header, uint64_t min_header, const char* smallest, uint64_t file_size,
                  std::string* why) {
    if (header < min_header) {
        *why = "header size (" + num(header) + ") is smaller than " + smallest;
        return false;
    }
    if (header > file_size) {
        *why =
            "header size (" + num(header) + ") is beyond the end of the file (" + num(file_size) + " bytes)";
        return false;
    }
    return true;
}

// The sectors after the header begin on a sector boundary of the file.
bool check_header_end(uint64_t header, uint64_t sector_size, std::string* why) {
    if (header % sector_size != 0) {
        *why = "header size (" + num(header) + ") is not a multiple of the sector size (" + num(sector_size) +
               ")";
        return false;
    }
    return true;
}

// A hard disk or floppy whose sectors follow its header one after another,
// its geometry checked by check_geometry (so every field fits 32 bits).
Container disk_container(ContainerKind kind, uint64_t header, uint64_t data, uint64_t sector_size,
                         uint64_t cylinders, uint64_t heads, uint64_t sectors) {
    Container c;
    c.kind = kind;
    c.data_offset = header;
    c.data_size = data;
    c.sector_size = static_cast<uint32_t>(sector_size);
    c.cylinders = static_cast<uint32_t>(cylinders);
    c.heads = static_cast<uint32_t>(heads);
    c.sectors = static_cast<uint32_t>(sectors);
    return c;
}

// HDI and FDI share their header. The file is one only when every field
// holds and the sizes add up to the file's exactly.
bool read_anex(const uint8_t* h, uint64_t file_size, bool fdi, Container* c, std::string* why) {
    if (const uint32_t dummy = load_le32(h + kAnexDummy); dummy != 0) {
        *why = "first field (" + hex32(dummy) + ") is not 0";
        return false;
    }
    const uint64_t header = load_le32(h + kAnexHeaderSize);
    const uint64_t data = load_le32(h + kAnexDataSize);
    const uint64_t ss = load_le32(h + kAnexSectorSize);
    const uint64_t spt = load_le32(h + kAnexSectors);
    const uint64_t heads = load_le32(h + kAnexHeads);
    const uint64_t cyls = load_le32(h + kAnexCylinders);
    if (!check_header(header, kAnexHeader, "the header", file_size, why) ||
        !check_geometry(ss, fdi ? 128 : 256, fdi ? 1024 : 2048, spt, heads, cyls, why) ||
        !check_header_end(header, ss, why))
        return false;
    const uint64_t product = cyls * heads * spt * ss;
    if (data != product) {
        *why = "data size (" + num(data) + ") is not cylinders x heads x sectors x sector size (" +
               num(product) + ")";
        return false;
    }
    if (header + data != file_size) {
        *why = "header size + data size (" + num(header + data) + ") is not the file size (" +
               num(file_size) + ")";
        return false;
    }
    *c = disk_container(fdi ? ContainerKind::Fdi : ContainerKind::Hdi, header, data, ss, cyls, heads, spt);
    return true;
}

bool read_nhd(const uint8_t* h, uint64_t file_size, Container* c, std::string* why) {
    const uint64_t header = load_le32(h + kNhdHeaderSize);
    const uint64_t cyls = load_le32(h + kNhdCylinders);
    const uint64_t heads = load_le16(h + kNhdHeads);
    const uint64_t spt = load_le16(h + kNhdSectors);
    const uint64_t ss = load_le16(h + kNhdSectorSize);
    if (!check_header(header, kNhdHeader, "512", file_size, why) ||
        !check_geometry(ss, 256, 2048, spt, heads, cyls, why) || !check_header_end(header, ss, why))
        return false;
    const uint64_t data = cyls * heads * spt * ss;
    if (header + data > file_size) {
        *why = "the sectors end at byte " + num(header + data) + ", beyond the end of the file (" +
               num(file_size) + " bytes)";
        return false;
    }
    *c = disk_container(ContainerKind::Nhd, header, data, ss, cyls, heads, spt);
    return true;
}

// D88: a 0x2B0-byte header (name, write protection, media, the disk's size
// and the file offset of each of 164 tracks), then per track a run of sector
// records, each a 16-byte ID header and its data, in the order the sectors
// pass the head (interleaved, so never at a computed position).
constexpr size_t kD88Header = 0x2B0;
constexpr int kD88Protect = 0x1A;
constexpr int kD88Media = 0x1B;
constexpr int kD88DiskSize = 0x1C;
constexpr int kD88Tracks = 0x20;
constexpr int kD88TrackCount = 164;
constexpr size_t kD88Record = 16;

// Where track t starts in the image, 0 for a track the disk does not have.
uint32_t d88_track_at(const uint8_t* h, int t) {
    return load_le32(h + kD88Tracks + 4 * static_cast<ptrdiff_t>(t));
}

bool d88_header_shape(const uint8_t* h, uint64_t file_size) {
    const uint32_t disk = load_le32(h + kD88DiskSize);
    if (h[kD88Protect] != 0x00 && h[kD88Protect] != 0x10)
        return false;
    if (h[kD88Media] != 0x00 && h[kD88Media] != 0x10 && h[kD88Media] != 0x20)
        return false;
    if (disk < kD88Header || disk > file_size || std::memchr(h, 0, 17) == nullptr)
        return false;
    for (int t = 0; t < kD88TrackCount; ++t) {
        const uint32_t at = d88_track_at(h, t);
        if (at != 0 && (at < kD88Header || at >= disk))
            return false;
    }
    return load_le32(h + kD88Tracks) != 0;
}

// Walks every track's records and maps each sector (cylinder, head, R from
// 1) to its data. A disk whose tracks do not all hold the same sectors 1 to
// n of one size is refused: its sectors have no LBA order.
bool read_d88(BlockStore& medium, const uint8_t* h, uint64_t file_size, Container* c, std::string* why) {
    const uint64_t disk = load_le32(h + kD88DiskSize);
    int last_track = -1;
    for (int t = 0; t < kD88TrackCount; ++t) {
        if (d88_track_at(h, t) != 0)
            last_track = t;
    }
    const int tracks = (last_track + 2) / 2 * 2;  // whole cylinders, both sides
    uint32_t spt = 0, size = 0;
    auto map = std::make_shared<std::vector<uint64_t>>();
    for (int t = 0; t < tracks; ++t) {
        const std::string track = "D88 track " + num(static_cast<uint64_t>(t)) + ": ";
        uint64_t at = d88_track_at(h, t);
        if (at == 0) {
            *why = track + "missing";
            return false;
        }
        std::vector<uint64_t> data;  // by R - 1
        uint32_t count = 0;
        for (uint32_t i = 0; i == 0 || i < count; ++i) {
            uint8_t r[kD88Record];
            if (at + kD88Record > disk || !medium.read_at(at, sizeof r, r).ok()) {
                *why =
                    track + "record " + num(i + 1) + " at byte " + num(at) + " lies past the end of the disk";
                return false;
            }
            const uint32_t n = load_le16(r + 4);
            const uint32_t length = load_le16(r + 0x0E);
            if (i == 0) {
                count = n;
                if (count < 1 || count > 128) {
                    *why = track + "sector count (" + num(count) + ") is not from 1 to 128";
                    return false;
                }
                data.assign(count, 0);
            }
            if (r[3] > 7 || length != (128u << r[3])) {
                *why = track + "record " + num(i + 1) + ": data length (" + num(length) +
                       ") is not 128 << N (N " + num(r[3]) + ")";
                return false;
            }
            if (r[0] != t / 2 || r[1] != t % 2) {
                *why = track + "record " + num(i + 1) + ": cylinder " + num(r[0]) + " head " + num(r[1]) +
                       " is not the track's";
                return false;
            }
            const uint32_t sector = r[2];
            if (sector < 1 || sector > count) {
                *why = track + "sector number (" + num(sector) + ") is not from 1 to " + num(count);
                return false;
            }
            if (data[sector - 1] != 0) {
                *why = track + "sector " + num(sector) + " appears twice";
                return false;
            }
            if (at + kD88Record + length > disk) {
                *why = track + "sector " + num(sector) + " ends past the end of the disk";
                return false;
            }
            if (t == 0 && i == 0) {
                spt = count;
                size = length;
            }
            if (count != spt || length != size) {
                *why = track + "its sectors (" + num(count) + " of " + num(length) +
                       " bytes) differ from track 0's (" + num(spt) + " of " + num(size) + " bytes)";
                return false;
            }
            data[sector - 1] = at + kD88Record;
            at += kD88Record + length;
        }
        map->insert(map->end(), data.begin(), data.end());
    }
    *c = Container{};
    c->kind = ContainerKind::D88;
    c->data_size = uint64_t{map->size()} * size;
    c->sector_size = size;
    c->cylinders = static_cast<uint32_t>(tracks / 2);
    c->heads = 2;
    c->sectors = spt;
    c->sector_map = std::move(map);
    if (h[kD88Protect] == 0x10)
        c->write_refusal = "the D88 image is write-protected";
    else if (disk != file_size)
        c->write_refusal = "the D88 file holds more than one disk";
    return true;
}

// A D88 image's sectors in LBA order.
class D88Store : public BlockStore {
  public:
    D88Store(std::unique_ptr<BlockStore> file, const Container& c)
        : file_(std::move(file)), map_(c.sector_map), size_(c.sector_size), refusal_(c.write_refusal) {}

    IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) override {
        return move(offset, n,
                    [&](uint64_t at, size_t k, size_t done) { return file_->read_at(at, k, buf + done); });
    }
    IoResult read_fresh_at(uint64_t offset, size_t n, uint8_t* buf) override {
        return move(offset, n, [&](uint64_t at, size_t k, size_t done) {
            return file_->read_fresh_at(at, k, buf + done);
        });
    }
    IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) override {
        if (!refusal_.empty())
            return io_refused(EROFS, offset);
        return move(offset, n,
                    [&](uint64_t at, size_t k, size_t done) { return file_->write_at(at, k, buf + done); });
    }
    IoResult sync() override { return file_->sync(); }
    uint64_t size() override { return uint64_t{map_->size()} * size_; }
    void mounted() override { file_->mounted(); }
    bool claim_for_writing(std::string* why) override {
        if (!refusal_.empty()) {
            *why = refusal_;
            return false;
        }
        return file_->claim_for_writing(why);
    }

  private:
    // Each piece goes to its own record: only the records' data bytes are
    // ever touched, never their headers.
    template <typename Transfer>
    IoResult move(uint64_t offset, size_t n, Transfer transfer) {
        size_t done = 0;
        while (done < n) {
            const uint64_t at = offset + done;
            const uint64_t sector = at / size_;
            if (sector >= map_->size())
                return io_failed(kEndOfMedium, at);
            const uint64_t within = at % size_;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n - done, size_ - within));
            if (const IoResult r = transfer((*map_)[sector] + within, k, done); !r.ok()) {
                // Only a first piece that moved nothing leaves the medium as
                // it was.
                IoResult failed = io_failed(r.error, at);
                failed.untouched = done == 0 && r.untouched;
                return failed;
            }
            done += k;
        }
        return {};
    }

    std::unique_ptr<BlockStore> file_;
    std::shared_ptr<const std::vector<uint64_t>> map_;
    uint64_t size_;
    std::string refusal_;
};

}  // namespace

const char* container_name(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Hdi:
            return "HDI";
        case ContainerKind::Fdi:
            return "FDI";
        case ContainerKind::Nhd:
            return "NHD";
        case ContainerKind::D88:
            return "D88";
        default:
            return "raw";
    }
}

bool identify_container(BlockStore& medium, const std::string& path, Container* c, std::string* why) {
    const uint64_t size = medium.size();
    uint8_t head[kD88Header] = {};
    const size_t got = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    if (got > 0) {
        if (const IoResult r = medium.read_at(0, got, head); !r.ok()) {
            *why = "reading sector 0 failed: " + io_reason(r.error);
            return false;
        }
    }
    const bool named_hdi = has_extension(path, ".hdi");
    const bool named_fdi = has_extension(path, ".fdi");
    const bool named_nhd = has_extension(path, ".nhd");
    const bool named_d88 = has_extension(path, ".d88") || has_extension(path, ".d98") ||
                           has_extension(path, ".88d") || has_extension(path, ".98d");
    const std::string hint =
        looks_headerless(head, got) ? "; the file looks headerless (a raw image renamed?)" : "";

    if (got >= kNhdMagicBytes && std::memcmp(head, kNhdMagic, kNhdMagicBytes) == 0) {
        if (size < kNhdHeader) {
            *why = "truncated NHD header: file " + num(size) + " bytes, need " + num(kNhdHeader);
            return false;
        }
        std::string field;
        if (!read_nhd(head, size, c, &field)) {
            *why = "NHD header: " + field;
            return false;
        }
        return true;
    }
    if (named_nhd) {
        *why = "not an NHD image: no T98HDDIMAGE.R0 at byte 0" + hint;
        return false;
    }

    // D88 has no magic either: its header's fields and track offsets must
    // make sense, and then every record is checked.
    if (size >= kD88Header && d88_header_shape(head, size)) {
        // A file not named as one whose records do not hold together is
        // more likely something else whose first bytes happen to fit.
        if (read_d88(medium, head, size, c, why))
            return true;
        if (named_d88)
            return false;
        why->clear();
    } else if (named_d88) {
        *why = size < kD88Header
                   ? "truncated D88 header: file " + num(size) + " bytes, need " + num(kD88Header)
                   : "D88 header: its fields or track offsets do not fit the file" + hint;
        return false;
    }

    // HDI and FDI have no magic: a file is one only if its header holds
    // together, whatever it is called.
    if (size >= kAnexHeader) {
        // The two differ only in what they hold: a floppy's geometry makes
        // an FDI, unless the name says HDI.
        bool floppy_geometry = false;
        for (const FloppyFormat& f : kFloppyFormats) {
            floppy_geometry = floppy_geometry || (load_le32(head + kAnexCylinders) == f.cylinders &&
                                                  load_le32(head + kAnexHeads) == f.heads &&
                                                  load_le32(head + kAnexSectors) == f.sectors &&
                                                  load_le32(head + kAnexSectorSize) == f.sector_size);
        }
        const bool fdi_shape = named_fdi || (!named_hdi && floppy_geometry);
        std::string field;
        if (read_anex(head, size, fdi_shape, c, &field))
            return true;
        if (named_hdi || named_fdi) {
            *why = std::string(named_hdi ? "HDI" : "FDI") + " header: " + field + hint;
            return false;
        }
    } else if (named_hdi || named_fdi) {
        *why = std::string("truncated ") + (named_hdi ? "HDI" : "FDI") + " header: file " + num(size) +
               " bytes, need " + num(kAnexHeader);
        return false;
    }

    *c = Container{};
    c->data_size = size;
    for (const FloppyFormat& f : kFloppyFormats) {
        if (f.bytes() == size) {
            *c = Container{
                ContainerKind::RawFloppy, 0, size, f.sector_size, f.cylinders, f.heads, f.sectors, {}, {}};
            break;
        }
    }
    return true;
}

std::unique_ptr<BlockStore> map_container(std::unique_ptr<BlockStore> file, const Container& c) {
    if (!c.sector_map)
        return file;
    return std::make_unique<D88Store>(std::move(file), c);
}

const FloppyFormat* floppy_format(const Container& c) {
    if (!c.floppy())
        return nullptr;
    for (const FloppyFormat& f : kFloppyFormats) {
        if (f.cylinders == c.cylinders && f.heads == c.heads && f.sectors == c.sectors &&
            f.sector_size == c.sector_size)
            return &f;
    }
    return nullptr;
}

}  // namespace tarvix::host
