// Putting a chosen file where it goes: the last step of bringing a file back,
// once its clusters, its size and its name are settled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cluster.h"
#include "base/dir_entry.h"
#include "fat/scan_drive.h"
#include "recover/run_words.h"

namespace tarvix {

// Everything decided about one file before anything of it is written. The
// entry itself stays in the directory sector the search found it in: its
// first character is restored there, its first cluster is final, and the
// sector is the buffer the directory reader returned, as the disk held it
// when the run read it.
struct ChosenFile {
    std::vector<uint8_t>* sector = nullptr;  // the directory sector holding the entry
    uint16_t index = 0;                      // the entry's place in that sector
    Cluster dir_cluster = 0;                 // the directory's start cluster, 0 for the root
    uint32_t dir_sector = 0;                 // the sector's number on the volume
    // The clusters taken, in the order of the chain that links them: from
    // the first cluster upward, then on from the lowest one below it.
    std::vector<Cluster> clusters;
    uint32_t size = 0;               // the size field the rebuilt entry gets
    std::array<uint8_t, 11> name{};  // the 8.3 name with its first character restored
    uint16_t time = 0;               // the entry's time and date words
    uint16_t date = 0;
    bool is_directory = false;
    bool manual = false;   // a new file of manual mode, in a free slot: no long name is its own
    bool viewing = false;  // the run shows the clusters it offers (-v, -s)
    // The run's words: what the rest of the run treats as in use.
    const RunWords* words = nullptr;
    // The drive the file lies on: its parameters and its FAT.
    const ScanDrive* drive = nullptr;
    // A directory whose entries the run hands over one by one after it, each
    // as a chosen file of its own (dir_cluster: the directory's first
    // cluster): only the directory itself is made.
    bool entries_follow = false;

    uint8_t* entry() const { return sector->data() + static_cast<std::size_t>(index) * kDirEntrySize; }
};

// Where a chosen file goes. write is called once for each file, with the run's
// FAT windows as the collection left them; it prints its own
// message when it fails and then returns false, and the run ends.
class FileWriter {
  public:
    virtual ~FileWriter() = default;

    // Whether the writes go to the volume itself. A run whose writer does
    // not write the volume only reads it: the sectors it would overwrite are
    // neither kept nor read again before the write.
    virtual bool writes_volume() const { return true; }

    // Called once, before the first question of a run that may write
    // (drive_index: 0 = A:): claims what the writes go to, so that a run
    // that could not write anything ends before anything is asked. False
    // after one line on standard error. The default claims nothing.
    virtual bool claim(int /*drive_index*/) { return true; }

    virtual bool write(const ChosenFile& file) = 0;
};

// Back into the volume itself: the chain into every FAT copy, then the entry's
// size and its directory sector, then its long name, with SIGTERM, SIGHUP and
// SIGQUIT held until the directory sector is on the disk.
class InPlaceWriter final : public FileWriter {
  public:
    // The volume's medium, opened for writing.
    bool claim(int drive_index) override;
    bool write(const ChosenFile& file) override;
};

}  // namespace tarvix
