// Bringing many deleted entries back in one run, without a question: every
// deleted entry of a directory (--all), a deleted directory and everything
// below it (--tree), or both.
#pragma once

#include <cstdint>

#include "base/run_options.h"
#include "recover/file_writer.h"

namespace tarvix {

// Plans the run (the directories, the files, their clusters and first
// characters), prints the plan, then hands each directory and file to
// writer: directories first, parents before their children, then the files
// in the order of their first clusters (with --all alone, every entry in that
// order). Ends the run through the exit: code 0 when every entry came back, 1
// when one was skipped. Returns -1 (exit code 255) after a failure it has
// reported, as recover_directory does.
int16_t recover_batch(char* target, const RunOptions& options, FileWriter& writer);

}  // namespace tarvix
