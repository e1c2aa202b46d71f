/*
 * Judges whether a run of bytes holds together as the format it appears to be, so that a candidate
 * chain can be tested by the content it yields. check_chain_content reads as many clusters as the
 * entry's size needs and hands them to check_content, which cuts them to that size, picks a format
 * by signature, then tries text by extension or by the first cluster. Each structural check walks
 * the bytes with an offset and returns at the first contradiction. An unknown format or a failed
 * read gives not_checked, which callers must keep apart from a pass.
 */
#include "recover/content_check.h"

#include <array>
#include <cstring>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "dos/disk.h"

namespace tarvix {

namespace {

// These readers test no bounds: the caller makes sure that the bytes from at on lie inside b. The
// casts through uint8_t keep a byte of 0x80 or more from being sign-extended where char is signed.
uint32_t be16(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8 | static_cast<uint8_t>(b[at + 1]);
}
uint32_t be32(std::string_view b, size_t at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}
uint32_t le16(std::string_view b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
// Low half first: the bytes 78 56 34 12 give 0x5678 and 0x1234, joined to 0x12345678.
uint32_t le32(std::string_view b, size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}
uint8_t byte(std::string_view b, size_t at) {
    return static_cast<uint8_t>(b[at]);
}

ContentVerdict passes(const char* kind) {
    return ContentVerdict{ContentResult::passes, kind, {}};
}
ContentVerdict fails(const char* kind, std::string reason) {
    return ContentVerdict{ContentResult::fails, kind, std::move(reason)};
}
std::string at_byte(size_t at) {
    return " at byte " + std::to_string(at);
}

// Markers from the start of image to its end of image, each segment's length
// within the size, the entropy-coded data after a start of scan passed over
// up to the next marker (0xFF 0x00 is a data byte, 0xFF 0xD0-0xD7 a restart).
ContentVerdict check_jpeg(std::string_view b) {
    const size_t size = b.size();
    // Starts past the two-byte start-of-image marker, which check_content has already matched.
    size_t at = 2;
    for (;;) {
        if (at >= size)
            return fails("JPEG", "no end marker within its size");
        if (byte(b, at) != 0xFF)
            return fails("JPEG", "no marker" + at_byte(at));
        while (at < size && byte(b, at) == 0xFF) ++at;  // fill bytes
        if (at >= size)
            return fails("JPEG", "no end marker within its size");
        // Leaves at just past the marker code, so at - 2 in the messages below is the 0xFF in
        // front of it.
        const uint8_t marker = byte(b, at++);
        if (marker == 0xD9) {
            if (at != size)
                return fails("JPEG",
                             "the end marker ends at byte " + std::to_string(at) + ", not at its size");
            return passes("JPEG");
        }
        // These markers stand alone, with no length field to step over.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0x00 || at + 2 > size)
            return fails("JPEG", "no marker" + at_byte(at - 2));
        const uint32_t length = be16(b, at);
        // The length counts its own two bytes, and at still stands on them: a length of 16 at byte
        // 4 puts the next marker at byte 20. A thumbnail inside a segment is stepped over with it,
        // so its end marker is not taken for the file's.
        if (length < 2 || at + length > size)
            return fails("JPEG", "a segment runs past its size" + at_byte(at - 2));
        at += length;
        if (marker != 0xDA)
            continue;
        // Stops with at on the 0xFF of the next real marker, which the outer loop then reads; a
        // file with several scans comes back here for each. After 0xFF 0xFF it moves one byte
        // only, since the second may begin the marker.
        while (at + 1 < size) {
            if (byte(b, at) != 0xFF) {
                ++at;
                continue;
            }
            const uint8_t next = byte(b, at + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                ++at;
            else
                break;
        }
        if (at + 1 >= size)
            return fails("JPEG", "no end marker within its size");
    }
}

uint32_t crc32(std::string_view data) {
    // Built on the first call and shared by later ones. Entry n is the byte n put through the
    // eight shift steps, so the loop below needs one lookup per byte.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : data) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Every chunk's CRC up to IEND, which ends at the size.
ContentVerdict check_png(std::string_view b) {
    const size_t size = b.size();
    size_t at = 8;
    for (;;) {
        // Length, type and CRC take four bytes each, so 12 is the smallest chunk. This test also
        // keeps the subtraction in the next one from going below zero.
        if (at + 12 > size)
            return fails("PNG", "no IEND chunk within its size");
        const uint32_t length = be32(b, at);
        if (length > size - at - 12)
            return fails("PNG", "a chunk runs past its size" + at_byte(at));
        const std::string_view type = b.substr(at + 4, 4);
        for (const char ch : type) {
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')))
                return fails("PNG", "no chunk" + at_byte(at));
        }
        // The CRC covers the type and the data but not the length field. For an empty IEND that is
        // four bytes, with the CRC at at + 8.
        if (crc32(b.substr(at + 4, 4 + size_t{length})) != be32(b, at + 8 + length))
            return fails("PNG", "the CRC of chunk " + std::string(type) + at_byte(at) + " does not match");
        at += 12 + size_t{length};
        if (type == "IEND") {
            if (at != size)
                return fails("PNG", "IEND ends at byte " + std::to_string(at) + ", not at its size");
            return passes("PNG");
        }
    }
}

// The end of central directory record in the last 64 KiB, the central
// directory where it says, and a local header where each of its entries says.
ContentVerdict check_zip(std::string_view b) {
    const size_t size = b.size();
    if (size < 22)
        return fails("ZIP", "no end of central directory");
    // The record's fixed part is 22 bytes and a comment of up to 0xFFFF bytes may follow it, so
    // the search goes no further back. For a size of 100000 the lowest start is 34443.
    const size_t lowest = size > 22 + 0xFFFF ? size - 22 - 0xFFFF : 0;
    // One past the last possible start, because the loop steps down before it looks.
    size_t end = size - 22 + 1;
    do {
        --end;
    } while (end > lowest && b.substr(end, 4) != std::string_view("PK\5\6", 4));
    // The loop also stops at lowest without a match, so the signature is tested once more.
    if (b.substr(end, 4) != std::string_view("PK\5\6", 4))
        return fails("ZIP", "no end of central directory");
    const uint32_t count = le16(b, end + 10);
    const uint32_t cd_size = le32(b, end + 12);
    const uint32_t cd_at = le32(b, end + 16);
    if (cd_at == 0xFFFFFFFFu || cd_size == 0xFFFFFFFFu)
        return ContentVerdict{};  // a ZIP64 archive: not checked
    if (size_t{cd_at} + cd_size > end)
        return fails("ZIP", "the central directory lies past its end record");
    size_t at = cd_at;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are bounded by the end record rather than by the size, so none may reach into
        // it.
        if (at + 46 > end || b.substr(at, 4) != std::string_view("PK\1\2", 4))
            return fails("ZIP", "no central directory entry" + at_byte(at));
        const uint32_t local = le32(b, at + 42);
        if (size_t{local} + 30 > size || b.substr(local, 4) != std::string_view("PK\3\4", 4))
            return fails("ZIP", "no local header" + at_byte(local));
        // The fixed 46 bytes are followed by the name, the extra field and the comment; an entry
        // with an 8-byte name and nothing else takes 54.
        at += 46 + size_t{le16(b, at + 28)} + le16(b, at + 30) + le16(b, at + 32);
    }
    // A pass speaks for the headers only: the members' data is neither unpacked nor compared with
    // its CRCs.
    return passes("ZIP");
}

// Padded with blanks to three characters, to compare directly with an entry's extension field.
const char* const kTextExtensions[] = {"TXT", "BAT", "INI", "CSV", "LOG", "C  ", "H  ", "CPP", "HTM",
                                       "XML", "ASM", "PAS", "BAS", "CFG", "ME ", "1ST", "MD "};

bool text_byte(uint8_t c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == 0x0C || c == 0x1A || c == 0x1B;
}

// Text by its first bytes: no control byte but the usual ones, and every
// lead byte followed by a trail byte.
bool reads_as_text(std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = byte(b, i);
        if (!text_byte(c))
            return false;
        // A lead byte at the very end is accepted, since the caller may pass only the first
        // cluster and the trail byte may lie in the next.
        if (cp932::is_lead(c) && i + 1 < b.size()) {
            if (!cp932::is_trail(byte(b, i + 1)))
                return false;
            ++i;
        }
    }
    return !b.empty();
}

// No NUL byte, and a lead byte that ends a cluster followed by a trail byte
// at the start of the next: a foreign cluster breaks the character.
ContentVerdict check_text(std::string_view b, uint32_t cluster_bytes) {
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = byte(b, i);
        if (c == 0)
            return fails("text", "a NUL byte" + at_byte(i));
        if (!cp932::is_lead(c) || i + 1 >= b.size())
            continue;
        const uint8_t next = byte(b, i + 1);
        // With clusters of 2048 bytes this looks at the pair at bytes 2047 and 2048. A bad pair
        // inside a cluster is tolerated, and a cluster_bytes of 0 turns the test off.
        if (cluster_bytes != 0 && (i + 1) % cluster_bytes == 0 && !cp932::is_trail(next))
            return fails("text", "a double-byte character broken" + at_byte(i));
        // Trail values overlap the lead range, so a trail byte left unskipped could be taken for
        // the lead of another pair.
        if (cp932::is_trail(next))
            ++i;
    }
    return passes("text");
}

}  // namespace

bool content_format_known(std::string_view head, std::string_view ext, uint32_t cluster_bytes) {
    const size_t n = head.size();
    if ((n >= 3 && byte(head, 0) == 0xFF && byte(head, 1) == 0xD8 && byte(head, 2) == 0xFF) ||
        (n >= 8 && head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) ||
        (n >= 4 && head.substr(0, 4) == std::string_view("PK\3\4", 4)) ||
        (n >= 2 && head.substr(0, 2) == "BM") || (n >= 4 && head.substr(0, 4) == "RIFF") ||
        (n >= 2 && head.substr(0, 2) == "MZ"))
        return true;
    // A listed extension is enough here, whatever the bytes are.
    for (const char* known : kTextExtensions) {
        if (ext == std::string_view(known, 3))
            return true;
    }
    return reads_as_text(head.substr(0, std::min<size_t>(n, cluster_bytes != 0 ? cluster_bytes : n)));
}

ContentVerdict check_content(std::string_view bytes, uint32_t size, std::string_view ext,
                             uint32_t cluster_bytes) {
    // Must come first: the checks below index up to size, which a shorter view would not hold.
    if (bytes.size() < size) {
        ContentVerdict v;
        v.result = ContentResult::fails;
        v.kind = "content";
        v.reason = "its clusters hold " + std::to_string(bytes.size()) + " of its " + std::to_string(size) +
                   " bytes";
        return v;
    }
    // Drops the slack of the last cluster, so that "ends at its size" means the entry's size.
    const std::string_view b = bytes.substr(0, size);
    if (size >= 4 && byte(b, 0) == 0xFF && byte(b, 1) == 0xD8 && byte(b, 2) == 0xFF)
        return check_jpeg(b);
    if (size >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return check_png(b);
    if (size >= 4 && b.substr(0, 4) == std::string_view("PK\3\4", 4))
        return check_zip(b);
    if (size >= 6 && b.substr(0, 2) == "BM") {
        if (le32(b, 2) != size)
            return fails("BMP", "its header says " + std::to_string(le32(b, 2)) + " bytes");
        return passes("BMP");
    }
    if (size >= 12 && b.substr(0, 4) == "RIFF") {
        // The field leaves out the first 8 bytes: a file of 1000 bytes must say 992. The sum is
        // made in 64 bits so that a huge value cannot wrap round to a match.
        if (uint64_t{le32(b, 4)} + 8 != size)
            return fails("RIFF", "its header says " + std::to_string(uint64_t{le32(b, 4)} + 8) + " bytes");
        return passes("RIFF");
    }
    if (size >= 28 && b.substr(0, 2) == "MZ") {
        const uint32_t last = le16(b, 2);
        const uint32_t pages = le16(b, 4);
        // last is the number of bytes used in the final 512-byte page, 0 meaning a full one: 3
        // pages with last at 100 make 1536 - 412 = 1124. The file may be longer than this image,
        // as data can follow it.
        const uint32_t image = pages * 512 - (last != 0 && last < 512 ? 512 - last : 0);
        if (pages == 0 || image > size)
            return fails("MZ", "its header says " + std::to_string(image) + " bytes in " +
                                   std::to_string(pages) + " pages");
        return passes("MZ");
    }
    bool text = false;
    for (const char* known : kTextExtensions) text = text || ext == std::string_view(known, 3);
    // Only the first cluster decides whether this is text; a foreign cluster later on then makes
    // check_text fail instead of leaving the file unchecked.
    if (text || reads_as_text(b.substr(0, std::min<size_t>(size, cluster_bytes != 0 ? cluster_bytes : size))))
        return check_text(b, cluster_bytes);
    return ContentVerdict{};
}

ContentVerdict check_chain_content(const DriveParams& dp, const uint8_t* entry, uint32_t size,
                                   const std::vector<Cluster>& chain) {
    const uint32_t cluster_bytes = dp.cluster_bytes();
    if (size == 0 || size > kLargestChecked || cluster_bytes == 0)
        return ContentVerdict{};
    std::string bytes;
    // Rounded up: 5000 bytes in clusters of 2048 need 3. A chain shorter than that is read whole,
    // and check_content reports the shortage.
    const size_t wanted = std::min<size_t>(chain.size(), (size_t{size} + cluster_bytes - 1) / cluster_bytes);
    bytes.resize(wanted * cluster_bytes);
    for (size_t i = 0; i < wanted; ++i) {
        // Data clusters are numbered from 2 to max_cluster; another number has no sector to read.
        if (chain[i] < 2 || chain[i] > dp.max_cluster)
            return ContentVerdict{};
        auto* into = reinterpret_cast<uint8_t*>(bytes.data() + i * cluster_bytes);
        // A failed read says nothing about whether the chain is right, so the verdict is
        // not_checked rather than fails.
        if (absolute_disk_io(kAbsRead, dp.drive_index, into, cluster_to_sector(dp, chain[i]),
                             static_cast<uint16_t>(dp.cluster_mask + 1)) != 0)
            return ContentVerdict{};
    }
    return check_content(bytes, size, std::string_view(reinterpret_cast<const char*>(entry + kDirExt), 3),
                         cluster_bytes);
}

}  // namespace tarvix
