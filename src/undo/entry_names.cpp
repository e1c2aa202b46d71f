/*
 * Cuts the fixed-width name fields out of a raw directory entry, trims and joins them, and
 * converts the result only for a UTF-8 console.
 */
#include "undo/entry_names.h"

#include "host/console.h"
#include "host/encoding.h"

namespace tarvix::host {

std::string dotted_name(const uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8);
    std::string ext(reinterpret_cast<const char*>(e + 8), 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // Must come before the conversion: 0xE5 can be the lead byte of a two-byte code page 932
    // character.
    if (!base.empty() && base[0] == 0x05)
        base[0] = static_cast<char>(0xE5);
    // A blank extension leaves no trailing dot.
    std::string name = ext.empty() ? base : base + "." + ext;
    if (console_mode() != ConsoleMode::Utf8)
        return name;
    Cp932ToUtf8 converter;
    std::string shown;
    converter.convert(name.data(), name.size(), &shown);
    converter.finish(&shown);
    return shown;
}

}  // namespace tarvix::host
