/*
 * Carries the program's text to the host console and builds the shown form of names and cluster
 * numbers. Both printf forms meet in vprint, which formats the whole text before a single
 * console_write; raw bytes go there directly with their length. The host-line functions first
 * choose English or Japanese by the host language.
 */
#include "console/print.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/console.h"
#include "host/host_texts.h"
#include "host/locale.h"

namespace tarvix {

namespace {

void vprint(host::Stream stream, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // a second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    // n leaves out the closing zero: 511 bytes still fit, while 512 need the larger buffer.
    if (static_cast<size_t>(n) < sizeof small) {
        host::console_write(stream, small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    host::console_write(stream, big.data(), static_cast<size_t>(n));
}

}  // namespace

void out_format(const char* cp932_format, ...) {
    va_list args;
    va_start(args, cp932_format);
    vprint(host::Stream::Out, cp932_format, args);
    va_end(args);
}

void err_format(const char* cp932_format, ...) {
    va_list args;
    va_start(args, cp932_format);
    vprint(host::Stream::Err, cp932_format, args);
    va_end(args);
}

void out_write(const char* data, size_t n) {
    host::console_write(host::Stream::Out, data, n);
}
void err_write(const char* data, size_t n) {
    host::console_write(host::Stream::Err, data, n);
}

void err_host_text(const std::string& english) {
    if (host::host_language() != host::Language::Japanese) {
        err_write(english.data(), english.size());
        return;
    }
    const std::string shown = host::japanese_host_lines(english, true);
    err_write(shown.data(), shown.size());
}

void out_host_line(const std::string& english) {
    std::string shown =
        host::host_language() == host::Language::Japanese ? host::japanese_host_text(english, true) : english;
    // The line end is added here; err_host_text adds none of its own.
    shown += '\n';
    out_write(shown.data(), shown.size());
}

std::string printable_name(std::string_view name_bytes) {
    std::string shown;
    shown.reserve(name_bytes.size());
    for (const char ch : name_bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0)
            break;
        shown.push_back(printable_byte(ch));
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

std::string cluster_text(Cluster cluster, FatKind kind) {
    // The kind sets only the least width: 0x1234 on a 12-bit FAT starts at three digits and grows
    // to four.
    size_t digits = cluster_digits(kind);
    while (digits < 8 && (cluster >> (4 * digits)) != 0) ++digits;
    std::string text(digits, '0');
    // Fills from the last digit back, dropping four bits of the number each time.
    for (size_t i = digits; i-- > 0; cluster >>= 4) text[i] = "0123456789abcdef"[cluster & 0xF];
    return text;
}

}  // namespace tarvix
