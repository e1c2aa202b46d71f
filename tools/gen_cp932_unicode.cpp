// Writes src/base/cp932_unicode.h: the code page 932 <-> Unicode tables the
// program carries, taken from the C library's CP932 converter, so that no run
// has to load a converter module to show or read Japanese text.
//
//   tarvix-gen-cp932 > src/base/cp932_unicode.h
//
// The test Cp932Tables compares every entry with the C library again.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool is_lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool is_trail(unsigned b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// All of in converted, or false.
bool convert(iconv_t cd, const std::string& in, std::string* out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[16];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buf;
    size_t dst_left = sizeof buf;
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0)
        return false;
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1))
        return false;
    out->assign(buf, sizeof buf - dst_left);
    return true;
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "tarvix-gen-cp932: %s\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    iconv_t to_unicode = iconv_open("UTF-32LE", "CP932");
    iconv_t to_utf8 = iconv_open("UTF-8", "CP932");
    iconv_t from_utf8 = iconv_open("CP932", "UTF-8");
    if (to_unicode == reinterpret_cast<iconv_t>(-1) || to_utf8 == reinterpret_cast<iconv_t>(-1) ||
        from_utf8 == reinterpret_cast<iconv_t>(-1))
        die("the C library has no CP932 converter");

    // Every lead byte with every trail byte.
    std::vector<uint16_t> pairs;
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!is_lead(lead))
            continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            if (!is_trail(trail))
                continue;
            const std::string in{static_cast<char>(lead), static_cast<char>(trail)};
            std::string out;
            uint32_t c = 0;
            if (convert(to_unicode, in, &out) && out.size() == 4) {
                c = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
                    static_cast<uint8_t>(out[2]) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(out[3])) << 24;
                if (c > 0xFFFF)
                    die("a pair outside the Basic Multilingual Plane");
            }
            pairs.push_back(static_cast<uint16_t>(c));
        }
    }

    // Every character the converter writes as code page 932 and reads back as
    // itself. Look-alikes it maps onto (the yen sign onto 0x5C, the wave dash
    // onto the full-width tilde) do not read back and are left out.
    struct Entry {
        uint32_t unicode;
        unsigned code;
    };
    std::vector<Entry> from_unicode;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string in = utf8(c);
        std::string code;
        std::string back;
        if (!convert(from_utf8, in, &code) || !convert(to_utf8, code, &back) || back != in)
            continue;
        if (c < 0x80) {
            if (code.size() != 1 || static_cast<uint8_t>(code[0]) != c)
                die("ASCII is not written as itself");
            continue;  // the program passes ASCII through unchanged
        }
        if (c > 0xFFFF)
            die("a character outside the Basic Multilingual Plane");
        unsigned value = 0;
        for (char b : code) value = value << 8 | static_cast<uint8_t>(b);
        if (code.size() > 2)
            die("a character of more than two bytes");
        from_unicode.push_back(Entry{c, value});
    }

    std::printf(
        "// Code page 932 <-> Unicode as the C library's CP932 converter has it.\n"
        "// Written by tools/gen_cp932_unicode.cpp; do not edit. The test\n"
        "// Cp932Tables compares every entry with the C library.\n"
        "#pragma once\n\n"
        "#include <cstdint>\n\n"
        "namespace tarvix::cp932 {\n\n"
        "// The character of each pair, lead byte by lead byte (0x81-0x9F, then\n"
        "// 0xE0-0xFC), trail byte by trail byte (0x40-0x7E, then 0x80-0xFC);\n"
        "// 0 where the pair has none.\n"
        "inline constexpr int kPairLeads = 60;\n"
        "inline constexpr int kPairTrails = 188;\n"
        "inline constexpr char16_t kPairUnicode[kPairLeads * kPairTrails] = {\n");
    if (pairs.size() != 60 * 188)
        die("unexpected number of pairs");
    for (size_t i = 0; i < pairs.size(); ++i)
        std::printf("%s0x%04X,%s", i % 12 == 0 ? "    " : "", pairs[i], i % 12 == 11 ? "\n" : " ");
    if (pairs.size() % 12 != 0)
        std::printf("\n");
    std::printf(
        "};\n\n"
        "// Every character above ASCII that code page 932 holds and its bytes (a\n"
        "// single byte below 0x100, else lead byte << 8 | trail byte), by\n"
        "// character. Where two pairs have one character, the one the C library\n"
        "// writes. ASCII is written as itself.\n"
        "struct FromUnicode {\n"
        "    char16_t unicode;\n"
        "    uint16_t code;\n"
        "};\n"
        "inline constexpr int kFromUnicodeCount = %zu;\n"
        "inline constexpr FromUnicode kFromUnicode[kFromUnicodeCount] = {\n",
        from_unicode.size());
    for (size_t i = 0; i < from_unicode.size(); ++i)
        std::printf("%s{0x%04X, 0x%04X},%s", i % 6 == 0 ? "    " : "", from_unicode[i].unicode,
                    from_unicode[i].code, i % 6 == 5 ? "\n" : " ");
    if (from_unicode.size() % 6 != 0)
        std::printf("\n");
    std::printf("};\n\n}  // namespace tarvix::cp932\n");
    return 0;
}
