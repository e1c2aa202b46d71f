// Everything the host keeps for a run, in one place: the mount table and the
// files under it, the dry-run switch, the write log. The in-process tests put
// it back to its start in one call, so that nothing one test leaves behind
// reaches the next.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "host/volume.h"

namespace tarvix::host {

class OpenFile;

struct HostState {
    // The mount table, by drive index (0 = A:).
    std::array<std::unique_ptr<Volume>, 26> volumes;
    // The files open for the mounted drives, to find the one a further
    // --drive names again.
    std::vector<std::weak_ptr<OpenFile>> open_files;
    bool dry_run = false;
    SectorResult last_failure;
    std::optional<std::vector<WriteRecord>> write_log;
};

HostState& host_state();

// Back to the state before the run: every drive unmounted and its files
// closed, the drive table empty, no dry run, no log.
void reset_host_state();

}  // namespace tarvix::host
