// The scan of one directory: the parts its steps keep for the whole run and
// hand to one another. Each room owns its part; the scan only holds them
// together so that one object passes from step to step.
#pragma once

#include "recover/deleted_search.h"
#include "recover/dir_reader.h"
#include "recover/list_records.h"
#include "view/viewer.h"

namespace tarvix {

struct Scan {
    DirCursor cursor;      // the reader's place in the directory scanned
    DeletedSearch search;  // the search's place in the sector and its mark
    TextView text_view;    // the -v view's place in the text it shows

    // --list-format: the listing as records, and what they need for the run.
    RecordListing records;
};

// The scan of this run, made at its first use and dropped with the run state
// (reset_run_state).
Scan& run_scan();

}  // namespace tarvix
