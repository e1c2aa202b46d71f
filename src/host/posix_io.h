// File descriptors and the loops every raw transfer needs: a descriptor that
// is closed once, reads and writes that move every byte or say where they
// stopped, and a flush that is asked of the kernel only until it first fails.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tarvix::host {

// An open file descriptor, owned: closed when its owner goes, never twice.
// Moving it hands the descriptor over; the moved-from one holds none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The descriptor, no longer owned.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and takes fd. errno is left as it
    // was, so an error path may close before it reports.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// open(2) with the descriptor owned; invalid with errno set when it fails.
UniqueFd open_fd(const char* path, int flags, mode_t mode = 0);

// A transfer that stopped before its last byte: the error and the first
// byte it did not move (from the offset given; for a stream, from 0).
inline constexpr int kNothingMoved = -1;  // the call moved 0 bytes: the file ended, or took no more

struct FullTransfer {
    int error = 0;  // 0: every byte moved; an errno value, or kNothingMoved
    uint64_t offset = 0;
    bool ok() const { return error == 0; }
};

// The loop under the transfers below. step(at, done, left) moves at most
// left bytes at offset at (done of them are moved already) and returns what
// pread or pwrite would: the bytes moved, 0, or -1 with errno set. A call a
// signal interrupted is made again, a short one is continued.
template <typename Step>
[[nodiscard]] FullTransfer move_fully(uint64_t offset, size_t n, Step step) {
    size_t done = 0;
    while (done < n) {
        const ssize_t moved = step(offset + done, done, n - done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return FullTransfer{errno, offset + done};
        if (moved == 0)
            return FullTransfer{kNothingMoved, offset + done};
        done += static_cast<size_t>(moved);
    }
    return {};
}

// pread and pwrite of all n bytes at offset.
[[nodiscard]] FullTransfer read_fully(int fd, void* buf, size_t n, uint64_t offset);
[[nodiscard]] FullTransfer write_fully(int fd, const void* buf, size_t n, uint64_t offset);
// write(2) of all n bytes to a stream (a pipe, a terminal, a file's end).
[[nodiscard]] FullTransfer write_all(int fd, const void* buf, size_t n);

// A descriptor written to stable storage. Its first failed flush is final:
// the kernel may already have dropped the dirty pages it could not write and
// reports that once, so a second fdatasync that succeeds would vouch for
// bytes that are gone. Every later flush returns the first failure without
// asking again. A call a signal interrupted has reported nothing and is made
// again.
class DurableFd {
  public:
    DurableFd() = default;
    explicit DurableFd(UniqueFd fd) : fd_(std::move(fd)) {}

    int get() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }

    // 0 or the errno of the first failure: fdatasync, the file's data (and
    // the size that reaches it); fsync, everything, as a directory's names.
    [[nodiscard]] int flush_data();
    [[nodiscard]] int flush_all();
    int flush_failure() const { return flush_error_; }

  private:
    enum class Flush { data, all };
    int flush(Flush what);

    UniqueFd fd_;
    int flush_error_ = 0;
};

}  // namespace tarvix::host
