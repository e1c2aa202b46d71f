// The in-memory window on the FAT. With a 12-bit FAT the window is the whole
// first copy, loaded once; with a 16-bit FAT it is a run of at most 16 KiB of
// consecutive FAT sectors starting at the sector that holds a given cluster's
// entry. A one-sector alternate window lets the directory reader follow a
// subdirectory's chain without moving the main window.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvix {

// Reads the window for cluster (the whole FAT with 12-bit entries; the
// alternate window while alt_fat_select is set) and sets the bookkeeping.
// The caller stores the result in fat_window or alt_fat_window. Ends the run
// with message 3 or 4 (exit code 2) when it cannot.
std::vector<uint8_t> load_fat_window(uint16_t cluster);

// Entry of cluster in the window that holds it (the alternate one while
// alt_fat_select is set, with 16-bit entries); 12-bit entries come as 0 to
// 0x0FFF. A cluster whose entry lies outside the window reads as 0xFFFF.
uint16_t fat_get(uint16_t cluster);

// Stores value into cluster's entry in the main window; nothing happens when
// the entry lies outside it. With 12-bit entries the entry must hold 0 before.
void fat_set(uint16_t value, uint16_t cluster);

// Writes the main window to the first FAT copy and, when the drive has
// exactly two, to the second. Ends the run with message 11 (exit code 1).
void write_fat_window();

// Releases the main window and loads it at cluster into fat_window (16-bit
// FAT). Ends the run as load_fat_window does.
void position_fat_window(uint16_t cluster);

}  // namespace tarvix
