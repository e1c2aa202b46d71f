// What the command line asked of one run: the options and the list mode. The
// command line makes the value; the driver hands it to the scan, which keeps
// it for the run. The list mode moves on as the run goes (the heading printed,
// a file name found in the target), and the manual mode ends when its one new
// file is made.
//
// A flag that is only ever set or clear is a bool; a word with more states
// keeps the numbers its states have always had, named by an enum. Everything
// starts at 0 (false, off, recovery).
#pragma once

#include <cstdint>

#include "base/cluster.h"

namespace tarvix {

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

struct RunOptions {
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

    bool manual() const { return manual_mode != ManualMode::off; }
    bool viewing() const { return view_mode || dump_mode; }
    bool recovery() const { return list_mode == ListMode::recovery; }
};

}  // namespace tarvix
