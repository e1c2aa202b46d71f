// Code page 932 text and Unicode, one character at a time, from the tables of
// cp932_unicode.h. Everything here is constexpr, so the program's own texts
// (written in the source as UTF-8) become code page 932 bytes when the program
// is built, and the console converts at run time without a converter module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/cp932.h"
#include "base/cp932_unicode.h"
#include "base/utf8.h"

namespace tarvix::cp932 {

// The character of a lead byte and a trail byte; 0 when the pair is none or
// has none.
constexpr char32_t pair_char(uint8_t lead, uint8_t trail) {
    if (!is_lead(lead) || !is_trail(trail))
        return 0;
    const int row = lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F;
    const int column = trail < 0x7F ? trail - 0x40 : trail - 0x41;
    return kPairUnicode[row * kPairTrails + column];
}

// The code page 932 form of one character: its bytes (lead byte in the high
// half of a pair) and their number, 0 when code page 932 lacks it. A
// character counts as present only when its bytes read back as the same
// character: the yen sign, which the C library would write as the backslash
// 0x5C, is absent, and so are the other look-alikes (U+301C for 0x8160).
struct Code {
    uint16_t bytes = 0;
    uint8_t length = 0;
};

constexpr Code code_of(char32_t c) {
    if (c < 0x80)
        return Code{static_cast<uint16_t>(c), 1};
    if (c > 0xFFFF)
        return Code{};
    int low = 0;
    int high = kFromUnicodeCount;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (kFromUnicode[mid].unicode < c) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == kFromUnicodeCount || kFromUnicode[low].unicode != c)
        return Code{};
    const uint16_t bytes = kFromUnicode[low].code;
    return Code{bytes, static_cast<uint8_t>(bytes < 0x100 ? 1 : 2)};
}

// The code page 932 form of a whole UTF-8 text, written to out (which holds
// at least utf8.size() bytes: no character is longer in code page 932 than in
// UTF-8). Returns the number of bytes, or -1 when the text is not well-formed
// UTF-8 or holds a character code page 932 lacks.
constexpr ptrdiff_t utf8_text_to_cp932(std::string_view utf8, char* out) {
    ptrdiff_t n = 0;
    while (!utf8.empty()) {
        char32_t c = 0;
        const size_t length = utf8::decode(utf8, &c);
        if (length == 0)
            return -1;
        const Code code = code_of(c);
        if (code.length == 0)
            return -1;
        if (code.length == 2)
            out[n++] = static_cast<char>(code.bytes >> 8);
        out[n++] = static_cast<char>(code.bytes & 0xFF);
        utf8.remove_prefix(length);
    }
    return n;
}

}  // namespace tarvix::cp932
