/*
 * Converts typed UTF-8 to code page 932 in one go, and program output the other way piece by
 * piece. The output converter carries one byte of state between calls, the lead byte of an
 * unfinished pair, so a stream needs its own converter and a call to finish at its end.
 */
#include "host/encoding.h"

#include <cstdint>
#include <cstring>

#include "base/cp932.h"
#include "base/cp932_text.h"
#include "base/utf8.h"

namespace tarvix::host {

bool utf8_to_cp932(const std::string& in, std::string* out) {
    // The input's size is enough room: no character takes more bytes in code page 932 than in
    // UTF-8 (ASCII 1 for 1, kanji 2 for 3).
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
            // Tests the top bit of eight bytes at once; the byte loop after it finds the exact end
            // of the run.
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
                utf8::append(c != 0 ? c : utf8::kReplacementChar, out);
                continue;
            }
            // The broken lead is replaced, then b falls through and is converted alone: 0x82 0x0A
            // gives U+FFFD and a newline.
            utf8::append(utf8::kReplacementChar, out);
        }
        if (b < 0x80) {
            out->push_back(static_cast<char>(b));
        } else if (cp932::is_lead(b)) {
            lead_ = b;
        } else if (cp932::is_kana(b)) {
            // For example, 0xB1 gives 0xFF61 + 0x10 = U+FF71.
            utf8::append(0xFF61 + (b - 0xA1), out);
        } else {
            utf8::append(utf8::kReplacementChar, out);  // 0x80, 0xA0 and 0xFD-0xFF are no characters
        }
    }
}

void Cp932ToUtf8::finish(std::string* out) {
    if (lead_ == 0)
        return;
    lead_ = 0;
    utf8::append(utf8::kReplacementChar, out);
}

}  // namespace tarvix::host
