// The names of directory entries as the lines of --undo and --undo-list show
// them.
#pragma once

#include <cstdint>
#include <string>

namespace tarvix::host {

// "NAME.EXT" of a directory entry's 11 name bytes, the blanks left out and a
// first byte 0x05 given back as the 0xE5 it stands for, as the console shows
// code page 932.
std::string dotted_name(const uint8_t* entry);

}  // namespace tarvix::host
