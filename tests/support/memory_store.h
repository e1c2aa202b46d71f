// A medium in memory for tests, sharing the image bytes with the test. It can
// refuse writes (a read-only medium), fail the k-th write or read, fail every
// read of some bytes (a bad spot on the disk), or stand for a machine that
// loses its power at the k-th write. Every transfer is logged in order.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/storage.h"

namespace tarvix::test {

// One transfer the program asked the medium for, failed or not.
struct Transfer {
    bool write = false;
    uint64_t offset = 0;
    uint64_t bytes = 0;
    int error = 0;  // what the medium reported; 0 when it moved every byte
};

// Thrown by the medium at the write where the power goes: the run is cut off
// there, as a machine that goes dark cuts it off.
struct PowerLost {};

class MemoryStore : public host::BlockStore {
  public:
    explicit MemoryStore(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    host::IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) override;
    host::IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) override;
    host::IoResult sync() override { return host::io_failed(fail_sync_error, 0); }
    uint64_t size() override { return bytes_->size(); }
    // The counters and the log start afresh when mounting has finished, so
    // that the k-th read or write is counted from the program's first
    // transfer.
    // A run that may write claims the medium first; a listing never does.
    bool claim_for_writing(std::string* /*why*/) override {
        ++claims;
        return true;
    }
    int claims = 0;  // the claims for writing since the store was made

    void mounted() override {
        reads = 0;
        writes = 0;
        log.clear();
    }

    bool read_only = false;     // writes fail with EROFS
    int fail_write_number = 0;  // 1 = the first write fails; 0 = never
    int fail_read_number = 0;
    int fail_error = EIO;     // what the failing transfer reports
    int fail_sync_error = 0;  // every flush fails with it; 0 = never
    // The power goes at the crash_write_number-th write (0 = never): it does
    // not reach the bytes, PowerLost is thrown, and the bytes are the disk as
    // a crash there leaves it.
    int crash_write_number = 0;
    // Every read that touches a byte of [unreadable_begin, unreadable_end)
    // fails with fail_error.
    uint64_t unreadable_begin = 0;
    uint64_t unreadable_end = 0;
    // Called before the read numbered k (1 = the first after mounting) with
    // the bytes, which it may change: another program writing the disk while
    // the run goes on.
    std::function<void(int k, std::vector<uint8_t>& bytes)> before_read;
    int writes = 0;
    int reads = 0;
    std::vector<Transfer> log;

  private:
    std::shared_ptr<std::vector<uint8_t>> bytes_;
};

}  // namespace tarvix::test
