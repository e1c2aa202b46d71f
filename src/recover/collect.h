// Choosing the clusters of a rebuilt file, and giving its name back its first
// character.
#pragma once

#include <cstdint>
#include <vector>

#include "base/cluster.h"
#include "base/run_options.h"
#include "fat/chain.h"
#include "fat/scan_drive.h"
#include "view/viewer.h"

namespace tarvix {

struct Scan;

// How the options show a candidate cluster.
inline ViewModes view_modes(const RunOptions& options) {
    return ViewModes{options.view_mode, options.dump_mode, options.pause_mode};
}

// What the collection chose for the file being rebuilt; the scan keeps it
// until the next file.
struct Collected {
    ClusterBitmap cluster_bitmap;    // the clusters taken
    Cluster file_first_cluster = 0;  // where the file's chain starts
    uint32_t bytes_collected = 0;    // the bytes of the clusters taken
    // The first cluster the user turned down in view or dump mode; the skip
    // state is 0 before any, 1 after it, 2 once the walk is back at it (or
    // found no free cluster left). Each file starts with nothing skipped.
    Cluster first_skipped_cluster = 0;
    int16_t skip_state = 0;
};

// 0 when the clusters are chosen (marked, file_first_cluster set, the entry's
// first cluster and size final); 1 when the entry is refused (message 5 or 6
// printed). A dialogue broken off ends the run with exit code 1, a manual file
// that would get no cluster with exit code 5.
int16_t collect_clusters(Scan& scan, uint8_t* entry);

// What the walk of the file last collected met on its way (the scan keeps
// it until the next file). The span is the
// run of clusters the file's old size covered, counted from its first cluster
// with the clusters in use passed over: where DOS would have put the old
// file, unless it was fragmented around them. A cluster in use that the chain
// steps over there means the file's content from the next cluster taken on
// may be another file's.
struct ChainSteps {
    uint32_t stepped = 0;        // clusters in use inside the span that the chain passed over
    Cluster first_stepped = 0;   // the first of them
    std::vector<Cluster> taken;  // the clusters taken, in the order they were taken
    uint32_t pending = 0;        // clusters in use met since the last one taken
    Cluster pending_first = 0;
};

// After a file rebuilt in recovery mode is written: one "tarvix:" line when
// its chain stepped over clusters in use inside the span of its old size (the
// scan's steps), one when it took the first cluster of another deleted entry
// of the directory (which starts at dir_cluster, 0 for the root). A file
// copied out leaves its own entry deleted on the disk: own_entry, when given,
// is that entry as the run holds it, and it does not count as another.
void say_chain_steps(const Scan& scan, Cluster dir_cluster, const uint8_t* own_entry = nullptr);

// The answers of the cluster dialogues, with the numbers the dialogues have
// always returned.
enum class ClusterAnswer : int16_t {
    break_off = -1,    // Ctrl-C, or no to making the file
    skip = 0,          // not this cluster (ask_finish_file: no)
    take = 1,          // this cluster belongs to the file
    take_and_end = 2,  // the file ends with this cluster
    end_without = 3,   // the file ends without this cluster
};

// The cluster dialogues of one file's collection in view and dump mode.
class ClusterDialogues {
  public:
    // Dialogues of a run on drive with options that show each cluster
    // through text, the run's text view, and keep the skip memory of
    // collected.
    ClusterDialogues(const ScanDrive& drive, const RunOptions& options, TextView& text, Collected& collected)
        : drive_(drive), options_(options), text_(text), collected_(collected) {}

    // The dialogue about one free cluster: take it, skip it, take it and end
    // the file with it, end the file without it, or break off.
    ClusterAnswer confirm_cluster(Cluster cluster, uint32_t file_size, uint32_t bytes_collected);

  private:
    // Dialogues shown for the file; the first one of a file rebuilt in
    // recovery mode is its own first cluster, which is always taken.
    uint16_t dialogues_shown = 0;
    const ScanDrive& drive_;
    const RunOptions& options_;
    TextView& text_;
    Collected& collected_;
};

// Whether to make a file of the clusters chosen so far: no (skip),
// the file ends with this cluster, it ends without it, or Ctrl-C. With the
// skip state at 2 a yes that leaves bytes missing ends the file without it.
// The cluster is one of drive.
ClusterAnswer ask_finish_file(const ScanDrive& drive, Cluster cluster, uint32_t missing, int16_t skip_state);

// Sets the entry's first name byte: the typed name's first character, or one
// the user types when that name exists or the character cannot begin it.
// Ctrl-C at the question ends the run with exit code 2.
void restore_first_char(Scan& scan, uint8_t* entry, const char* name_part, const char* canonical_path);

}  // namespace tarvix
