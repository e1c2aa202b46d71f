// The lines a writing run adds to standard error for its undo journal, and a
// check of them that leaves the rest of the output to be compared byte for
// byte as before.
#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace tarvix::test {

// "tarvix: undo journal: PATH\n", at the run's first write.
std::string journal_opened(const std::string& path);
// "tarvix: tarvix --undo PATH puts the disk back\n", at the run's end.
std::string journal_closing(const std::string& path);

// The undo journals (*.tvundo) in dir, as paths, in name order.
std::vector<std::string> journals_in(const std::string& dir);

// A run whose journals went to undo_dir (a directory of this run alone):
// checks that it made at most one journal; that a journal, when made, is
// named once on standard error and that the command that undoes it is the
// last line there; and that a run without one has neither line. Then takes
// the two lines out of r->err and r->both. Returns the journal's path, or ""
// when the run made none.
std::string take_journal_lines(RunResult* r, const std::string& undo_dir);

}  // namespace tarvix::test
