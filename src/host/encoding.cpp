#include "host/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "base/cp932.h"

namespace tarvix::host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Converts all of in with iconv; false on any byte sequence the conversion
// refuses or cannot represent.
bool iconv_all(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buf(in.size() * 4 + 8, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buf.data();
    size_t dst_left = buf.size();
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    const bool flushed = iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || src_left != 0 || !flushed)
        return false;
    buf.resize(buf.size() - dst_left);
    *out = std::move(buf);
    return true;
}

void append_utf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Every pair of a lead byte (0x81-0x9F, 0xE0-0xFC) and a trail byte
// (0x40-0x7E, 0x80-0xFC), decoded once through the C library's code page 932
// table. The array is trivially destructible, so it stays usable in exit
// handlers that run after static objects are gone.
constexpr int kLeads = 60;
constexpr int kTrails = 189;  // 0x40 to 0xFC; 0x7F has no character
char32_t pair_table[kLeads][kTrails];
bool pair_table_built = false;

int lead_index(unsigned char lead) {
    return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F;
}

void build_pair_table() {
    pair_table_built = true;
    iconv_t cd = iconv_open("UTF-32LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;  // every pair then shows as U+FFFD
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!cp932::is_lead(static_cast<uint8_t>(lead)))
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!cp932::is_trail(static_cast<uint8_t>(trail)))
                continue;
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            unsigned char out[8] = {};
            char* src = in;
            size_t src_left = 2;
            char* dst = reinterpret_cast<char*>(out);
            size_t dst_left = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
            if (r == static_cast<size_t>(-1) || src_left != 0 || sizeof out - dst_left != 4)
                continue;
            pair_table[lead_index(static_cast<unsigned char>(lead))][trail - 0x40] =
                static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
        }
    }
    iconv_close(cd);
}

}  // namespace

bool utf8_to_cp932(const std::string& in, std::string* out) {
    std::string converted;
    std::string back;
    if (!iconv_all("CP932", "UTF-8", in, &converted))
        return false;
    // The C library maps a few characters that code page 932 lacks onto
    // look-alikes (the yen sign onto 0x5C, the wave dash onto the full-width
    // tilde); only a character that reads back unchanged is really there.
    if (!iconv_all("UTF-8", "CP932", converted, &back) || back != in)
        return false;
    *out = std::move(converted);
    return true;
}

char32_t cp932_pair_char(unsigned char lead, unsigned char trail) {
    if (!cp932::is_lead(lead) || !cp932::is_trail(trail))
        return 0;
    if (!pair_table_built)
        build_pair_table();
    return pair_table[lead_index(lead)][trail - 0x40];
}

void Cp932ToUtf8::convert(const char* data, size_t n, std::string* out) {
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (lead_ != 0) {
            const unsigned char lead = lead_;
            lead_ = 0;
            if (cp932::is_trail(b)) {
                const char32_t c = cp932_pair_char(lead, b);
                append_utf8(c != 0 ? c : kReplacement, out);
                continue;
            }
            append_utf8(kReplacement, out);
        }
        if (b < 0x80) {
            out->push_back(static_cast<char>(b));
        } else if (cp932::is_lead(b)) {
            lead_ = b;
        } else if (cp932::is_kana(b)) {
            append_utf8(0xFF61 + (b - 0xA1), out);
        } else {
            append_utf8(kReplacement, out);  // 0x80, 0xA0 and 0xFD-0xFF are no characters
        }
    }
}

void Cp932ToUtf8::finish(std::string* out) {
    if (lead_ == 0)
        return;
    lead_ = 0;
    append_utf8(kReplacement, out);
}

}  // namespace tarvix::host
