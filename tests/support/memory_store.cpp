/*
 * Serves reads and writes from a shared byte vector and injects the faults the test has set. Each
 * call counts itself first, then picks one outcome and logs it. Since counting starts at 1, a
 * fault number of 0 never matches.
 */
#include "memory_store.h"

#include <cstring>

namespace tarvix::test {

host::IoResult MemoryStore::read_at(uint64_t offset, size_t n, uint8_t* buf) {
    ++reads;
    if (before_read)
        before_read(reads, *bytes_);
    host::IoResult r;
    // The ranges are half-open: with [512, 1024) unreadable, 512 bytes at 0 succeed and 1 byte at
    // 1023 fails.
    if (reads == fail_read_number || (offset < unreadable_end && offset + n > unreadable_begin)) {
        r = host::io_failed(fail_error, offset);
    } else if (offset > bytes_->size() || n > bytes_->size() - offset) {
        r = host::io_failed(host::kEndOfMedium, offset);
    } else {
        std::memcpy(buf, bytes_->data() + offset, n);
    }
    log.push_back(Transfer{false, offset, n, r.error});
    return r;
}

host::IoResult MemoryStore::write_at(uint64_t offset, size_t n, const uint8_t* buf) {
    ++writes;
    if (writes == crash_write_number) {
        // Logged here because the throw skips the common log line below.
        log.push_back(Transfer{true, offset, n, 0});
        throw PowerLost{};
    }
    host::IoResult r;
    // Each failure is refused before any byte is moved.
    if (read_only) {
        r = host::io_refused(EROFS, offset);
    } else if (writes == fail_write_number) {
        r = host::io_refused(fail_error, offset);
    } else if (offset > bytes_->size() || n > bytes_->size() - offset) {
        r = host::io_refused(host::kEndOfMedium, offset);
    } else {
        std::memcpy(bytes_->data() + offset, buf, n);
    }
    log.push_back(Transfer{true, offset, n, r.error});
    return r;
}

}  // namespace tarvix::test
