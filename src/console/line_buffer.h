// One line of output put together in place: texts, blanks and numbers are
// written straight into a buffer, so that a line reaches the console in one
// write instead of one printf per column. The numbers come out as printf
// writes them with a least width ("%9u", "%02u", "%04x").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvix {

// Checks nothing, so that each piece costs a few stores: the caller's buffer
// holds the longest line the pieces can make (a number has at most ten
// decimal or eight hexadecimal digits) and kSlack bytes more, which a number
// uses as scratch space beyond its column.
class LineWriter {
  public:
    static constexpr size_t kSlack = 16;

    explicit LineWriter(char* buffer) : start_(buffer), at_(buffer) {}

    void text(std::string_view s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }

    // n bytes that the caller writes itself, at the returned place.
    char* place(size_t n) {
        char* at = at_;
        at_ += n;
        return at;
    }

    void blanks(size_t n) {
        std::memset(at_, ' ', n);
        at_ += n;
    }

    // "%Nu" (fill ' ') or "%0Nu" (fill '0'), N at most kSlack.
    void decimal(uint32_t value, size_t width, char fill = ' ') {
        const size_t digits = decimal_digits(value);
        const size_t n = digits < width ? width : digits;
        std::memset(at_, fill, kSlack);  // the fill; the digits overwrite its end
        char* end = at_ + n;
        while (value >= 100) {
            end -= 2;
            std::memcpy(end, pair(value % 100), 2);
            value /= 100;
        }
        if (value >= 10) {
            std::memcpy(end - 2, pair(value), 2);
        } else {
            end[-1] = static_cast<char>('0' + value);
        }
        at_ += n;
    }

    // "%02u" of a value below 100: the fields of a DOS date and time.
    void two_digits(uint32_t value) {
        std::memcpy(at_, pair(value), 2);
        at_ += 2;
    }

    // "%2u" of a value below 100.
    void two_columns(uint32_t value) {
        std::memcpy(at_, pair(value), 2);
        if (value < 10)
            at_[0] = ' ';
        at_ += 2;
    }

    // "%0Nx": lower-case hexadecimal digits, at least digits_wanted of them.
    void hex(uint32_t value, size_t digits_wanted) {
        size_t n = digits_wanted;
        while (n < 8 && (value >> (4 * n)) != 0) ++n;
        if (n == 3 || n == 4) {
            // A cluster number: the four digits of its low 16 bits, two
            // bytes at a time, of which the last n are written.
            const char* high = &kHexPairs[2 * size_t{(value >> 8) & 0xFF}];
            if (n == 4)
                std::memcpy(at_, high, 2);
            else
                at_[0] = high[1];
            std::memcpy(at_ + n - 2, &kHexPairs[2 * size_t{value & 0xFF}], 2);
            at_ += n;
            return;
        }
        for (size_t i = n; i > 0; --i) {
            at_[i - 1] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        }
        at_ += n;
    }

    size_t size() const { return static_cast<size_t>(at_ - start_); }

  private:
    // "00" to "99": the digits of a decimal number two at a time.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    // "00" to "ff": the lower-case hexadecimal digits of a byte.
    static constexpr std::array<char, 512> kHexPairs = [] {
        std::array<char, 512> pairs{};
        for (size_t i = 0; i < 256; ++i) {
            pairs[2 * i] = "0123456789abcdef"[i >> 4];
            pairs[2 * i + 1] = "0123456789abcdef"[i & 0xF];
        }
        return pairs;
    }();

    // The two digits of a value below 100.
    static const char* pair(uint32_t v) { return kPairs + 2 * static_cast<size_t>(v); }

    static size_t decimal_digits(uint32_t v) {
        if (v < 100)
            return v < 10 ? 1 : 2;
        if (v < 10000)
            return v < 1000 ? 3 : 4;
        if (v < 1000000)
            return v < 100000 ? 5 : 6;
        if (v < 100000000)
            return v < 10000000 ? 7 : 8;
        return v < 1000000000 ? 9 : 10;
    }

    char* start_;
    char* at_;
};

}  // namespace tarvix
