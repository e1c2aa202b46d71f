/*
 * Implements descriptor closing, whole-buffer transfers and flushing on top of the POSIX calls.
 * The transfers differ only in the call they hand to move_fully, which does the repeating and
 * reports where a transfer stopped.
 */
#include "host/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarvix::host {

void UniqueFd::reset(int fd) {
    // Resetting to the number already held must not close it, or the object would keep a dead
    // descriptor.
    if (fd_ >= 0 && fd_ != fd) {
        // close is not made again after EINTR: Linux has released the
        // descriptor either way, and another thread may own the number now.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

UniqueFd open_fd(const char* path, int flags, mode_t mode) {
    return UniqueFd(::open(path, flags, mode));
}

FullTransfer read_fully(int fd, void* buf, size_t n, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buf);
    // pread is given its position on each call, so the descriptor's own file offset is neither
    // used nor moved.
    return move_fully(offset, n, [&](uint64_t at, size_t done, size_t left) {
        return ::pread(fd, bytes + done, left, static_cast<off_t>(at));
    });
}

FullTransfer write_fully(int fd, const void* buf, size_t n, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    return move_fully(offset, n, [&](uint64_t at, size_t done, size_t left) {
        return ::pwrite(fd, bytes + done, left, static_cast<off_t>(at));
    });
}

FullTransfer write_all(int fd, const void* buf, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // Starting from 0 makes the offset in a failed result equal the number of bytes already
    // written.
    return move_fully(0, n,
                      [&](uint64_t, size_t done, size_t left) { return ::write(fd, bytes + done, left); });
}

int DurableFd::flush(Flush what) {
    if (flush_error_ != 0)
        return flush_error_;
    while ((what == Flush::data ? ::fdatasync(fd_.get()) : ::fsync(fd_.get())) != 0) {
        if (errno != EINTR) {
            flush_error_ = errno;
            break;
        }
    }
    return flush_error_;
}

int DurableFd::flush_data() {
    return flush(Flush::data);
}

int DurableFd::flush_all() {
    return flush(Flush::all);
}

}  // namespace tarvix::host
