#include "host/encoding.h"

#include <cstdint>
#include <cstring>

#include "base/cp932.h"
#include "base/cp932_text.h"

namespace tarvix::host {

namespace {

void append_utf8(char32_t c, std::string* out) {
    char bytes[4];
    size_t n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out->append(bytes, n);
}

}  // namespace

bool utf8_to_cp932(const std::string& in, std::string* out) {
    std::string converted(in.size(), '\0');
    const ptrdiff_t n = cp932::utf8_text_to_cp932(in, converted.data());
    if (n < 0)
        return false;
    converted.resize(static_cast<size_t>(n));
    *out = std::move(converted);
    return true;
}

char32_t cp932_pair_char(unsigned char lead, unsigned char trail) {
    return cp932::pair_char(lead, trail);
}

void Cp932ToUtf8::convert(const char* data, size_t n, std::string* out) {
    size_t i = 0;
    while (i < n) {
        // Listings and messages are mostly ASCII, which passes in runs.
        if (lead_ == 0) {
            size_t ascii = i;
            for (uint64_t word; ascii + 8 <= n; ascii += 8) {
                std::memcpy(&word, data + ascii, 8);
                if ((word & 0x8080808080808080ull) != 0)
                    break;
            }
            while (ascii < n && static_cast<unsigned char>(data[ascii]) < 0x80) ++ascii;
            if (ascii > i) {
                out->append(data + i, ascii - i);
                i = ascii;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(data[i++]);
        if (lead_ != 0) {
            const unsigned char lead = lead_;
            lead_ = 0;
            if (cp932::is_trail(b)) {
                const char32_t c = cp932::pair_char(lead, b);
                append_utf8(c != 0 ? c : cp932::kReplacementChar, out);
                continue;
            }
            append_utf8(cp932::kReplacementChar, out);
        }
        if (b < 0x80) {
            out->push_back(static_cast<char>(b));
        } else if (cp932::is_lead(b)) {
            lead_ = b;
        } else if (cp932::is_kana(b)) {
            append_utf8(0xFF61 + (b - 0xA1), out);
        } else {
            append_utf8(cp932::kReplacementChar, out);  // 0x80, 0xA0 and 0xFD-0xFF are no characters
        }
    }
}

void Cp932ToUtf8::finish(std::string* out) {
    if (lead_ == 0)
        return;
    lead_ = 0;
    append_utf8(cp932::kReplacementChar, out);
}

}  // namespace tarvix::host
