// Choosing the clusters of a rebuilt file, and giving its name back its first
// character.
#pragma once

#include <cstdint>

namespace tarvix {

// 0 when the clusters are chosen (marked, file_first_cluster set, the entry's
// first cluster and size final); 1 when the entry is refused (message 5 or 6
// printed). A dialogue broken off ends the run with exit code 1, a manual file
// that would get no cluster with exit code 5.
int16_t collect_clusters(uint8_t* entry);

// The dialogue about one free cluster in view and dump mode: 1 take it, 0 skip
// it, 2 take it and end the file with it, 3 end the file without it, -1 break
// off.
int16_t confirm_cluster(uint16_t cluster, uint32_t file_size, uint32_t bytes_collected);

// Whether to make a file of the clusters chosen so far: 0 no, 2 the file ends
// with this cluster, 3 it ends without it, -1 Ctrl-C.
int16_t ask_finish_file(uint16_t cluster, uint32_t missing);

// Sets the entry's first name byte: the typed name's first character, or one
// the user types when that name exists or the character cannot begin it.
// Ctrl-C at the question ends the run with exit code 2.
void restore_first_char(uint8_t* entry, const char* name_part, const char* canonical_path);

}  // namespace tarvix
