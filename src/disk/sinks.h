// Where a volume's sector transfers go, chosen when it is mounted: straight
// to the medium, or for a dry run to an overlay in memory in front of it. The
// sector layer hands every transfer to its volume's sink and knows nothing of
// the policy behind it.
//
// Sinks stack: a sink that keeps the old bytes of every sector before it lets
// a write through (an undo journal) belongs in front of the direct sink,
// reading those bytes from the medium itself; a dry run's overlay never has
// one behind it, since nothing reaches the medium.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/storage.h"

namespace tarvix::host {

// The outcome of a sector transfer. A failed one keeps the first sector it
// did not transfer and why (an errno value or a reason of storage.h), so the
// host's diagnostics can name both.
struct SectorResult {
    int error = 0;
    uint32_t sector = 0;  // relative to the volume
    char drive = 0;       // the drive letter, where the sector layer knows it
    // A failed write that left the medium as it was (see IoResult).
    bool untouched = false;
    bool ok() const { return error == 0; }
};

// "sector N: reason"
std::string describe_failure(const SectorResult& r);

// One write of a sequence handed to a sink at once.
struct SectorTransfer {
    uint32_t first = 0;
    uint32_t count = 0;
    const uint8_t* bytes = nullptr;
};

class SectorSink {
  public:
    virtual ~SectorSink() = default;
    // Sectors relative to the volume, already checked to lie inside it.
    virtual SectorResult read(uint32_t first, uint32_t count, uint8_t* buf) = 0;
    // The sectors as the medium holds them now, past the read-ahead of an
    // image file; a dry run's overlay still lies over them, as it does for
    // every later read of the run.
    virtual SectorResult read_fresh(uint32_t first, uint32_t count, uint8_t* buf) {
        return read(first, count, buf);
    }
    // Returns only when the sectors are where the sink puts them: for the
    // direct sink, on stable storage.
    virtual SectorResult write(uint32_t first, uint32_t count, const uint8_t* buf) = 0;
    // The writes of one sequence, in order, each as write makes it; a sink
    // may prepare them all before the first (the undo journal keeps every
    // one's old bytes first). Stops at the first that fails, with *failed its
    // index; the later ones are not made.
    virtual SectorResult write_sequence(const std::vector<SectorTransfer>& transfers, size_t* failed);
    virtual SectorResult sync() = 0;
    // Whether the sectors are known to hold only zeros without reading them;
    // false when that cannot be told (a sink that may hold written bytes
    // over them says false).
    virtual bool known_zero(uint32_t /*first*/, uint32_t /*count*/) { return false; }
    // How many sectors written never reached the medium (a dry run's).
    virtual size_t unwritten_sectors() const { return 0; }
    // The end of the run, at its one exit point, whatever the exit code.
    virtual void finish() {}
};

// Transfers go to the medium: the volume starts offset bytes into it.
std::unique_ptr<SectorSink> direct_sink(std::unique_ptr<BlockStore> medium, uint64_t offset,
                                        uint16_t bytes_per_sector);

// A dry run: writes stay in memory and later reads see them laid over what
// the medium behind holds; nothing is ever written to it.
std::unique_ptr<SectorSink> overlay_sink(std::unique_ptr<SectorSink> behind, uint16_t bytes_per_sector);

}  // namespace tarvix::host
