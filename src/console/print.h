// Console output for the program's own texts. Format strings stand in the
// source as readable UTF-8 and become code page 932 bytes when the program is
// built, where their conversions are also checked against the arguments;
// arguments (names, paths, sector bytes) are already code page 932 bytes and
// pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/cluster.h"
#include "base/cp932_text.h"
#include "base/fat_codec.h"

namespace tarvix {

// Room for the longest format of the program, in code page 932 bytes.
inline constexpr size_t kMaxFormatBytes = 128;

namespace print_detail {

// What a printf conversion needs of an argument, after the promotions of a
// variadic call: 'i' an integer of int's width or narrower (a character too),
// 'l' a long, 's' a text.
template <class T>
consteval char arg_kind() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_integral_v<U> && sizeof(U) <= sizeof(int))
        return 'i';
    else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, unsigned long>)
        return 'l';
    else if constexpr (std::is_pointer_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>)
        return 's';
    else
        return '?';
}

// The conversions of the format, one kind per argument, must match the
// arguments in number and kind; a mismatch is no constant and stops the build.
// Only what the program uses is known: flags, a width, a precision, the l
// length, and d i u x X c s %.
consteval void check_conversions(std::string_view format, std::string_view kinds) {
    size_t arg = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        while (i < format.size() &&
               (format[i] == '-' || format[i] == '0' || format[i] == ' ' || format[i] == '+'))
            ++i;
        while (i < format.size() && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.')) ++i;
        bool wide = false;
        if (i < format.size() && format[i] == 'l') {
            wide = true;
            ++i;
        }
        if (i == format.size())
            throw "a format that ends inside a conversion";
        const char conversion = format[i];
        if (conversion == '%' && !wide)
            continue;
        char needed;
        if (conversion == 's' && !wide) {
            needed = 's';
        } else if (std::string_view("diuxXc").find(conversion) != std::string_view::npos &&
                   !(wide && conversion == 'c')) {
            needed = wide ? 'l' : 'i';
        } else {
            throw "a conversion the program does not use";
        }
        if (arg == kinds.size() || kinds[arg] != needed)
            throw "an argument that does not fit its conversion";
        ++arg;
    }
    if (arg != kinds.size())
        throw "more arguments than conversions";
}

}  // namespace print_detail

// A format of the source in code page 932, made when the program is built: a
// character that code page 932 lacks, a format too long for the room, or an
// argument that does not fit its conversion stops the build.
template <class... Args>
class Cp932Format {
  public:
    template <size_t N>
    consteval Cp932Format(const char (&utf8)[N]) {  // NOLINT: made from a literal on purpose
        static_assert(N <= kMaxFormatBytes, "format longer than kMaxFormatBytes");
        const ptrdiff_t n = cp932::utf8_text_to_cp932(std::string_view(utf8, N - 1), bytes_);
        if (n < 0)
            throw "a character that code page 932 lacks";
        bytes_[n] = 0;
        const char kinds[] = {print_detail::arg_kind<Args>()..., 0};
        print_detail::check_conversions(std::string_view(bytes_, static_cast<size_t>(n)),
                                        std::string_view(kinds, sizeof...(Args)));
    }
    const char* c_str() const { return bytes_; }

  private:
    char bytes_[kMaxFormatBytes] = {};
};

// printf of code page 932 formats to standard output or standard error.
void out_format(const char* cp932_format, ...);
void err_format(const char* cp932_format, ...);

// printf to standard output or standard error; the format is a UTF-8 literal.
template <class... Args>
void out_printf(Cp932Format<std::type_identity_t<Args>...> format, Args... args) {
    out_format(format.c_str(), args...);
}
template <class... Args>
void err_printf(Cp932Format<std::type_identity_t<Args>...> format, Args... args) {
    err_format(format.c_str(), args...);
}

// Raw code page 932 bytes.
void out_write(const char* data, size_t n);
void err_write(const char* data, size_t n);
void out_char(uint8_t c);
void err_char(uint8_t c);

// The host's own lines whose names are code page 932 bytes (a name as the
// listing shows it), in Japanese where the run's host language is: "tarvix: "
// lines to standard error, and lines of a plan or a list to standard output.
void err_host_text(const std::string& english);
void out_host_line(const std::string& english);

// Name bytes read from a disk, made safe to print with "%s": every control
// byte (below 0x20, and 0x7F) becomes '?', so that no entry, however crafted,
// can move the cursor, ring the bell or send an escape sequence to the
// terminal. A zero byte ends the name. Every other byte stays as it is, so the
// name keeps its width and its double-byte characters (no trail byte is ever a
// control byte); in UTF-8 mode the console's converter turns what has no
// character into U+FFFD and never writes a C1 control.
std::string printable_name(std::string_view name_bytes);

// One byte of a name as printable_name shows it.
constexpr char printable_byte(char ch) {
    const auto b = static_cast<uint8_t>(ch);
    return b < 0x20 || b == 0x7F ? '?' : ch;
}

// A cluster number as every line of the program shows it: lower-case hex
// digits, at least as many as the FAT's highest cluster number takes (three
// on a 12-bit FAT, four on a 16-bit one, eight on a 32-bit one); a wider
// number shows all its digits.
std::string cluster_text(Cluster cluster, FatKind kind);

// The least number of hex digits of a cluster number on a FAT of this kind,
// for the lines that put their digits together in place.
constexpr size_t cluster_digits(FatKind kind) {
    return kind == FatKind::fat32 ? 8 : kind == FatKind::fat16 ? 4 : 3;
}

// The least width of a listing line's cluster count: six digits, eight on a
// 32-bit FAT, where one file can span millions of clusters.
constexpr size_t count_digits(FatKind kind) {
    return kind == FatKind::fat32 ? 8 : 6;
}

}  // namespace tarvix
