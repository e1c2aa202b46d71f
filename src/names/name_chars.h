// Which code page 932 bytes may stand in a short name, and upper-casing that
// never touches a double-byte character.
#pragma once

#include <cstdint>

namespace tarvix {

// 1 a double-byte pair, 0 a valid single-byte character, -1 next can only be
// a trail byte (ask for a double-byte character), -2 not valid. In manual
// mode the whole name is the user's.
int16_t classify_name_char(uint8_t first, uint8_t next, bool manual);

// Checks the 11-byte name, with classify_name_char's manual rule; an invalid
// character ends the run (message 10, exit code 2).
void check_name_chars(const char* name, bool manual);

// Upper-cases a-z of the name in place, double-byte characters untouched.
char* upcase_name(char* name);

}  // namespace tarvix
