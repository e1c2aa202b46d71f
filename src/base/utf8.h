// UTF-8, the one codec of the program: the text a Linux console shows and
// types, the long names read from the disk's UTF-16 entries, and the
// program's own texts (written in the source as UTF-8). The decoder is
// strict: a character has exactly one form, so an overlong form (such as
// E0 80 AF for '/'), a surrogate, a value past U+10FFFF, a stray continuation
// byte or a character cut short is no character. Everything is constexpr, so
// the texts convert when the program is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix::utf8 {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr size_t kMaxLength = 4;

// The length of the character that a byte begins: 1 for ASCII, 2 to 4 for
// a lead byte, 0 for a continuation byte and for the bytes that begin no
// well-formed character (C0, C1, F5-FF).
constexpr size_t sequence_length(uint8_t first) {
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF)
        return 2;
    if (first >= 0xE0 && first <= 0xEF)
        return 3;
    if (first >= 0xF0 && first <= 0xF4)
        return 4;
    return 0;
}

// Decodes the character at the start of text into *c and returns its
// length, or 0 when the text does not start with a whole, well-formed
// character.
constexpr size_t decode(std::string_view text, char32_t* c) {
    if (text.empty())
        return 0;
    const auto b0 = static_cast<uint8_t>(text[0]);
    const size_t length = sequence_length(b0);
    if (length == 0 || text.size() < length)
        return 0;
    if (length == 1) {
        *c = b0;
        return 1;
    }
    // The bits of the lead byte, and the least value that needs this length.
    char32_t value = b0 & (0x7Fu >> length);
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (b & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *c = value;
    return length;
}

// Writes the UTF-8 form of c to out (room for kMaxLength bytes) and returns
// its length. A value that is no character (a surrogate, past U+10FFFF) is
// written as U+FFFD, so that what is written always decodes.
constexpr size_t encode(char32_t c, char* out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacementChar;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

inline void append(char32_t c, std::string* out) {
    char bytes[kMaxLength] = {};
    out->append(bytes, encode(c, bytes));
}

}  // namespace tarvix::utf8
