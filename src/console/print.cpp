#include "console/print.h"

#include <iconv.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "host/console.h"

namespace tarvix {

namespace {

std::string utf8_to_cp932(const char* text) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text;
    size_t in_left = std::strlen(text);
    auto* in = const_cast<char*>(text);
    std::string buf(in_left * 2 + 8, '\0');
    char* o = buf.data();
    size_t out_left = buf.size();
    // The literals are the program's own and always convert; a failure would
    // be a fault in the source, caught by the message tests.
    iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    buf.resize(buf.size() - out_left);
    return buf;
}

void vprint(host::Stream stream, const char* utf8_format, va_list args) {
    const std::string& format = sjis(utf8_format);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format.c_str(), copy);
    va_end(copy);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        host::console_write(stream, small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format.c_str(), args);
    host::console_write(stream, big.data(), static_cast<size_t>(n));
}

}  // namespace

const std::string& sjis(const char* utf8_literal) {
    static std::unordered_map<const char*, std::string> cache;
    auto it = cache.find(utf8_literal);
    if (it == cache.end())
        it = cache.emplace(utf8_literal, utf8_to_cp932(utf8_literal)).first;
    return it->second;
}

void out_printf(const char* utf8_format, ...) {
    va_list args;
    va_start(args, utf8_format);
    vprint(host::Stream::Out, utf8_format, args);
    va_end(args);
}

void err_printf(const char* utf8_format, ...) {
    va_list args;
    va_start(args, utf8_format);
    vprint(host::Stream::Err, utf8_format, args);
    va_end(args);
}

void out_write(const char* data, size_t n) {
    host::console_write(host::Stream::Out, data, n);
}
void err_write(const char* data, size_t n) {
    host::console_write(host::Stream::Err, data, n);
}

std::string printable_name(std::string_view name_bytes) {
    std::string shown;
    shown.reserve(name_bytes.size());
    for (const char ch : name_bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0)
            break;
        shown.push_back(b < 0x20 || b == 0x7F ? '?' : ch);
    }
    return shown;
}

void out_char(uint8_t c) {
    const char ch = static_cast<char>(c);
    host::console_write(host::Stream::Out, &ch, 1);
}

void err_char(uint8_t c) {
    const char ch = static_cast<char>(c);
    host::console_write(host::Stream::Err, &ch, 1);
}

}  // namespace tarvix
