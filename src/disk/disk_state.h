// Everything the disk side keeps for a run, in one place: the mount table,
// the dry-run switch, the undo journal's settings, the failed transfers, the
// write log and the partition scheme. The host's own state (the console, the
// keys, the open files, the program's arguments) lies below it in
// host/host_state.h; one reset of the whole (reset_host_state) puts both back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/volume.h"

namespace tarvix::host {

struct DiskState {
    // The mount table, by drive index (0 = A:).
    std::array<std::unique_ptr<Volume>, 26> volumes;
    bool dry_run = false;
    // The undo journal: whether volumes mounted from a path get one and
    // where journals go; once a journal has failed, nothing more is written.
    bool journal_on = false;
    std::string undo_dir;
    unsigned undo_keep_days = 30;  // finished runs' journals older than this expire; 0 keeps all
    // A $TARVIX_UNDO_KEEP that is no number of days, as its refusal says it:
    // only a run that keeps a journal uses the value, so only such a run is
    // refused, when it claims its medium for writing.
    std::string undo_keep_refusal;
    bool journal_broken = false;
    SectorResult last_failure;
    uint32_t failed_transfers = 0;       // how many transfers of the run failed
    bool last_failure_reported = false;  // its line is on standard error
    SectorResult last_reported;          // the failure of the last such line
    std::optional<std::vector<WriteRecord>> write_log;
    // --scheme: 0 either, 1 PC-98, 2 MBR.
    int scheme = 0;
};

// Made on first use and never destroyed, as the host's state is: the
// volumes' finish at exit may still reach it.
DiskState& disk_state();

// Every drive unmounted (its sink and medium closed), no dry run, no journal
// settings, no failure kept, no log, either scheme.
void reset_disk_state();

}  // namespace tarvix::host
