// The program's layer over the DOS services it uses. Each is a thin call with
// the result its callers rely on; none prints anything or keeps state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cluster.h"

namespace tarvix {

// Keys (INT 21h 07h / 0Bh): a key without echo, 0-255 (Ctrl-C arrives as 3);
// 0 when no key waits, 0xFF when one does.
unsigned dos_read_key();
unsigned dos_key_waiting();

// Discards the keys typed ahead of the next question (INT 21h 0Bh and 07h
// while a key waits). From a pipe or a file the bytes written ahead are
// answers, so only what typing leaves behind the answer just read goes.
void dos_drain_keys();

// Flushes every written drive to stable storage (INT 21h 0Dh).
void dos_disk_reset();

// What the FCB search (11h) leaves in the transfer area: with an extended FCB
// the 7-byte extended header, the drive byte, then the matching 32-byte
// directory entry.
using FcbFindResult = std::array<uint8_t, 40>;

// FCB find first (11h) with an extended FCB: the result when a match was
// found, none otherwise. The transfer area DOS fills is the result itself, so
// no address is left naming a caller's buffer.
std::optional<FcbFindResult> dos_fcb_find_first(const uint8_t* fcb);

// Parse a name into an FCB (29h, parse control 0). fcb points at the drive
// byte (extended FCB offset 7). 0 no wildcard, 1 wildcards, 0xFF bad drive.
unsigned dos_parse_fcb_name(uint8_t* fcb, const char* text);

// Canonical path (60h) into a 128-byte destination; the destination is left
// untouched when the path cannot be canonicalised.
void dos_canonical_path(const char* source, char* destination);

// Packed local time and date words, as stored in directory entries.
uint16_t dos_time_word();
uint16_t dos_date_word();
// The same packing from clock fields (for tests).
uint16_t pack_time_word(unsigned hour, unsigned minute, unsigned second);
uint16_t pack_date_word(unsigned year, unsigned month, unsigned day);

// Free space (36h); drive 1 = A:. The same pass over the FAT notes the free
// clusters a chain in use runs into (they are not counted as free, and
// linked_free lists them, ascending) and whether the volume is marked dirty;
// each such fact is one "tarvix:" line. No volume there: no bytes free.
struct FreeSpace {
    uint32_t bytes = 0;
    std::vector<Cluster> linked_free;
};
FreeSpace dos_free_space(uint8_t drive);

// Every entry of the directory of drive drive_index (0 = A:) that starts at
// dir_cluster (0 = the root), 32 bytes each, up to its first never-used
// entry, as far as its sectors can be read. False when the drive is not
// mounted.
bool dos_directory_entries(uint16_t drive_index, Cluster dir_cluster, std::vector<uint8_t>* entries);

// Current drive (19h) as a letter.
char dos_current_drive();

// Current directory (47h) of the drive named by letter (0 = default drive,
// a-z accepted): buffer receives "\" and the path, e.g. "\DIR\SUB". 0 or -1.
// The buffer must hold 65 bytes.
int dos_current_dir(char letter, char* buffer);

// "C:\DIR\SUB" for DOS drive number drive (1 = A:); none when the drive is
// rejected.
std::optional<std::string> dos_drive_cwd(uint8_t drive);

// Change directory (3Bh): 0 or -1. A drive letter in the path changes that
// drive's current directory; the current drive stays.
int dos_change_dir(const char* path);

// Long names of deleted files, a host extension: after the listing line of
// the entry at index of the directory sector being walked (number
// sector_number of drive drive_index, 0 = A:), its long name on the next line (with
// --long-names, and always counted in a listing); after that entry has been
// brought back and the sector written, its long-name entries brought back too
// (unless --no-long-names, or the entry is a new file of manual mode).
void dos_long_name_listed(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number,
                          const uint8_t* sector, uint16_t index, bool listing);
void dos_long_name_restored(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number,
                            uint8_t* sector, uint16_t index, bool manual);
// The long name of the deleted entry at index, with or without --long-names;
// false when it has none.
bool dos_long_name_of(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number,
                      const uint8_t* sector, uint16_t index, std::u32string* name);
// The end of a listing: the line about long names it did not show.
void dos_long_names_listed_end();

// The DOS find layout of the search by path, 43 bytes: 21 bytes kept by DOS,
// the attribute byte at offset 21, time (22), date (24), size (26, 32-bit),
// name (30, 13 bytes).
using FindBuffer = std::array<uint8_t, 43>;

// Find first by path (4Eh): the find buffer when an entry matched, none
// otherwise.
std::optional<FindBuffer> dos_find_first(const char* path, uint16_t attribute_mask);

}  // namespace tarvix
