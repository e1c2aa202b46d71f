// A medium and an undo directory in memory that keep only what was flushed,
// for crash tests: every journal append, journal flush, directory flush and
// device write is one tick of a clock that can stop the run (by throwing
// Crash) at any tick. What survives is then chosen by the test, as a power
// cut would choose it: the flushed bytes, and any part of what was not.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/journal.h"
#include "host/storage.h"

namespace tarvix::test {

enum class Tick { journal_append, journal_sync, directory_sync, device_write };

struct Crash {
    Tick tick;
};

class CrashClock {
  public:
    // The tick at which the run stops (1 = the first); 0 never.
    int crash_at = 0;
    int ticks = 0;
    void tick(Tick t) {
        if (++ticks == crash_at)
            throw Crash{t};
    }
};

// A medium whose write is whole once it returns (the host flushes inside
// it); a write the clock stops is left in `torn` for the test to apply in
// part or not at all.
class CrashStore : public host::BlockStore {
  public:
    CrashStore(std::vector<uint8_t> image, std::shared_ptr<CrashClock> clock)
        : bytes(std::move(image)), clock_(std::move(clock)) {}
    host::IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) override;
    host::IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) override;
    host::IoResult sync() override { return {}; }
    uint64_t size() override { return bytes.size(); }

    struct Pending {
        uint64_t offset = 0;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> bytes;  // on the medium
    std::vector<Pending> torn;   // the write the crash stopped

  private:
    std::shared_ptr<CrashClock> clock_;
};

// One journal file: what was flushed, and the appends since.
struct MemoryJournalFile {
    std::vector<uint8_t> synced;
    std::vector<std::vector<uint8_t>> pending;  // appends not flushed yet
    bool name_synced = false;                   // its directory was flushed after it was made
    int appends = 0;
    int syncs = 0;
};

class MemoryJournalDir : public host::JournalDir {
  public:
    explicit MemoryJournalDir(std::shared_ptr<CrashClock> clock = nullptr) : clock_(std::move(clock)) {}
    int create(const std::string& name, std::unique_ptr<host::JournalFile>* file) override;
    const std::string& path() const override { return path_; }

    // Faults: creating fails; the k-th append or flush (1 = the first) fails.
    int create_error = 0;
    int fail_append_number = 0;
    int fail_sync_number = 0;
    int fail_error = ENOSPC;

    std::map<std::string, std::shared_ptr<MemoryJournalFile>> files;

  private:
    friend class MemoryJournal;
    std::shared_ptr<CrashClock> clock_;
    std::string path_ = "/mem/undo";
};

// What a crash leaves of a journal's unflushed appends.
enum class Survives { flushed_only, everything, first_half, second_half };

// The journal's bytes after a crash: the flushed ones and the chosen part of
// the rest.
std::vector<uint8_t> surviving_bytes(const MemoryJournalFile& f, Survives what);

}  // namespace tarvix::test
