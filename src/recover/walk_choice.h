// Which walk rebuilds a file under --smart: the plain walk (the next free
// clusters from the first one on) or the walk that leaves the other deleted
// files of the directory their claims. When the two take the same clusters
// there is nothing to choose; when they differ, the content check of each
// may tell, else the user does.
#pragma once

#include <cstdint>
#include <optional>

#include "recover/claims.h"

namespace tarvix {

struct Scan;

// The claims the collection of entry (a file in recovery mode, needing
// needed clusters) is to walk around, or none for the plain walk. In view
// and dump mode the claims walk is the one shown. ESC at the question ends
// the run as at the other questions, Ctrl-C with exit code 2.
std::optional<DirectoryClaims> choose_walk(Scan& scan, const uint8_t* entry, uint32_t needed);

}  // namespace tarvix
