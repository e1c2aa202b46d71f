// Console output for the program's own texts. Format strings stand in the
// source as readable UTF-8 and are turned into code page 932 once, before any
// argument is formatted; arguments (names, paths, sector bytes) are already
// code page 932 bytes and pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvix {

// The code page 932 form of a UTF-8 literal of the source, converted once and
// kept for the run. Only pass string literals (the cache is keyed by address).
const std::string& sjis(const char* utf8_literal);

// printf to standard output or standard error; the format is a UTF-8 literal.
void out_printf(const char* utf8_format, ...) __attribute__((format(printf, 1, 2)));
void err_printf(const char* utf8_format, ...) __attribute__((format(printf, 1, 2)));

// Raw code page 932 bytes.
void out_write(const char* data, size_t n);
void err_write(const char* data, size_t n);
void out_char(uint8_t c);
void err_char(uint8_t c);

// Name bytes read from a disk, made safe to print with "%s": every control
// byte (below 0x20, and 0x7F) becomes '?', so that no entry, however crafted,
// can move the cursor, ring the bell or send an escape sequence to the
// terminal. A zero byte ends the name. Every other byte stays as it is, so the
// name keeps its width and its double-byte characters (no trail byte is ever a
// control byte); in UTF-8 mode the console's converter turns what has no
// character into U+FFFD and never writes a C1 control.
std::string printable_name(std::string_view name_bytes);

}  // namespace tarvix
