// The scan of one directory: the parts its steps keep for the whole run and
// hand to one another. Each room owns its part; the scan only holds them
// together so that one object passes from step to step. The driver makes it
// for the run and passes it down by reference; the rooms below the scan get
// what they need of it (the drive's parameters, its FAT) as parameters.
#pragma once

#include "base/run_options.h"
#include "fat/scan_drive.h"
#include "recover/collect.h"
#include "recover/deleted_search.h"
#include "recover/dir_reader.h"
#include "recover/list_records.h"
#include "recover/run_words.h"
#include "view/viewer.h"

namespace tarvix {

struct Scan {
    // A scan for what the command line asked.
    explicit Scan(const RunOptions& run_options = {}) : options(run_options) {}
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    RunOptions options;  // the options and list mode of the run
    // The drive scanned: its parameters and its FAT, taken when the drive is
    // made ready, before the first directory sector is read.
    ScanDrive drive;
    RunWords words;                                       // the counts and amounts of the run
    DirCursor cursor{drive, options.start_cluster};       // the reader's place in the directory scanned
    DeletedSearch search{drive, words, cursor, options};  // the search's place in the sector and its mark
    TextView text_view;                                   // the -v view's place in the text it shows
    ChainSteps steps;                                     // what the walk of the file last collected met
    Collected collected;                                  // the clusters chosen for the file
    // Whether the first-character restore asks the user at once: it had to
    // for a file of the sector read last.
    bool ask_first_char = false;

    // --list-format: the listing as records, and what they need for the run.
    RecordListing records;
};

}  // namespace tarvix
