// The host namespace: what DOS knew about drives, directories and names,
// answered from the mounted FAT volumes themselves.
//
// It holds the drive table (the current drive, one current directory per
// drive, substitute drives) and DOS's rules for 8.3 names, wildcards and
// attribute masks, over the volume's reader (volume/reader.h): every
// directory and FAT sector is read at the moment it is needed and nothing is
// kept between calls, so a look-up always sees what the program has just
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/cluster.h"

namespace tarvix::host {

// A directory or file on one drive: the drive letter (A-Z) and the names
// below its root, upper-cased (a-z only), with "." and ".." applied. No
// components means the root.
struct DosPath {
    char letter = 0;
    std::vector<std::string> components;
};

// The current directory text of a drive is at most this long without its
// leading backslash, as DOS kept it (function 47h writes 64 bytes).
inline constexpr size_t kCurrentDirMax = 63;

// --- The drive table --------------------------------------------------------

// A drive DOS knows: mounted, or a substitute for a directory of one.
bool drive_known(char letter);

// The mounted drive behind a letter: itself when mounted, the target of a
// substitute, 0 for an unknown drive.
char physical_drive(char letter);

// The current drive as a letter; 'A' when no drive is known at all.
char current_drive();
void set_current_drive(char letter);

// The lowest mounted letter becomes the current drive and every drive is at
// its root. Substitutes stay.
void reset_table();

// Makes letter a substitute for the directory target (on a mounted drive).
void set_subst(char letter, const DosPath& target);
void remove_substs();

// The current directory of a known drive, relative to its root (for a
// substitute, to the directory it stands for). False for an unknown drive.
bool current_dir(char letter, DosPath* dir);

// --- Paths ------------------------------------------------------------------

enum class PathResult { Ok, UnknownDrive, BadPath, TooLong, NotFound, NotDirectory };

// A DOS path (code page 932; a drive letter and colon optional, relative
// paths against that drive's current directory, '\' or '/' as separators
// where they stand as single-byte characters) as the drive it names and its
// components. A substitute stays as its own letter.
PathResult resolve_logical(const char* path, DosPath* out);

// The same path on the mounted drive: a substitute's directory put in front.
PathResult resolve_physical(const DosPath& logical, DosPath* out);

// Both steps at once: the path as typed and as it lies on a mounted drive.
PathResult resolve_path(const char* path, DosPath* logical, DosPath* physical);

// "M:\" or "M:\A\B".
std::string format_path(const DosPath& path);

// The canonical form of path (TRUENAME): drive letter and colon, absolute
// upper-case path, substitutes resolved, at most 127 bytes.
PathResult canonicalize(const char* path, std::string* out);

// Changes the current directory of the drive path names (the current drive
// stays): the path must name an existing directory.
PathResult change_dir(const char* path);

// --- Names and searches -----------------------------------------------------

// Parses an 8.3 name at text into the blank-padded 11-byte form of a
// directory entry, as INT 21h function 29h does: a-z upper-cased, double-byte
// characters kept whole, '*' filling the rest of its field with '?', excess
// characters of a field skipped, the name ended by a terminator (a control
// byte, a blank or one of ".:;,=+<>|/\"[]\\", the '.' starting the
// extension). Returns the position where parsing stopped; *wildcards tells
// whether a '?' stands in the result.
const char* parse_name_fields(const char* text, uint8_t name11[11], bool* wildcards);

// Whether a directory entry matches an 11-byte pattern ('?' matches any byte)
// and an attribute mask, by DOS's rules: free, deleted and long-name entries
// never match; normal entries always do; hidden, system and directory
// entries only when their bits are in the mask; volume labels only when the
// mask asks for them, and a mask of exactly 0x08 finds labels alone. A first
// name byte 0x05 stands for 0xE5.
bool entry_matches(const uint8_t* entry, const uint8_t pattern[11], uint8_t mask);

// The first entry of the directory dir (a path on a mounted drive) that
// matches pattern and mask, copied into entry (32 bytes).
PathResult find_in_dir(const DosPath& dir, const uint8_t pattern[11], uint8_t mask, uint8_t* entry);

// Find first by path (4Eh): the last component (wildcards allowed) searched
// in the directory the rest names.
PathResult find_path(const char* path, uint8_t mask, uint8_t* entry);

// Whether a path on a mounted drive is a directory (a root always is).
PathResult check_directory(const DosPath& dir);

// Every entry of the directory dir (a path on a mounted drive), 32 bytes
// each in the order they lie, up to its first never-used entry, as far as
// its sectors can be read.
PathResult directory_entries(const DosPath& dir, std::vector<uint8_t>* entries);

// What the pass over the FAT that counts free clusters also finds: damage
// that fsck.fat repairs, which a run must know before it takes a cluster.
struct FatPassFacts {
    // Clusters whose entry is 0 although an entry in use (not free, end, bad
    // or reserved) holds their number, ascending, each once: a chain in use
    // runs into them, so they are not free whatever the FAT says.
    std::vector<Cluster> linked_free;
    // Not cleanly unmounted: FAT16 entry 1 bit 15 clear (FAT32: bit 27), or
    // the state byte's bit 0.
    bool dirty = false;
    bool hard_errors = false;  // FAT16 entry 1 bit 14 clear (FAT32: bit 26): the last system met disk errors
};

// FAT entries holding 0 among clusters 2 to max_cluster of a mounted drive.
// With facts, the same pass over the FAT also fills them in.
bool count_free_clusters(char letter, uint32_t* free_clusters, FatPassFacts* facts = nullptr);

// Every entry of the directory that starts at cluster (0 = the root) of a
// mounted drive, 32 bytes each in the order they lie, up to its first
// never-used entry, as far as its sectors can be read.
bool directory_entries_at(char letter, Cluster cluster, std::vector<uint8_t>* entries);

}  // namespace tarvix::host
