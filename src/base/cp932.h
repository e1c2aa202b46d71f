// Code page 932 (Shift-JIS) byte classes. Every walk over a name, a path or a
// sector's text uses these, so that nothing ever splits a double-byte
// character: a trail byte may be 0x5C (the backslash code) or an ASCII letter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvix::cp932 {

inline bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// Half-width katakana with its punctuation (0xA1-0xA5).
inline bool is_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
inline bool is_print_ascii(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
inline bool is_lower_ascii(uint8_t b) { return b >= 'a' && b <= 'z'; }
inline uint8_t upcase_ascii(uint8_t b) { return is_lower_ascii(b) ? static_cast<uint8_t>(b - 0x20) : b; }

enum class ByteType { Single, Lead, Trail, Invalid };

// The type of the byte at pos in a zero-terminated text, found by walking from
// the start: a byte after a lead byte is its trail byte when it lies in the
// trail range and invalid otherwise; any other byte is a lead byte when it lies
// in the lead range, else a single-byte character. At or past the terminating
// zero the position is invalid.
ByteType byte_type_at(const char* text, size_t pos);

}  // namespace tarvix::cp932
