// The undo journal of a writing run: a sink in front of the medium that, for
// every transfer, reads the sectors' old bytes from the medium and makes them
// durable in the journal before it lets the write through. The rest of
// Tarvix never sees it; `tarvix --undo JOURNAL` (host/undo.h) puts the disk
// back from it.
//
// For each transfer: at the run's first write the journal file is created
// (exclusively, never reused), its header written and flushed, and its
// directory flushed; then the old bytes are read, appended with the new ones
// and flushed; only then are the sectors written and flushed. A journal that
// cannot be made, written or flushed refuses the write, and every later
// write of the run: a failed flush is never retried, since the kernel may
// have dropped what it could not write. What the journal holds by then still
// undoes everything that reached the disk. A run whose every write was refused
// before it reached the medium leaves no journal: it is removed at the end.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/journal_format.h"
#include "disk/volume.h"

namespace tarvix::host {

// One journal file being written: appends and flushes, each 0 or an errno.
class JournalFile {
  public:
    virtual ~JournalFile() = default;
    virtual int append(const uint8_t* data, size_t n) = 0;
    virtual int sync() = 0;            // the file's bytes on stable storage
    virtual int sync_directory() = 0;  // its name in the directory on stable storage
    // Takes the journal away again (its name, flushed in the directory): for
    // a run that wrote nothing. 0 or an errno.
    virtual int remove() { return ENOTSUP; }
    virtual const std::string& path() const = 0;
};

// Where journals are made: the undo directory, or a test double.
class JournalDir {
  public:
    virtual ~JournalDir() = default;
    // Makes the directory when it is missing and creates name in it,
    // exclusively. 0 or an errno.
    virtual int create(const std::string& name, std::unique_ptr<JournalFile>* file) = 0;
    virtual const std::string& path() const = 0;
    // The journal name of volume h has its header on the disk: it is entered
    // as the volume's unfinished run, flushed, before any write of the run.
    // 0 or an errno.
    virtual int enter(const JournalHeader& /*h*/, const std::string& /*name*/) { return 0; }
    // Its end record is on the disk, or (removed) the journal is gone again.
    virtual void closed(const JournalHeader& /*h*/, const std::string& /*name*/, bool /*removed*/) {}
    // After the run's journal is made: the journals that have had their day.
    virtual void expire(const JournalHeader& /*h*/) {}
};

// The undo directory on the disk: made with mode 0700, journals with 0600.
std::shared_ptr<JournalDir> disk_journal_dir(const std::string& dir);

// The undo directory of a run: --undo-dir DIR, else $TARVIX_UNDO_DIR, else
// $XDG_STATE_HOME/tarvix/undo, else $HOME/.local/state/tarvix/undo, made
// absolute. Empty when none of them is set.
std::string undo_directory(const std::string& option);

// Puts a journal in front of the volume's sink. location_path and partition
// are PATH and N of --drive L=PATH@N (0 without @N): the journal records them
// so that --undo finds the volume again.
void attach_journal(Volume& v, const std::string& location_path, int partition,
                    std::shared_ptr<JournalDir> dir);

// The header fields that identify a volume (offset, size, geometry, boot
// sector), read from the volume through sink; false with *why when the boot
// sector cannot be read.
bool volume_identity(SectorSink& sink, const Volume& v, JournalHeader* h, std::string* why);

// The fields in which a journal's volume and another differ, as
// "NAME (journal X, here Y)"; empty when they are the same volume. The boot
// sector's checksum is reported separately in *boot_differs, since --force
// may override it.
std::vector<std::string> identity_differences(const JournalHeader& journal, const JournalHeader& here,
                                              bool* boot_differs);

// The journal file name of a volume: <basename of PATH>[@N]-<UTC time>-<8 hex
// of the run id>.tvundo.
std::string journal_name(const std::string& location_path, int partition, uint64_t unix_time,
                         const RunId& run_id);

// The journals in dir of the same volume that have no END record: the
// interrupted runs, by path.
std::vector<std::string> interrupted_journals(const std::string& dir, const JournalHeader& here);

// The names of the undo journals (*.tvundo) in dir, in name order, which is
// the order of their runs; none when dir cannot be read.
std::vector<std::string> journal_names_in(const std::string& dir);

// Whether dir (or the nearest part of it that exists) lies on the block
// device device_id.
bool dir_on_device(const std::string& dir, dev_t device_id);

// A path quoted for a POSIX shell when it needs it.
std::string shell_quoted(const std::string& path);

}  // namespace tarvix::host
