// Checks of a file's content against its entry, on the bytes of the clusters
// a candidate chain gives it: whether the format's own structure holds
// together up to the entry's size. A chain that took another file's clusters
// usually breaks it where the foreign cluster begins. The format is told by
// the first bytes (and text also by the extension); a format not known here
// is not checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cluster.h"
#include "base/drive_params.h"

namespace tarvix {

enum class ContentResult { not_checked, passes, fails };

struct ContentVerdict {
    ContentResult result = ContentResult::not_checked;
    std::string kind;    // "JPEG", "PNG", "ZIP", "BMP", "RIFF", "MZ", "text"; empty when not checked
    std::string reason;  // why it fails, e.g. "no end marker at byte 4096"
};

// The check of bytes, the clusters of a candidate in chain order (at least
// size bytes of them, else the check fails for want of them), for an entry
// of size bytes whose extension field is ext (three bytes, blank-padded).
// cluster_bytes marks where one cluster ends and the next begins.
ContentVerdict check_content(std::string_view bytes, uint32_t size, std::string_view ext,
                             uint32_t cluster_bytes);

// Whether check_content would check a file whose first bytes (its first
// cluster, up to its size) are head: a format known by its first bytes, or
// text.
bool content_format_known(std::string_view head, std::string_view ext, uint32_t cluster_bytes);

// Files larger than this are not checked: the check holds the file in memory.
inline constexpr uint32_t kLargestChecked = 16u << 20;

// The check of the entry's content on the clusters of chain, read from the
// drive dp (only those). A cluster that cannot be read leaves it unchecked.
ContentVerdict check_chain_content(const DriveParams& dp, const uint8_t* entry, uint32_t size,
                                   const std::vector<Cluster>& chain);

}  // namespace tarvix
