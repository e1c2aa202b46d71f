/*
 * Decides what kind of disk image a medium holds and where its sectors lie, from its first 512
 * bytes, its size and the extension of its path. identify_container tries the NHD magic first,
 * then the HDI and FDI header, and last takes the medium as a raw image. The two header readers
 * load their fields, pass the geometry through check_geometry and fill the Container only when
 * every check holds; otherwise they leave the failed field in *why. One table of floppy formats
 * serves both to recognise a raw floppy by its size and to find the format of a container later.
 */
#include "host/containers.h"

#include <cstring>

#include "base/bytes.h"
#include "host/boot_sector.h"

namespace tarvix::host {

namespace {

// The 32-byte header of Anex86's hard-disk (HDI) and floppy (FDI) images;
// the sectors follow at its header size, in LBA order.
constexpr size_t kAnexHeader = 32;
// Offsets of little-endian 32-bit fields. The last one ends at 0x20, which is kAnexHeader, so a
// file of 32 bytes is long enough to read them all.
constexpr int kAnexDummy = 0x00;
constexpr int kAnexHeaderSize = 0x08;
constexpr int kAnexDataSize = 0x0C;
constexpr int kAnexSectorSize = 0x10;
constexpr int kAnexSectors = 0x14;
constexpr int kAnexHeads = 0x18;
constexpr int kAnexCylinders = 0x1C;

// T98-Next's hard-disk image (NHD): a magic string, a comment and the geometry.
constexpr char kNhdMagic[] = "T98HDDIMAGE.R0";  // with its NUL: 15 bytes
// Counts the closing NUL, so a longer text that merely begins with the same 14 characters does not
// match.
constexpr size_t kNhdMagicBytes = 15;
constexpr size_t kNhdHeader = 0x200;
// The header size and the cylinders are 32-bit fields, the other three 16-bit. The last ends at
// 0x11E, inside the 512 bytes that identify_container reads.
constexpr int kNhdHeaderSize = 0x110;
constexpr int kNhdCylinders = 0x114;
constexpr int kNhdHeads = 0x118;
constexpr int kNhdSectors = 0x11A;
constexpr int kNhdSectorSize = 0x11C;

// The five sizes in bytes all differ (1261568, 1228800, 1474560, 655360 and 737280), so a raw
// image's size picks at most one row. A new row of an existing size would never be found by size.
constexpr FloppyFormat kFloppyFormats[] = {
    {"1.25 MB", 77, 2, 8, 1024, 0xFE, 2, 2, 192, 1, true},
    {"1.21 MB", 80, 2, 15, 512, 0xF9, 2, 7, 224, 1, true},
    {"1.44 MB", 80, 2, 18, 512, 0xF0, 2, 9, 224, 1, false},
    {"640 KB", 80, 2, 8, 512, 0xFB, 2, 2, 112, 2, true},
    {"720 KB", 80, 2, 9, 512, 0xF9, 2, 3, 112, 2, true},
};

std::string num(uint64_t v) {
    return std::to_string(v);
}

std::string hex32(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 512 & 511 is 0, but 768 & 767 is
// 512. Zero has to be excluded on its own.
bool is_power_of_two(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Only the path's letters are folded, and only ASCII ones, so ext must be given in lower case. A
// path that is nothing but the extension does not count as having it.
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
    // The length is tested first, so that the signature is looked for only in bytes that were
    // really read.
    if (n >= kBootBytes && head[kSignature] == 0x55 && head[kSignature + 1] == 0xAA)
        return true;
    return n >= kBootBytes && plausible_bpb(head);
}

// The checks every container's geometry must pass; false with the field in *why.
bool check_geometry(uint64_t sector_size, uint64_t min_sector, uint64_t max_sector, uint64_t sectors,
                    uint64_t heads, uint64_t cylinders, std::string* why) {
    // The values arrive as 64-bit numbers, so an oversized 32-bit field is judged whole, before
    // the callers narrow it. The callers also rely on a sector size that passed not being 0, since
    // they divide by it.
    if (!is_power_of_two(sector_size) || sector_size < min_sector || sector_size > max_sector) {
        *why = "sector size (" + num(sector_size) + ") is not a power of two from " + num(min_sector) + " to " +
               num(max_sector);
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

// HDI and FDI share their header. The file is one only when every field
// holds and the sizes add up to the file's exactly.
bool read_anex(const uint8_t* h, uint64_t file_size, bool fdi, Container* c, std::string* why) {
    if (const uint32_t dummy = load_le32(h + kAnexDummy); dummy != 0) {
        *why = "first field (" + hex32(dummy) + ") is not 0";
        return false;
    }
    // Widened to 64 bits, so that the sums and products below cannot wrap and match by accident.
    const uint64_t header = load_le32(h + kAnexHeaderSize);
    const uint64_t data = load_le32(h + kAnexDataSize);
    const uint64_t ss = load_le32(h + kAnexSectorSize);
    const uint64_t spt = load_le32(h + kAnexSectors);
    const uint64_t heads = load_le32(h + kAnexHeads);
    const uint64_t cyls = load_le32(h + kAnexCylinders);
    if (header < kAnexHeader) {
        *why = "header size (" + num(header) + ") is smaller than the header";
        return false;
    }
    if (header > file_size) {
        *why = "header size (" + num(header) + ") is beyond the end of the file (" + num(file_size) + " bytes)";
        return false;
    }
    if (!check_geometry(ss, fdi ? 128 : 256, fdi ? 1024 : 2048, spt, heads, cyls, why))
        return false;
    // The sectors must start on a sector boundary: a header size of 4096 fits 1024-byte sectors,
    // while 32 fits no permitted size.
    if (header % ss != 0) {
        *why = "header size (" + num(header) + ") is not a multiple of the sector size (" + num(ss) + ")";
        return false;
    }
    // With the limits of check_geometry the product stays below 2^43, far from overflowing.
    const uint64_t product = cyls * heads * spt * ss;
    if (data != product) {
        *why = "data size (" + num(data) + ") is not cylinders x heads x sectors x sector size (" + num(product) +
               ")";
        return false;
    }
    // The sizes must match exactly, because no magic vouches for the format. A 1.25 MB FDI with a
    // 4096-byte header has 4096 + 1261568 = 1265664 bytes.
    if (header + data != file_size) {
        *why = "header size + data size (" + num(header + data) + ") is not the file size (" + num(file_size) +
               ")";
        return false;
    }
    *c = Container{fdi ? ContainerKind::Fdi : ContainerKind::Hdi,
                   header,
                   data,
                   static_cast<uint32_t>(ss),
                   static_cast<uint32_t>(cyls),
                   static_cast<uint32_t>(heads),
                   static_cast<uint32_t>(spt)};
    return true;
}

// The caller has checked the magic and that h holds the whole 512-byte header.
bool read_nhd(const uint8_t* h, uint64_t file_size, Container* c, std::string* why) {
    const uint64_t header = load_le32(h + kNhdHeaderSize);
    const uint64_t cyls = load_le32(h + kNhdCylinders);
    const uint64_t heads = load_le16(h + kNhdHeads);
    const uint64_t spt = load_le16(h + kNhdSectors);
    const uint64_t ss = load_le16(h + kNhdSectorSize);
    if (header < kNhdHeader) {
        *why = "header size (" + num(header) + ") is smaller than 512";
        return false;
    }
    if (header > file_size) {
        *why = "header size (" + num(header) + ") is beyond the end of the file (" + num(file_size) + " bytes)";
        return false;
    }
    if (!check_geometry(ss, 256, 2048, spt, heads, cyls, why))
        return false;
    if (header % ss != 0) {
        *why = "header size (" + num(header) + ") is not a multiple of the sector size (" + num(ss) + ")";
        return false;
    }
    const uint64_t data = cyls * heads * spt * ss;
    // Unlike HDI and FDI, bytes after the last sector are accepted; the magic has already settled
    // the format.
    if (header + data > file_size) {
        *why = "the sectors end at byte " + num(header + data) + ", beyond the end of the file (" +
               num(file_size) + " bytes)";
        return false;
    }
    *c = Container{ContainerKind::Nhd,
                   header,
                   data,
                   static_cast<uint32_t>(ss),
                   static_cast<uint32_t>(cyls),
                   static_cast<uint32_t>(heads),
                   static_cast<uint32_t>(spt)};
    return true;
}

}  // namespace

// A raw floppy image falls under the default too, so it is named like any other raw image.
const char* container_name(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Hdi:
            return "HDI";
        case ContainerKind::Fdi:
            return "FDI";
        case ContainerKind::Nhd:
            return "NHD";
        default:
            return "raw";
    }
}

bool identify_container(BlockStore& medium, const std::string& path, Container* c, std::string* why) {
    const uint64_t size = medium.size();
    // Zeroed, so that whatever a file shorter than 512 bytes does not fill reads as 0.
    uint8_t head[kNhdHeader] = {};
    const size_t got = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    // An empty medium is not read. It is still accepted as a raw image of size 0, unless its name
    // claims a container.
    if (got > 0) {
        if (const IoResult r = medium.read_at(0, got, head); !r.ok()) {
            *why = "reading sector 0 failed: " + io_reason(r.error);
            return false;
        }
    }
    const bool named_hdi = has_extension(path, ".hdi");
    const bool named_fdi = has_extension(path, ".fdi");
    const bool named_nhd = has_extension(path, ".nhd");
    const std::string hint = looks_headerless(head, got) ? "; the file looks headerless (a raw image renamed?)" : "";

    // The magic outranks the name: a file called .hdi that carries it is read as NHD. Once it is
    // found, a bad header is an error and never falls back to raw.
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

    // HDI and FDI have no magic: a file is one only if its header holds
    // together, whatever it is called.
    if (size >= kAnexHeader) {
        // The name decides when it is .hdi or .fdi. Otherwise 2 heads and fewer than 128 cylinders
        // mean a floppy, so 77 x 2 is checked as FDI and 615 x 8 as HDI. The choice sets both the
        // permitted sector sizes and the resulting kind.
        const bool fdi_shape = named_fdi || (!named_hdi && load_le32(head + kAnexHeads) == 2 &&
                                             load_le32(head + kAnexCylinders) < 128);
        std::string field;
        if (read_anex(head, size, fdi_shape, c, &field))
            return true;
        // Only a file named as a container is refused for a bad header. For other names the reason
        // is dropped and the file goes on to be taken as raw.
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
    // A size of 1261568 gives 77 x 2 x 8 x 1024. When no row matches, the container keeps its
    // default kind and geometry, with only the data size set.
    for (const FloppyFormat& f : kFloppyFormats) {
        if (f.bytes() == size) {
            *c = Container{ContainerKind::RawFloppy, 0, size, f.sector_size, f.cylinders, f.heads, f.sectors};
            break;
        }
    }
    return true;
}

// Compares the whole geometry, so an FDI and a raw image of the same format get the same row, and
// an FDI of unlisted geometry gets nullptr. The result points into the static table and must not
// be freed.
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
