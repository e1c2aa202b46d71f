// The number parsers of the command line and the cluster-count entry, and
// the decimal text of a number for the host's messages.
#pragma once

#include <cstdint>
#include <string>

namespace tarvix {

// Value of a string of hexadecimal digits, upper-cased in place first.
uint16_t parse_hex(char* digits);

// Value of a string of decimal digits (empty gives 0); any other character
// ends the run with message 35 and exit code 2.
int32_t parse_decimal(const char* digits);

// A count, size, sector or byte offset as the host's messages write it.
inline std::string num(uint64_t v) {
    return std::to_string(v);
}

}  // namespace tarvix
