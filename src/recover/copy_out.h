// Copying chosen files out to the host's file system (--to DIR) instead of
// writing them back into the volume, which the run then only reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/cluster.h"
#include "recover/file_writer.h"
#include "recover/run_words.h"

namespace tarvix {

// The host name of a file copied out, in UTF-8: its long name when one is
// given (long_name non-empty), else its 8.3 name (name11, the first byte
// restored; 0x05 there stands for 0xE5) as "NAME.EXT", in small letters
// where the entry's case flags (its byte 12) say so, the code page 932 bytes
// converted through the built-in tables. A byte that does not convert,
// a control character and '/' are written as %XX; a name that would be
// empty, "." or ".." has its characters escaped the same way. The result is
// always one name inside a directory, never a path.
std::string host_file_name(const std::u32string& long_name, const std::array<uint8_t, 11>& name11,
                           uint8_t case_flags = 0);

// The name for the n-th attempt (n >= 1): the name itself, then " (2)",
// " (3)" ... before its extension (the part from its last dot, unless that
// dot begins the name), cut at a character so that the whole stays within
// the host's 255 bytes.
std::string numbered_name(const std::string& name, unsigned n);

// The clusters of a file copied out stay free in the FAT, yet the rest of
// the run treats them as a run in place would once the file had its chain:
// as in use, so that no later file of the run is given them and none that
// starts there is offered. They join the free clusters that a chain in use
// runs into, which the collection, the search and the directory chain
// already pass over. The driver calls it after each file a writer that does
// not write the volume has written.
void keep_copied_clusters_taken(RunWords& words, const std::vector<Cluster>& clusters);

// Into DIR: each file written to a temporary file in DIR, flushed and then
// given its name, never over an existing one (" (2)" and on instead), its
// modification time the entry's date and time as local time, mode 0644 less
// the umask. A deleted directory becomes a host directory holding its
// entries, deleted and live, each brought out the same way, down its
// subdirectories. Nothing is written outside DIR, and nothing to the volume.
// A write that fails removes what it began, says why on one "tarvix:" line
// and ends the run with exit code 4.
class CopyOutWriter final : public FileWriter {
  public:
    // dir: the directory as the user typed it, opened at the claim.
    explicit CopyOutWriter(std::string dir);
    ~CopyOutWriter() override;
    CopyOutWriter(const CopyOutWriter&) = delete;
    CopyOutWriter& operator=(const CopyOutWriter&) = delete;

    bool writes_volume() const override { return false; }
    // DIR opened and checked for writing; the volume is left read-only, so
    // the drive does not matter.
    bool claim(int drive_index) override;
    bool write(const ChosenFile& file) override;

  private:
    // A directory made for a chosen directory whose entries follow, by its
    // first cluster: the files chosen in it go there.
    struct MadeDir {
        int fd = -1;
        std::string shown;
        uint16_t date = 0;
        uint16_t time = 0;
    };
    std::map<Cluster, MadeDir> made_;
    std::string dir_;
    std::string shown_;
    int dir_fd_ = -1;
};

}  // namespace tarvix
