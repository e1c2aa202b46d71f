// Conversions between code page 932 and the UTF-8 of a Linux console.
#pragma once

#include <string>

namespace tarvix::host {

// Text typed in a UTF-8 shell (arguments, --cd and --subst paths) as code page
// 932 bytes. False when a character has no code page 932 form.
bool utf8_to_cp932(const std::string& in, std::string* out);

}  // namespace tarvix::host
