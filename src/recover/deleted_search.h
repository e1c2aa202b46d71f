// The search of one directory sector for deleted entries: it lists them (list
// mode), offers those whose name matches and whose first cluster is free
// (recovery mode), or takes the first free slot of the root directory for a
// new file (manual mode). It keeps its place in the sector between calls.
#pragma once

#include <cstdint>

namespace tarvix {

// The chosen entry inside sector (its size set, and with a 16-bit FAT the FAT
// window positioned at its first cluster), or nullptr when this sector holds
// nothing more to offer; dir_more then says whether another sector follows.
uint8_t* find_deleted_entry(uint8_t* sector, const char* wanted_name);

// One listing line on standard output; clears entry_mark.
void print_entry_line(const uint8_t* entry);

// Fills a free slot as the new file of manual mode.
void fill_manual_entry(uint8_t* entry, const char* wanted_name);

}  // namespace tarvix
