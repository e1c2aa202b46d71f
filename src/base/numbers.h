// The number parsers of the command line and the cluster-count entry.
#pragma once

#include <cstdint>

namespace tarvix {

// Value of a string of hexadecimal digits, upper-cased in place first.
uint16_t parse_hex(char* digits);

// Value of a string of decimal digits (empty gives 0); any other character
// ends the run with message 35 and exit code 2.
int32_t parse_decimal(const char* digits);

}  // namespace tarvix
