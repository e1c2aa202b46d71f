// Conversions between code page 932 and the UTF-8 of a Linux console.
#pragma once

#include <cstddef>
#include <string>

namespace tarvix::host {

// Text typed in a UTF-8 shell (arguments, --cd and --subst paths, typed keys)
// as code page 932 bytes. False when the text is not valid UTF-8 or holds a
// character that code page 932 lacks. A character counts as present only when
// its code page 932 bytes read back as the same character, so the yen sign is
// refused rather than turned into the backslash byte 0x5C, which would change
// what a path means.
bool utf8_to_cp932(const std::string& in, std::string* out);

// The character of a code page 932 double-byte pair, 0 when the pair has none.
char32_t cp932_pair_char(unsigned char lead, unsigned char trail);

// Turns one output stream of code page 932 bytes into UTF-8 as it is written.
// The viewers print a double-byte character as two single-byte writes, so a
// lead byte that ends one write is kept until the next write on the stream.
// ASCII, control bytes included, passes unchanged; half-width katakana
// 0xA1-0xDF become U+FF61-U+FF9F; a byte or pair without a character becomes
// U+FFFD. A lead byte followed by a byte that cannot be its trail byte is
// replaced by U+FFFD and the byte is converted on its own.
class Cp932ToUtf8 {
  public:
    // Appends the UTF-8 form of the bytes to *out.
    void convert(const char* data, size_t n, std::string* out);

    // Appends U+FFFD for a lead byte still waiting for its trail byte; the
    // stream then starts afresh.
    void finish(std::string* out);

    bool pending() const { return lead_ != 0; }
    void reset() { lead_ = 0; }

  private:
    unsigned char lead_ = 0;
};

}  // namespace tarvix::host
