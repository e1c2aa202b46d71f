// The medium under a volume: an image file, a block device or, in tests, a
// buffer in memory, addressed by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvix::host {

// Why a transfer failed: an errno value (positive: EIO from a worn card,
// EROFS, ENOSPC on a sparse image, EBUSY from a device in use) or one of the
// host's own reasons below (negative). They are kept apart so that an I/O
// error is never reported as the end of an image, nor the other way round.
inline constexpr int kEndOfMedium = -1;    // the medium ended before the transfer did
inline constexpr int kOutsideVolume = -2;  // the sectors lie outside the volume
inline constexpr int kNoVolume = -3;       // no volume is mounted as that drive
inline constexpr int kFileReplaced = -4;   // the path names another file than the one mounted
inline constexpr int kNoJournal = -5;      // the undo journal could not keep the old bytes

// The reason as a plain sentence or strerror's text.
std::string io_reason(int error);

// The outcome of one transfer on a medium.
struct IoResult {
    int error = 0;        // 0: every byte moved
    uint64_t offset = 0;  // a failure's first byte not moved
    // A failed write that is known to have left the medium as it was: it was
    // refused before any byte went out. A write that failed later (part of
    // it written, or its flush failed) may have changed the medium.
    bool untouched = false;
    bool ok() const { return error == 0; }
};

inline IoResult io_failed(int error, uint64_t offset) {
    return IoResult{error, offset, false};
}

// A write refused before any of its bytes left for the medium.
inline IoResult io_refused(int error, uint64_t offset) {
    return IoResult{error, offset, true};
}

class BlockStore {
  public:
    virtual ~BlockStore() = default;
    // Both move every byte or fail; a short transfer is a failure.
    virtual IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) = 0;
    // The same bytes read from the medium itself, past any copy this run
    // keeps of them (the read-ahead of an image file): what another program
    // may have written since is seen.
    virtual IoResult read_fresh_at(uint64_t offset, size_t n, uint8_t* buf) {
        return read_at(offset, n, buf);
    }
    // Returns only when the bytes are on stable storage.
    virtual IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) = 0;
    virtual IoResult sync() = 0;
    virtual uint64_t size() = 0;
    // Called when the volume on it is mounted, before the program's first
    // transfer: mounting has read the boot sector and the partition tables.
    virtual void mounted() {}
    // Makes sure the medium can be written, before the run's first question
    // rather than at its first write. False with the reason in *why.
    virtual bool claim_for_writing(std::string* /*why*/) { return true; }
    // Whether the n bytes from offset are known to be zeros without reading
    // them (a hole of a sparse file); false when that cannot be told.
    virtual bool known_zero(uint64_t /*offset*/, uint64_t /*n*/) { return false; }
};

}  // namespace tarvix::host
