// `tarvix --undo JOURNAL`: puts back what the run of a journal wrote.
//
// Everything is checked before anything is written: the journal whole (a
// record torn by a crash at its tail is dropped, any other fault refuses it),
// the volume the same one (offset, size, geometry, boot sector), and every
// journaled sector still in one of the states the run gave it. A sector in any
// other state was changed since (or a later run's journal must be undone
// first), and nothing is written. Then each sector gets its bytes from before
// the run, in the reverse order of the run's writes, each write flushed. The
// journal is only read, so a run cut short finishes when run again, and a
// second run finds nothing to undo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/journal_format.h"

namespace tarvix::host {

struct UndoOptions {
    bool dry_run = false;  // check everything and print the plan; write nothing
    bool force = false;    // past a boot sector that differs only in its checksum, and a torn last write
    // The run's undo directory: a journal there is marked undone in its
    // index, which is made for it when the directory has none yet.
    std::string undo_dir;
};

// The whole --undo: reads the journal, mounts the volume (location: the
// --drive L=PATH[@N] given, else the journal's own PATH@N, as drive letter),
// checks and restores. Returns the exit code: 0 restored or nothing to do, 4
// refused or failed; every outcome is one or more "tarvix:" lines.
int undo_main(const std::string& journal_path, char letter, const std::string& location,
              const UndoOptions& options);

// The checks and the restore on a journal already parsed, against the volume
// mounted as drive_index. name is how the lines call the journal; other_dir,
// when not empty, is searched for later journals of the same volume to name
// in a refusal.
int undo_parsed(const std::string& name, const ParsedJournal& journal, int drive_index,
                const UndoOptions& options, const std::string& other_dir);

// Reads a journal file whole; false with *why set.
bool read_journal_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* why);

}  // namespace tarvix::host
