// The in-memory windows on the FAT. With a 12-bit FAT the main window is the
// whole first copy, loaded once; with a 16-bit FAT it is a run of at most
// 16 KiB of consecutive FAT sectors starting at the sector that holds a given
// cluster's entry. A one-sector alternate window lets the directory reader
// follow a subdirectory's chain without moving the main window.
//
// This module owns both windows. The rest of the program reaches them through
// the functions below; the window objects are shown read-only, for the tests
// and for the callers' own "does the window hold it" questions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/fat_codec.h"

namespace tarvix {

// One window: which FAT sectors it holds, which entries they are, and whether
// it holds changes that are not on the disk yet. Only the main window is ever
// changed or written.
class FatWindow {
  public:
    enum class Role { main, alternate };

    explicit FatWindow(Role role) : role_(role) {}
    FatWindow(const FatWindow&) = delete;
    FatWindow& operator=(const FatWindow&) = delete;

    bool loaded() const { return !bytes_.empty(); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    uint32_t first_sector() const { return first_sector_; }
    uint16_t sector_count() const { return sector_count_; }
    // 16-bit FAT only: the clusters whose entries are the window's first and
    // last words.
    uint16_t first() const { return first_; }
    uint16_t last() const { return last_; }
    bool dirty() const { return dirty_; }

    // The lookup test of a walk over the FAT: first <= cluster < last. The
    // window's last entry counts as outside, so a walk upward moves the window
    // when it reaches that entry and the new window overlaps the old one by
    // one sector.
    bool holds(uint16_t cluster) const { return loaded() && first_ <= cluster && cluster < last_; }

    // The chain writer's test: strictly inside, first < cluster < last, so an
    // entry at either end of the window moves it too.
    bool holds_inside(uint16_t cluster) const { return first_ < cluster && cluster < last_; }

    // Any entry of the window, its last one included.
    bool contains(uint16_t cluster) const {
        return loaded() && static_cast<uint16_t>(cluster - first_) <= static_cast<uint16_t>(last_ - first_);
    }

    // Reads the window that holds cluster's entry (with a 12-bit FAT the whole
    // first copy). The old buffer is released first; a window with changes
    // must have been written. Ends the run with message 3 or 4 (exit code 2).
    void move_to(uint16_t cluster);

    // The entry of cluster; a cluster whose entry lies outside the window reads
    // as 0xFFFF ("in use, end of chain").
    uint16_t entry(uint16_t cluster) const;

    // Stores value into cluster's entry and marks the window changed; nothing
    // happens when the entry lies outside it. With 12-bit entries the value is
    // ORed in, so the entry must hold 0 before.
    void set_entry(uint16_t cluster, uint16_t value);

    // Writes the window to the FAT copies (see fat_copies_written) and marks it
    // unchanged. Ends the run with message 11 (exit code 1).
    void write_every_copy();

    // Drops the buffer; a window with changes must have been written.
    void release();

    // Drops the buffer and the bookkeeping, changes or not: for a new run.
    void discard();

  private:
    Role role_;
    FatKind kind_ = FatKind::fat12;
    std::vector<uint8_t> bytes_;
    uint32_t first_sector_ = 0;
    uint16_t sector_count_ = 0;
    uint16_t first_ = 0;
    uint16_t last_ = 0;
    bool dirty_ = false;
};

// The windows, read-only.
const FatWindow& main_fat_window();
const FatWindow& alt_fat_window();

// While an object of this type lives, load_fat_window fills the alternate
// window and fat_get reads from it (16-bit FAT only), as the directory reader
// needs while it follows a subdirectory's chain.
class AltFatWindowSelected {
  public:
    AltFatWindowSelected();
    ~AltFatWindowSelected();
    AltFatWindowSelected(const AltFatWindowSelected&) = delete;
    AltFatWindowSelected& operator=(const AltFatWindowSelected&) = delete;

  private:
    bool before_;
};
bool alt_fat_window_selected();

// Loads the window for cluster: the alternate one while it is selected, else
// the main one; with a 12-bit FAT always the whole FAT as the main window.
// Ends the run with message 3 or 4 (exit code 2) when it cannot.
void load_fat_window(uint16_t cluster);

// With 12-bit entries the whole first FAT copy is the main window for the rest
// of the run; this loads it, once, before the scan's first directory sector.
// Nothing happens with 16-bit entries, whose window the scan moves itself.
void load_whole_fat12();

// Entry of cluster in the window that holds it (the alternate one while it is
// selected, with 16-bit entries); 12-bit entries come as 0 to 0x0FFF. A
// cluster whose entry lies outside the window reads as 0xFFFF.
uint16_t fat_get(uint16_t cluster);

// Stores value into cluster's entry in the main window; nothing happens when
// the entry lies outside it. With 12-bit entries the entry must hold 0 before.
void fat_set(uint16_t value, uint16_t cluster);

// How many FAT copies a write of the main window goes to: every copy the
// drive has, in order, so that they stay equal (fsck.fat and the other
// systems compare them, and may read any of them when the first is damaged).
// A drive that claims none still has the first.
uint16_t fat_copies_written(uint16_t fat_count);

// Writes the main window to the FAT copies. The alternate window is dropped:
// once the FAT has changed on the disk it may be out of date. Ends the run
// with message 11 (exit code 1).
void write_fat_window();

// Moves the main window to the one that holds cluster's entry (16-bit FAT).
// Ends the run as load_fat_window does.
void position_fat_window(uint16_t cluster);

// A walk upward over the clusters (the cluster collection) moves the main
// window when cluster is not below the window's last entry, or when there is
// no window yet.
bool main_window_needs_move(uint16_t cluster);

// Where a main window lies: its FAT sectors (in the first copy) and, with
// 16-bit entries, the clusters of its first and last entries.
struct FatWindowSpan {
    uint32_t first_sector = 0;
    uint16_t sector_count = 0;
    uint16_t first = 0;
    uint16_t last = 0;
    // As FatWindow::holds_inside.
    bool holds_inside(uint16_t cluster) const { return first < cluster && cluster < last; }
};

// The window that a move of the main window to cluster's entry reads, with a
// 12-bit FAT the whole first copy; the main window's own place, when loaded.
FatWindowSpan main_window_span_at(uint16_t cluster);
std::optional<FatWindowSpan> main_window_span();

// A FAT sector that a write of windows would overwrite although it no longer
// holds what the run read of it: another program wrote it since (error 0),
// or reading it again failed (error: the reason).
struct StaleSector {
    uint32_t sector = 0;
    int error = 0;
};

// Reads every sector of every copy that writing windows (in the first copy's
// sectors) would write, from the medium itself, and compares it with what
// the run read: for the first copy the bytes of the main window's first load
// of the sector since the run last wrote it (a sector it never loaded is
// read when its window is, at the write); for copy 2 on what that copy held
// at mount when it differed from the first copy then, else what the first
// copy held. Sectors of a copy
// that the mount did not read are not compared. The first that differs.
std::optional<StaleSector> first_stale_fat_sector(const std::vector<FatWindowSpan>& windows);

// Drops both windows, changes or not, and the alternate selection: for a new
// run in the same process.
void reset_fat_windows();

}  // namespace tarvix
