// `tarvix --undo-list [--drive L=PATH[@N]]`: the undo journals of one volume,
// or of every volume, newest first, one line each: when the run was, its
// volume, the files it wrote, how many sectors, its state, and the journal.
// Only reads: images are opened read-only, and the undo directory is not
// written.
#pragma once

#include <string>

namespace tarvix::host {

// dir: the undo directory; location: the --drive L=PATH[@N] given (mounted as
// letter), empty for every volume. Returns the exit code: 0, or 4 when the
// volume or the directory cannot be read.
int undo_list_main(const std::string& dir, char letter, const std::string& location);

}  // namespace tarvix::host
