// Code page 932 (Shift-JIS) byte classes. Every walk over a name, a path or a
// sector's text uses these, so that nothing ever splits a double-byte
// character: a trail byte may be 0x5C (the backslash code) or an ASCII letter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvix::cp932 {

constexpr bool is_lead(uint8_t b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool is_trail(uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
// Half-width katakana with its punctuation (0xA1-0xA5).
constexpr bool is_kana(uint8_t b) {
    return b >= 0xA1 && b <= 0xDF;
}
constexpr bool is_print_ascii(uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}
constexpr bool is_lower_ascii(uint8_t b) {
    return b >= 'a' && b <= 'z';
}
constexpr uint8_t upcase_ascii(uint8_t b) {
    return is_lower_ascii(b) ? static_cast<uint8_t>(b - 0x20) : b;
}
// Bytes that stand alone as one character: printable ASCII with the blank,
// and the half-width katakana with its punctuation. 0x7F, 0x80 and 0xA0 are
// not among them, and no lead byte is.
constexpr bool is_single_range(uint8_t b) {
    return is_print_ascii(b) || is_kana(b);
}

// The sixteen characters that DOS never lets stand in a short name.
inline constexpr char kForbiddenNameChars[] = "\\\"*+,.:;<>=?[]|/";
// The members of the forbidden set that are also trail bytes. After one of
// them, or after a-z, a byte can only have been meant as the lead byte of a
// double-byte character.
inline constexpr char kSecondByteChars[] = "\\[]|";

bool is_forbidden_name_char(uint8_t b);
bool is_second_byte_char(uint8_t b);
// A byte that may stand in a short name as a single-byte character.
inline bool is_single_name_char(uint8_t b) {
    return is_single_range(b) && !is_forbidden_name_char(b);
}

enum class ByteType { Single, Lead, Trail, Invalid };

// The type of the byte at pos in a zero-terminated text, found by walking from
// the start: a byte after a lead byte is its trail byte when it lies in the
// trail range and invalid otherwise; any other byte is a lead byte when it lies
// in the lead range, else a single-byte character. At or past the terminating
// zero the position is invalid.
ByteType byte_type_at(const char* text, size_t pos);

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// The position of the last byte of text that stands as a single-byte
// character and is one of chars (a zero-terminated set), by the same walk as
// byte_type_at; kNotFound when there is none. A 0x5C that is a trail byte is
// never found as a backslash.
size_t find_last_single(const char* text, const char* chars);

}  // namespace tarvix::cp932
