/*
 * Builds each file byte by byte, deriving the PNG's and ZIP's lengths and checksums from the
 * content passed in. PNG fields go high byte first, ZIP fields and the stored block's lengths low
 * byte first, hence the two sets of helpers. One crc32 serves both formats.
 */
#include "content_files.h"

#include <array>

namespace tarvix::test {

namespace {

std::string be32_bytes(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}
std::string le16_bytes(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

uint32_t crc32(const std::string& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : data) {
        c ^= static_cast<uint8_t>(ch);
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

std::string chunk(const std::string& type, const std::string& data) {
    // The length counts the data alone, the CRC covers type and data: IEND has length 0 and still
    // a CRC over its four letters.
    return be32_bytes(static_cast<uint32_t>(data.size())) + type + data + be32_bytes(crc32(type + data));
}

}  // namespace

std::string le32_bytes(uint32_t v) {
    return le16_bytes(v & 0xFFFF) + le16_bytes(v >> 16);
}

std::string tiny_jpeg() {
    std::string j = "\xFF\xD8";
    // The explicit count keeps the zero bytes, at which a plain literal would end: 18 is the 2
    // marker bytes plus the segment length 0x10.
    j += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    j += std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78", 8);  // data, a stuffed 0xFF, a restart
    j += "\xFF\xD9";
    return j;
}

std::string tiny_png(const std::string& raw) {
    const uint32_t width = 15;
    std::string rows;
    for (size_t at = 0; at < raw.size(); at += width) rows += '\0' + raw.substr(at, width);
    const auto height = static_cast<uint32_t>(raw.size() / width);
    // An incomplete last row is dropped: 40 raw bytes give height 2, and rows is cut to 2 * 16 =
    // 32 bytes, a filter byte 0 leading each row.
    rows.resize(size_t{height} * (width + 1));
    // zlib: one stored block, then the Adler-32 of the data.
    std::string z = "\x78\x01";
    z += '\x01';
    // The block's length is followed by its complement. Both are 16-bit, so rows must stay within
    // 65,535 bytes, which is 4,095 rows of 16.
    z += le16_bytes(static_cast<uint32_t>(rows.size())) +
         le16_bytes(static_cast<uint32_t>(~rows.size() & 0xFFFF));
    z += rows;
    uint32_t a = 1, b = 0;
    for (const char ch : rows) {
        a = (a + static_cast<uint8_t>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    z += be32_bytes(b << 16 | a);
    const std::string ihdr = be32_bytes(width) + be32_bytes(height) + std::string("\x08\x00\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

std::string tiny_zip(const std::string& name, const std::string& data) {
    const std::string crc = le32_bytes(crc32(data));
    const std::string sizes =
        le32_bytes(static_cast<uint32_t>(data.size())) + le32_bytes(static_cast<uint32_t>(data.size()));
    const std::string local = std::string("PK\3\4\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14) + crc +
                              sizes + le16_bytes(static_cast<uint32_t>(name.size())) + le16_bytes(0) + name +
                              data;
    const std::string central = std::string("PK\1\2\x14\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16) +
                                crc + sizes + le16_bytes(static_cast<uint32_t>(name.size())) +
                                std::string(12, '\0') + le32_bytes(0) + name;
    // The only member starts at offset 0 and the central directory follows it directly, so the
    // size of local is also the directory's offset.
    const std::string end = std::string("PK\5\6\0\0\0\0\1\0\1\0", 12) +
                            le32_bytes(static_cast<uint32_t>(central.size())) +
                            le32_bytes(static_cast<uint32_t>(local.size())) + le16_bytes(0);
    return local + central + end;
}

}  // namespace tarvix::test
