#include "memory_store.h"

#include <cstring>

namespace tarvix::test {

host::IoResult MemoryStore::read_at(uint64_t offset, size_t n, uint8_t* buf) {
    ++reads;
    if (reads == fail_read_number)
        return host::io_failed(fail_error, offset);
    if (offset > bytes_->size() || n > bytes_->size() - offset)
        return host::io_failed(host::kEndOfMedium, offset);
    std::memcpy(buf, bytes_->data() + offset, n);
    return {};
}

host::IoResult MemoryStore::write_at(uint64_t offset, size_t n, const uint8_t* buf) {
    ++writes;
    if (read_only)
        return host::io_failed(EROFS, offset);
    if (writes == fail_write_number)
        return host::io_failed(fail_error, offset);
    if (offset > bytes_->size() || n > bytes_->size() - offset)
        return host::io_failed(host::kEndOfMedium, offset);
    std::memcpy(bytes_->data() + offset, buf, n);
    return {};
}

}  // namespace tarvix::test
