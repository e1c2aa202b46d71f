// A medium in memory for tests, sharing the image bytes with the test. It can
// refuse writes (a read-only medium) or fail the k-th write or read.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/storage.h"

namespace tarvix::test {

class MemoryStore : public host::BlockStore {
  public:
    explicit MemoryStore(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    host::IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) override;
    host::IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) override;
    host::IoResult sync() override { return host::io_failed(fail_sync_error, 0); }
    uint64_t size() override { return bytes_->size(); }
    // The counters start at 0 when mounting has finished, so that the k-th
    // read or write is counted from the program's first transfer.
    void mounted() override {
        reads = 0;
        writes = 0;
    }

    bool read_only = false;     // writes fail with EROFS
    int fail_write_number = 0;  // 1 = the first write fails; 0 = never
    int fail_read_number = 0;
    int fail_error = EIO;     // what the failing transfer reports
    int fail_sync_error = 0;  // every flush fails with it; 0 = never
    int writes = 0;
    int reads = 0;

  private:
    std::shared_ptr<std::vector<uint8_t>> bytes_;
};

}  // namespace tarvix::test
