// The undo directory's index: which journals belong to which volume, and in
// what state their runs are, kept in directory entries so that a run finds
// its own volume's unfinished journals without reading anyone else's.
//
//   UNDO/NAME.tvundo                   the journals themselves, as ever
//   UNDO/index/KEY/NAME.open           a run that has not written its end record
//   UNDO/index/KEY/NAME.done           a finished run
//   UNDO/index/KEY/NAME.undone         a run that --undo has put back
//   UNDO/index/swept                   its time: the last expiry of every volume
//
// KEY is 16 hex digits of a digest of the volume's identity (offset, size,
// geometry, boot sector): two journals of one volume share it. The entries are
// empty files; a run makes its entry (and flushes it) before its first write
// reaches the disk, and renames it when its end record is on the disk, so an
// entry may at worst say open of a run that finished, which the journal itself
// then tells, or of a run that a crash stopped before its header and first
// records were flushed, and so before it wrote anything, which the expiry
// then finds by the journal's want of a whole header or of any record. A directory that journals were written
// to before the index existed gets its index once, from every journal in it, at its first writing run; until
// then a run looks through the journals themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/journal_format.h"

namespace tarvix::host {

enum class JournalState { open, done, undone };

// Reads a journal's header and whether its last bytes are its end record,
// without reading the rest (*size: the file's bytes); false when path is no
// journal that holds a whole header and at least one record's worth after it.
bool peek_journal(const std::string& path, JournalHeader* h, bool* ended);

// The index's name for a volume.
std::string volume_key(const JournalHeader& h);

// Whether dir has an index.
bool has_index(const std::string& dir);

// Gives dir its index when it has none, from the journals in it. 0 or an
// errno.
int make_index(const std::string& dir);

// Enters journal name (NAME.tvundo) under key in state; with flush, the entry
// is on stable storage when it returns 0. An entry of the journal in another
// state is renamed. 0 or an errno.
int index_journal(const std::string& dir, const std::string& key, const std::string& name, JournalState state,
                  bool flush);

struct IndexEntry {
    std::string name;  // NAME.tvundo
    JournalState state = JournalState::open;
};

// The journals the index holds of a volume, in no order.
std::vector<IndexEntry> indexed_journals(const std::string& dir, const std::string& key);

// The journals of a volume in dir, by name: from the index when there is one,
// else every journal in the directory (the caller checks each one's header).
std::vector<std::string> volume_journal_names(const std::string& dir, const JournalHeader& here);

// The time in a journal's name (<...>-yyyymmddThhmmssZ-<8 hex>.tvundo), as
// Unix seconds; false when the name has none.
bool journal_name_time(const std::string& name, uint64_t* unix_time);

// Removes the journals of finished (or undone) runs of the volume that are
// older than days, keeping the newest keep_newest of them; days 0 keeps all.
// An entry that says open of a journal with its end record, or (a day after
// its run) of one that holds no change, is entered as finished first. Once a
// day, the same for every volume of the index. now: Unix seconds.
void expire_journals(const std::string& dir, const std::string& key, uint64_t now, unsigned days);

inline constexpr unsigned kKeepNewestJournals = 20;
inline constexpr unsigned kDefaultKeepDays = 30;

}  // namespace tarvix::host
