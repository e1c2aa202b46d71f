// Choosing the clusters of a rebuilt file, and giving its name back its first
// character.
#pragma once

#include <cstdint>

namespace tarvix {

// 0 when the clusters are chosen (marked, file_first_cluster set, the entry's
// first cluster and size final); 1 when the entry is refused.
int16_t collect_clusters(uint8_t* entry);

// Sets the entry's first name byte.
void restore_first_char(uint8_t* entry, const char* name_part, const char* canonical_path);

}  // namespace tarvix
