// The run-wide state of one Tarvix run: the drive's parameters and its FAT
// object (whose kind gives the chain marks; the FAT windows are its own,
// fat/fat_window.h). What the command line asked is the run's options
// (base/run_options.h), made by the command line and kept by the scan.
// Everything the scan's steps keep and hand to one another is the scan's
// (recover/scan.h): the directory scanned, the reader's cursor, the search's
// place and the entry it offered, the text view, the collection's choice and
// walk, and the run words, the counters of the closing summary among them.
// One run scans one directory of one drive; nothing here is reset between the
// files rebuilt in one run.
#pragma once

#include <memory>

#include "base/drive_params.h"
#include "base/run_options.h"

namespace tarvix {

class Fat;

struct RunState {
    // --- The drive, fixed before the first directory sector is read ---------
    // The FAT of the drive, its kind and its windows; made with drive_params.
    std::shared_ptr<Fat> fat;
    DriveParams* drive_params = nullptr;  // geometry of the target drive, read once
};

// The one run state of the process.
extern RunState rs;

// Puts every variable back to its start value (tests run many scans in one
// process). The DriveParams record, if any, is released.
void reset_run_state();

}  // namespace tarvix
