// The run-wide state of one Tarvix run: the options of the command line, the
// list mode, the drive's parameters and its FAT object (whose kind gives the
// chain marks; the FAT windows are its own, fat/fat_window.h). Everything the
// scan's steps keep and hand to one another is the scan's (recover/scan.h):
// the directory scanned, the reader's cursor, the search's place and the
// entry it offered, the text view, the collection's choice and walk, and the
// run words, the counters of the closing summary among them.
//
// A flag that is only ever set or clear is a bool; a word with more states
// keeps the numbers its states have always had, named by an enum where the
// states are the run's modes. Everything starts at 0 (false, off, recovery).
// One run scans one directory of one drive; nothing here is reset between the
// files rebuilt in one run.
#pragma once

#include <cstdint>
#include <memory>

#include "base/cluster.h"
#include "base/drive_params.h"

namespace tarvix {

class Fat;

// What -m asked for.
enum class ManualMode : int16_t {
    off = 0,     // no -m: a deleted entry of the directory is rebuilt
    exact = 1,   // -m/n1: start_cluster is the exact first cluster of the new file
    search = 2,  // -m, -m//n2, -m/0/n2: free clusters are searched from start_cluster on
};

// Whether the run lists the directory or restores a file.
enum class ListMode : int16_t {
    recovery = 0,         // one named file is restored (always so with options)
    heading_printed = 1,  // the directory is listed and its heading is out
    requested = 2,        // the directory is to be listed, no heading yet
};

struct RunState {
    // --- Options, from the command line -------------------------------------
    ManualMode manual_mode = ManualMode::off;
    bool view_mode = false;     // -v
    bool dump_mode = false;     // -s
    bool pause_mode = false;    // p after v or s
    Cluster start_cluster = 0;  // n1 of -m/n1
    int32_t cluster_count = 0;  // n2 of -m/n1/n2

    // --- Modes ---------------------------------------------------------------
    ListMode list_mode = ListMode::recovery;
    bool bare_path_arg = false;  // single non-option argument: an empty file-name part is accepted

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
