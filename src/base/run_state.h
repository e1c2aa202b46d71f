// The run-wide state of one Tarvix run: the options of the command line, the
// FAT kind and its chain marks, the flags through which the driver, the
// directory reader and the deleted-entry search hand the scan to one another,
// the counters of the closing summary and the shared buffers. The FAT windows
// are the FAT object's own (fat/fat_window.h), which the run state holds; the
// directory reader's cursor, the search's place and the text view's column
// are the scan's (recover/scan.h).
//
// A flag that is only ever set or clear is a bool; a word with more states
// keeps the numbers its states have always had, named by an enum where the
// states are the run's modes. Everything starts at 0 (false, off, recovery)
// except chain_end_min and eoc_value. One run scans one directory
// of one drive; nothing here is reset between the files rebuilt in one run
// except where a comment says so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/cluster.h"
#include "base/drive_params.h"
#include "base/fat_codec.h"

namespace tarvix {

class Fat;
struct Scan;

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
    int32_t cluster_count = 0;  // n2 of -m/n1/n2; during a run the count of the file being rebuilt

    // --- Modes ---------------------------------------------------------------
    ListMode list_mode = ListMode::recovery;
    bool bare_path_arg = false;  // single non-option argument: an empty file-name part is accepted

    // --- FAT kind, fixed before the first directory sector is read ----------
    // The FAT of the drive, its kind and its windows; made with drive_params.
    std::shared_ptr<Fat> fat;
    FatValue chain_end_min = kFat12ChainEnd;  // a FAT value at or above it ends a chain
    FatValue eoc_value = kFat12EndMark;       // written into the last cluster of a rebuilt chain

    // --- Directory scan hand-over --------------------------------------------
    bool dir_more = false;            // another sector follows; else the directory ends (or is not open yet)
    int16_t entry_pending = 0;        // 2 an entry of this sector was handled, 1 in an earlier sector
    int32_t free_entries_seen = 0;    // deleted entries met; in manual mode the slot taken (see below)
    uint16_t entries_per_sector = 0;  // bytes_per_sector / 32
    bool shrink_prompt = false;       // while the shrink question is asked
    bool ask_first_char = false;      // ask the user for the first character

    // --- Counters and amounts -------------------------------------------------
    // The counts of the list summary (printed with %8d and %4d) and
    // free_entries_seen have 32 bits: a FAT16 subdirectory can hold far more
    // than 32,767 entries, and a count that wrapped would print a negative
    // number or end the run with the wrong closing message. A count wider than
    // its column only widens it.
    int32_t listed_count = 0;
    int32_t recoverable_count = 0;
    int16_t clusters_linked = 0;
    uint32_t disk_free_bytes = 0;
    uint32_t bytes_assigned = 0;
    uint32_t entry_old_size = 0;  // the size field of the entry handed over, as it was on the disk
    int32_t files_made = 0;       // files rebuilt or made and written in this run

    // --- Drive, target and shared buffers -------------------------------------
    DriveParams* drive_params = nullptr;  // geometry of the target drive, read once
    const char* dir_path = nullptr;       // the driver's 128-byte directory buffer
    Cluster dir_start_cluster = 0;        // 0 for the root directory
    Cluster file_first_cluster = 0;
    std::vector<uint16_t> cluster_bitmap;  // one bit per cluster: bit b of word w is cluster 16w+b
    // Clusters the FAT marks free although a chain in use runs into them,
    // ascending: the free-space count found them, and no file takes them.
    std::vector<Cluster> linked_free_clusters;
    uint32_t bitmap_words = 0;

    // --- Private to the first-character restore and the cluster collection ----
    char candidate_name[13] = {};
    Cluster first_skipped_cluster = 0;
    int16_t skip_state = 0;
    uint32_t bytes_collected = 0;

    // --- The scan's own parts (recover/scan.h), made at their first use -------
    std::shared_ptr<Scan> scan;

    // --- DOS version, read at start-up (the host reports 6.20) ---------------
    uint8_t dos_major = 0;
};

// The one run state of the process.
extern RunState rs;

// Whether the FAT marks cluster free although a chain in use runs into it.
// Asked for every free first cluster a listing meets, so the usual answer,
// none on this volume, costs one test.
inline bool linked_free_cluster(Cluster cluster) {
    return !rs.linked_free_clusters.empty() &&
           std::binary_search(rs.linked_free_clusters.begin(), rs.linked_free_clusters.end(), cluster);
}

// Puts every variable back to its start value (tests run many scans in one
// process). The DriveParams record, if any, is released.
void reset_run_state();

}  // namespace tarvix
