// The FAT of the drive being scanned, as one object: its kind, the drive's
// geometry and the in-memory windows on its first copy. With a 12-bit FAT the
// main window is the whole first copy, loaded once; with a 16-bit FAT it is a
// run of at most 16 KiB of consecutive FAT sectors starting at the sector that
// holds a given cluster's entry. A one-sector alternate window lets the
// directory reader follow a subdirectory's chain without moving the main
// window.
//
// Each kind of look-up has its own rule for when the main window moves (a walk
// upward, a look at a first cluster, the chain writer's links), and those
// rules are the object's own: callers ask for an entry and the object reads
// the FAT sectors it needs. Window objects are shown read-only, for the tests
// and for the check before the writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/cluster.h"
#include "base/drive_params.h"
#include "base/fat_codec.h"

namespace tarvix {

// Where a main window lies: its FAT sectors (in the first copy) and, with
// 16-bit entries, the clusters of its first and last entries.
struct FatWindowSpan {
    uint32_t first_sector = 0;
    uint16_t sector_count = 0;
    Cluster first = 0;
    Cluster last = 0;
    // As FatWindow::holds_inside.
    bool holds_inside(Cluster cluster) const { return first < cluster && cluster < last; }
};

// One window: which FAT sectors it holds, which entries they are, and whether
// it holds changes that are not on the disk yet. Only a main window is ever
// changed or written.
class FatWindow {
  public:
    enum class Role { main, alternate };

    FatWindow(Role role, FatKind kind, const DriveParams& dp) : role_(role), kind_(kind), dp_(&dp) {}
    FatWindow(const FatWindow&) = delete;
    FatWindow& operator=(const FatWindow&) = delete;

    bool loaded() const { return !bytes_.empty(); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    uint32_t first_sector() const { return first_sector_; }
    uint16_t sector_count() const { return sector_count_; }
    // 16-bit FAT only: the clusters whose entries are the window's first and
    // last words.
    Cluster first() const { return first_; }
    Cluster last() const { return last_; }
    bool dirty() const { return dirty_; }

    // Whether a main window keeps what it first reads of each FAT sector for
    // the check before the writes (see move_to): so in a run that may write,
    // which is what a window starts as; a listing writes nothing and keeps
    // nothing.
    void keep_reads(bool keep) { keep_reads_ = keep; }
    FatWindowSpan span() const { return FatWindowSpan{first_sector_, sector_count_, first_, last_}; }

    // The lookup test of a walk over the FAT: first <= cluster < last. The
    // window's last entry counts as outside, so a walk upward moves the window
    // when it reaches that entry and the new window overlaps the old one by
    // one sector.
    bool holds(Cluster cluster) const { return loaded() && first_ <= cluster && cluster < last_; }

    // The chain writer's test: strictly inside, first < cluster < last, so an
    // entry at either end of the window moves it too.
    bool holds_inside(Cluster cluster) const { return first_ < cluster && cluster < last_; }

    // Any entry of the window, its last one included.
    bool contains(Cluster cluster) const { return loaded() && first_ <= cluster && cluster <= last_; }

    // A walk upward moves the window when cluster is not below the window's
    // last entry, or when there is no window yet.
    bool walk_needs_move(Cluster cluster) const { return !loaded() || cluster >= last_; }

    // Reads the window that holds cluster's entry (with a 12-bit FAT the whole
    // first copy). The old buffer is released first; a window with changes
    // must have been written. Ends the run with message 3 or 4 (exit code 2).
    void move_to(Cluster cluster);

    // The entry of cluster; a cluster whose entry lies outside the window reads
    // as 0xFFFF ("in use, end of chain").
    FatValue entry(Cluster cluster) const;

    // Stores value into cluster's entry and marks the window changed; nothing
    // happens when the entry lies outside it. With 12-bit entries the value is
    // ORed in, so the entry must hold 0 before.
    void set_entry(Cluster cluster, FatValue value);

    // Writes the sectors of the window that changed since it was read or last
    // written to the FAT copies (see fat_copies_written), each run of
    // consecutive sectors in one transfer, copy after copy, and marks it
    // unchanged; a later copy also gets the window's sectors in which it
    // differed from the first at mount (or that the mount did not compare),
    // so that every copy holds the window afterwards. A window without
    // changes writes nothing. Ends the run with message 11 (exit code 1).
    void write_every_copy();

    // The runs of consecutive sectors (first sector in the first copy, and
    // count) that write_every_copy would write now to copy (0 = the first),
    // in order.
    std::vector<FatWindowSpan> changed_runs(uint16_t copy) const;

    // Drops the buffer; a window with changes must have been written.
    void release();

  private:
    Role role_;
    FatKind kind_;
    const DriveParams* dp_;
    std::vector<uint8_t> bytes_;
    // What the window's sectors hold on the disk while it has changes: taken
    // at the first change, so that a write sends only the sectors that differ.
    std::vector<uint8_t> on_disk_;
    uint32_t first_sector_ = 0;
    uint16_t sector_count_ = 0;
    Cluster first_ = 0;
    Cluster last_ = 0;
    bool dirty_ = false;
    bool keep_reads_ = true;
};

// How many FAT copies a write of the main window goes to: every copy the
// drive has, in order, so that they stay equal (fsck.fat and the other
// systems compare them, and may read any of them when the first is damaged).
// A drive that claims none still has the first.
uint16_t fat_copies_written(uint16_t fat_count);
// The copies of this drive written: with mirroring off (FAT32) the active
// one alone, which the windows are read from.
uint16_t fat_copies_written(const DriveParams& dp);

// A FAT sector that a write of windows would overwrite although it no longer
// holds what the run read of it: another program wrote it since (error 0),
// or reading it again failed (error: the reason).
struct StaleSector {
    uint32_t sector = 0;
    int error = 0;
};

// The FAT of the drive being scanned.
class Fat {
  public:
    // dp must outlive the object. Nothing is read until an entry is asked for.
    Fat(FatKind kind, const DriveParams& dp);
    Fat(const Fat&) = delete;
    Fat& operator=(const Fat&) = delete;

    FatKind kind() const { return kind_; }
    const DriveParams& drive() const { return *dp_; }

    // With 12-bit entries the whole first FAT copy is the main window for the
    // rest of the run; this loads it, once, before the scan's first directory
    // sector. Nothing happens with 16-bit entries, whose window moves as the
    // look-ups below need it.
    void load_whole();

    // --- Look-ups. With 12-bit entries each reads the whole FAT loaded by
    // load_whole and reads nothing itself. A cluster whose entry lies outside
    // the FAT reads as 0xFFFF ("in use, end of chain").

    // An entry of a walk upward over the clusters (the cluster collection,
    // the free-cluster ranks, the listing's look at each first cluster): the
    // window moves only when the cluster is not in it, so a walk reads each
    // FAT sector once.
    FatValue walk_entry(Cluster cluster);

    // Brings the main window to cluster's entry under the walk's rule,
    // reading nothing when it is there already. After a walk the window goes
    // back to the file's first cluster, where the chain writer begins.
    void walk_to(Cluster cluster);

    // The entry of a first cluster that the search is about to offer: the
    // window moves to the one that begins at the sector of that entry.
    FatValue entry_at(Cluster cluster);

    // Moves the main window to the one that begins at the sector of cluster's
    // entry, as entry_at does, without a look-up.
    void start_at(Cluster cluster);

    // The directory reader's look-up of the link after a subdirectory's
    // cluster. With 16-bit entries it comes from the alternate window, which
    // is read when it does not hold the entry and kept while the chain stays
    // within its sector, so the main window stays where the search and the
    // collection left it. hold_directory_link reads that sector ahead, before
    // any sector of the cluster is read.
    void hold_directory_link(Cluster cluster);
    FatValue directory_link(Cluster cluster);

    // --- The chain writer.

    // Stores value into cluster's entry. With 16-bit entries an entry not
    // strictly inside the main window moves it, and the window being left is
    // written back first: it may hold links made earlier in this chain. With 12-bit entries the entry must
    // hold 0 before (the value is ORed in).
    void set(Cluster cluster, FatValue value);

    // Writes the main window's changed sectors to every FAT copy; nothing when
    // none was loaded or nothing changed.
    // The alternate window is dropped: once the FAT has changed on the disk it
    // may be out of date. Ends the run with message 11 (exit code 1).
    void flush();

    // The main windows that the chain writer's set calls for the clusters
    // (ascending) and the flush after them write, in order, without reading
    // or writing anything: the window held now, then each one the chain moves
    // to. Empty when none is loaded and there are no clusters.
    std::vector<FatWindowSpan> windows_written_for(const std::vector<Cluster>& ascending) const;

    // Reads every sector of every copy that writing windows (in the first
    // copy's sectors) would write, from the medium itself, and compares it
    // with what the run read: for the first copy the bytes of the main
    // window's first load of the sector since the run last wrote it (a sector
    // it never loaded is read when its window is, at the write); for copy 2 on
    // what that copy held at mount when it differed from the first copy then,
    // else what the first copy held. Sectors of a copy that the mount did not
    // read are not compared. The first that differs.
    std::optional<StaleSector> first_stale_sector(const std::vector<FatWindowSpan>& windows) const;

    // A FAT of a run that lists and never writes (keep false) keeps none of
    // the bytes its main window reads; a FAT starts as one of a run that may
    // write.
    void keep_reads(bool keep) { main_.keep_reads(keep); }

    // The windows, read-only.
    const FatWindow& main_window() const { return main_; }
    const FatWindow& alternate_window() const { return alternate_; }

  private:
    // The rule of entry_at and start_at: a window without changes that
    // already begins at the sector of cluster's entry is exactly what a new
    // read would give (only this window ever writes the FAT), so it stays and
    // the FAT is not read again.
    void position(Cluster cluster);

    FatKind kind_;
    const DriveParams* dp_;
    FatWindow main_;
    FatWindow alternate_;
};

}  // namespace tarvix
