// One line of output put together in place: texts, blanks and numbers are
// written straight into a fixed buffer, so that a line reaches the console in
// one write instead of one printf per column. The numbers come out as printf
// would write them with the widths of the listing's columns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvix {

template <size_t Capacity>
class LineBuffer {
  public:
    // Whatever would not fit is left off; a line is never written past the
    // buffer.
    void text(std::string_view s) {
        const size_t n = std::min(s.size(), Capacity - size_);
        std::memcpy(bytes_ + size_, s.data(), n);
        size_ += n;
    }

    void repeat(char c, size_t count) {
        const size_t n = std::min(count, Capacity - size_);
        std::memset(bytes_ + size_, c, n);
        size_ += n;
    }

    // "%-Ns": the text, then blanks up to width.
    void text_left(std::string_view s, size_t width) {
        text(s);
        if (s.size() < width)
            repeat(' ', width - s.size());
    }

    // "%Nu" (fill ' ') or "%0Nu" (fill '0'): at least width characters, the
    // digits at the right.
    void decimal(uint32_t value, size_t width, char fill = ' ') {
        char digits[10];
        size_t n = 0;
        do {
            digits[sizeof digits - ++n] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (n < width)
            repeat(fill, width - n);
        text(std::string_view(digits + sizeof digits - n, n));
    }

    // "%0Nx": lower-case hexadecimal digits, at least digits of them.
    void hex(uint32_t value, size_t digits_wanted) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[8];
        size_t n = 0;
        do {
            digits[sizeof digits - ++n] = kDigits[value & 0xF];
            value >>= 4;
        } while (value != 0);
        if (n < digits_wanted)
            repeat('0', digits_wanted - n);
        text(std::string_view(digits + sizeof digits - n, n));
    }

    const char* data() const { return bytes_; }
    size_t size() const { return size_; }

  private:
    char bytes_[Capacity];
    size_t size_ = 0;
};

}  // namespace tarvix
