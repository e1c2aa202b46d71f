#pragma once

namespace tarvix {

// The process entry: host options, mounting, the terminal, then the
// program's own command line. Never returns: every run ends by end_run,
// which throws RunEnded for the caller to catch.
[[noreturn]] void tarvix_main(int argc, char** argv);

// The close of a run, once its RunEnded is caught: standard output flushed,
// the volumes finished (the undo journals' end records, a dry run's summary),
// the terminal's line ended and its settings restored, in that order. Returns
// the process's exit status, the code's low 8 bits (the driver's -1 is 255).
int finish_run(int code);

}  // namespace tarvix
