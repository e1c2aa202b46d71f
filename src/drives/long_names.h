// Long names of deleted files, a host feature over the program's 8.3 world:
// brought back after their short entry (unless --no-long-names), and with
// --long-names shown after their listing lines and accepted as targets.
//
// Windows, Linux and mtools store a long name in entries of attribute 0x0F
// in front of the short entry, 13 UTF-16 characters each, the one nearest
// the short entry holding the first characters. Each carries a sequence
// number in its first byte (1 nearest, the farthest with 0x40 added) and the
// checksum of the 11 bytes of its short name. Deleting overwrites every
// first byte with 0xE5, so the sequence numbers are lost and the short
// name's first byte too; what is left to go by is the order of the entries,
// the end mark of the name (a 0x0000 character, then 0xFFFF padding) and the
// checksum, which pins down the lost first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cluster.h"
#include "host/host_state.h"

namespace tarvix::host {

void set_long_names(bool on);
void set_keep_long_names(bool on);
inline bool keep_long_names() {
    return host_state().keep_long_names;
}
// Inline: the listing asks once for every line it shows.
inline bool long_names() {
    return host_state().long_names;
}

// The checksum of an 11-byte short name, as long-name entries carry it.
uint8_t short_name_checksum(const uint8_t* name11);

// The deleted long-name entries in front of a deleted short entry.
struct LongNameRun {
    std::u32string name;
    // The short name's first byte that the checksum confirms, as stored (0x05
    // for a name whose first byte is 0xE5): the one that the long name's
    // first character gives, or '_' (a character the disk's code page
    // lacked), or, when the first character gives no byte that can begin a
    // short name, the only byte that matches.
    uint8_t first_byte = 0;
    uint8_t checksum = 0;
    std::vector<size_t> slots;  // entry positions, nearest the short entry first
};

enum class LongNameFind {
    Found,
    None,        // no long name, or one whose entries are not intact
    OutOfReach,  // the entries go on (or may begin) in front of the first entry given
};

// Looks for the long name of the short entry at position index among count
// 32-byte entries. from_start: entries[0] is the directory's first entry.
// The entries count as intact when they lie next to one another and to the
// short entry, each deleted, of attribute 0x0F with type and cluster 0 and
// the same checksum; every one but the farthest holds 13 characters, the
// farthest ends the name (or holds 13 too with no long-name entry in front
// of it), at most 20 of them; and the checksum matches the short name with
// the first byte described above.
LongNameFind find_long_name(const uint8_t* entries, size_t count, size_t index, bool from_start,
                            LongNameRun* run);

// The same for a short entry in use, whose long-name entries are in use
// too: each carries its sequence number (1 nearest the short entry, the
// farthest with 0x40 added) and the checksum of the short name as it
// stands. False when they are missing or do not hold together.
bool find_live_long_name(const uint8_t* entries, size_t count, size_t index, std::u32string* name);

// Where the program's current directory sector lies.
struct DirPlace {
    int drive_index = 0;
    Cluster dir_cluster = 0;  // 0 = the root directory
    uint32_t sector = 0;      // relative to the volume
};

// After a listing line: with --long-names, the long name of the entry at
// index of sector on the next line of standard output, in the console's
// encoding (code page 932 shows a character it lacks as '?'; a control
// character is never written). Without the option a long name is only
// counted, for the line at the end of the listing. Nothing without a long
// name.
void show_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index);

// The long name of the deleted entry at index of sector, whatever
// --long-names says: false when it has none.
bool listed_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index, std::u32string* name);
// At the end of a listing shown without --long-names: when some of its
// deleted entries have long names, one line says how many and how to see
// them.
void hint_long_names_not_shown();

// After the short entry at index of sector has been brought back and its
// sector written: unless --no-long-names, its long-name entries get their
// sequence numbers back when their checksum matches the restored short name,
// in a second write of each directory sector they lie in (this sector first,
// which is patched in place so that a later write of it keeps them). Entries
// that cannot be read or written are left deleted, and a line says so.
void restore_long_name(const DirPlace& place, uint8_t* sector, uint16_t index);

// The long name of the short entry at index of sector, with --long-names or
// without, when its entries are intact and their checksum matches the short
// name as the entry holds it now (its first character restored). False when
// there is none.
bool matching_long_name(const DirPlace& place, const uint8_t* sector, uint16_t index, std::u32string* name);

// A target typed as a long name (in the console's encoding): the directory
// part as typed, in code page 932, and the short name of the deleted entry
// whose long name matches the last component without regard to case, with
// the first character that the checksum confirms, as if that name had been
// typed. False when nothing matches; a last component that cannot be an 8.3
// name then gets a line saying that no deleted file has that long name.
bool resolve_long_name_target(const std::string& typed, std::string* cp932_target);

}  // namespace tarvix::host
