// 8.3 names and the checks that the target directory exists.
#pragma once

#include <cstdint>
#include <optional>

#include "base/cluster.h"

namespace tarvix {

inline constexpr int kExtFcbSize = 40;
inline constexpr int kFindBufferSize = 43;

// The 11-byte blank-padded form of the name in work (13 bytes), in work
// itself or in output (12 bytes). A name that does not fit 8.3 ends the run
// with message 10 and exit code 1.
char* form_short_name(char* work, char* output);

// Clears a 40-byte extended FCB: flag 0xFF, search attribute 0x12.
void init_ext_fcb(uint8_t* fcb);

// 0 when the directory exists; -1 after the quoted path and message 12.
int16_t check_dir_exists(const char* dir_path, const char* canonical_path);

// First cluster of the directory, 0 for a root, none when not found. The
// drive's current directory is the same afterwards. bare_path_arg as for
// split_last_component. fat32: the drive is a FAT32 one, whose entries
// hold the high word of the cluster too.
std::optional<Cluster> find_dir_start_cluster(const char* dir_path, const char* canonical_path,
                                              bool bare_path_arg, bool fat32);

}  // namespace tarvix
