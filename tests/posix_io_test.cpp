// The raw descriptor helpers: a descriptor closed once, transfers that move
// every byte or say where they stopped, and a flush that is not asked again
// once it has failed.
#include "host/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace tarvix::test {
namespace {

using host::DurableFd;
using host::FullTransfer;
using host::UniqueFd;

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    const UniqueFd fd = host::open_fd(path.c_str(), O_RDONLY);
    std::vector<uint8_t> bytes(1 << 16);
    const ssize_t n = read(fd.get(), bytes.data(), bytes.size());
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// ---------------------------------------------------------------------------
// UniqueFd

TEST(UniqueFd, ClosesOnceWhereverItWasMovedTo) {
    TempDir dir;
    int number;
    {
        UniqueFd first = host::open_fd(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_TRUE(first.valid());
        number = first.get();
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from holds nothing
        EXPECT_EQ(second.get(), number);
        first.reset();  // closes nothing: the descriptor is second's
        EXPECT_TRUE(is_open(number));
        UniqueFd third;
        third = std::move(second);
        UniqueFd& same = third;
        third = std::move(same);
        EXPECT_EQ(third.get(), number);
        EXPECT_TRUE(is_open(number));
        // Another owner of a number the first has closed is never touched:
        // the number is handed out again by the next open.
        third.reset();
        EXPECT_FALSE(is_open(number));
        UniqueFd reused = host::open_fd(dir.file("f").c_str(), O_RDONLY);
        ASSERT_EQ(reused.get(), number);
        second.reset();
        first.reset();
        EXPECT_TRUE(is_open(number));
    }
    EXPECT_FALSE(is_open(number));
}

TEST(UniqueFd, ClosingLeavesErrnoForTheReport) {
    TempDir dir;
    UniqueFd fd = host::open_fd(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(fd.valid());
    errno = ENOSPC;
    fd.reset();
    EXPECT_EQ(errno, ENOSPC);
    const UniqueFd missing = host::open_fd(dir.file("none/f").c_str(), O_RDONLY);
    EXPECT_FALSE(missing.valid());
    EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------------------------
// The transfer loop, driven by scripted calls

// What one call does: moves this many bytes (positive), moves none (0), or
// fails with -errno.
struct Scripted {
    const char* name;
    std::vector<int> calls;
    int error;                       // of the whole transfer
    uint64_t stopped;                // the first byte not moved (offset 1000 + bytes moved)
    std::vector<uint64_t> asked_at;  // the offset each call was made at
};

TEST(MoveFully, RetriesInterruptedCallsContinuesShortOnesAndSaysWhereItStopped) {
    const Scripted cases[] = {
        {"one call moves everything", {100}, 0, 0, {1000}},
        {"short calls are continued", {30, 1, 69}, 0, 0, {1000, 1030, 1031}},
        {"interrupted calls are made again",
         {-EINTR, 40, -EINTR, -EINTR, 60},
         0,
         0,
         {1000, 1000, 1040, 1040, 1040}},
        {"an error ends it at the first byte not moved", {40, -EIO}, EIO, 1040, {1000, 1040}},
        {"an error of the first call moved nothing", {-EFBIG}, EFBIG, 1000, {1000}},
        {"no bytes moved is the end", {70, 0}, host::kNothingMoved, 1070, {1000, 1070}},
        {"the end after an interruption", {-EINTR, 0}, host::kNothingMoved, 1000, {1000, 1000}},
    };
    for (const Scripted& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> asked_at;
        size_t next = 0;
        const FullTransfer t =
            host::move_fully(1000, 100, [&](uint64_t at, size_t done, size_t left) -> ssize_t {
                EXPECT_EQ(at, 1000 + done);
                EXPECT_EQ(left, 100 - done);
                asked_at.push_back(at);
                if (next >= c.calls.size()) {
                    ADD_FAILURE() << "called after the script ended";
                    errno = EBADF;
                    return -1;
                }
                const int r = c.calls[next++];
                if (r < 0) {
                    errno = -r;
                    return -1;
                }
                return r;
            });
        EXPECT_EQ(t.error, c.error);
        if (c.error != 0) {
            EXPECT_EQ(t.offset, c.stopped);
        }
        EXPECT_EQ(asked_at, c.asked_at);
    }
}

TEST(MoveFully, NothingToMoveMakesNoCall) {
    int calls = 0;
    const FullTransfer t = host::move_fully(5, 0, [&](uint64_t, size_t, size_t) -> ssize_t {
        ++calls;
        errno = EBADF;
        return -1;
    });
    EXPECT_TRUE(t.ok());
    EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// Real files

TEST(ReadWriteFully, MoveEveryByteAndStopAtTheEndOfTheFile) {
    TempDir dir;
    const UniqueFd fd = host::open_fd(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(fd.valid());
    const std::vector<uint8_t> bytes = pattern(5000);
    ASSERT_TRUE(host::write_fully(fd.get(), bytes.data(), bytes.size(), 300).ok());
    EXPECT_EQ(file_bytes(dir.file("f")).size(), 5300u);

    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(host::read_fully(fd.get(), back.data(), back.size(), 300).ok());
    EXPECT_EQ(back, bytes);

    // Past the end: what the file holds is read, and the end is where it
    // stopped, not an error of the system.
    std::vector<uint8_t> tail(1000, 0xEE);
    const FullTransfer t = host::read_fully(fd.get(), tail.data(), tail.size(), 4800);
    EXPECT_EQ(t.error, host::kNothingMoved);
    EXPECT_EQ(t.offset, 5300u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 500, bytes.end() - 500));

    const FullTransfer refused = host::write_fully(-1, bytes.data(), 1, 0);
    EXPECT_EQ(refused.error, EBADF);
    EXPECT_EQ(refused.offset, 0u);
}

// The kernel itself cuts a write short at the file size limit: the part
// below it is written, and the next call fails with EFBIG, reported at the
// limit, the first byte that did not go out.
TEST(ReadWriteFully, AWriteTheKernelCutsShortIsContinuedAndItsErrorSaidAtTheFirstByteNotWritten) {
    TempDir dir;
    const UniqueFd fd = host::open_fd(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(fd.valid());
    const std::vector<uint8_t> bytes = pattern(8192);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096 + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    const FullTransfer t = host::write_fully(fd.get(), bytes.data(), bytes.size(), 1000);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(t.error, EFBIG);
    EXPECT_EQ(t.offset, 4096u + 1000);
    const std::vector<uint8_t> on_disk = file_bytes(dir.file("f"));
    ASSERT_EQ(on_disk.size(), 4096u + 1000);
    EXPECT_TRUE(std::equal(on_disk.begin() + 1000, on_disk.end(), bytes.begin()));
}

TEST(ReadWriteFully, AStreamGetsEveryByte) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    const std::string text = "tarvix: A: flushing to stable storage failed\n";
    ASSERT_TRUE(host::write_all(write_end.get(), text.data(), text.size()).ok());
    write_end.reset();
    std::string got(100, '\0');
    got.resize(static_cast<size_t>(read(read_end.get(), got.data(), got.size())));
    EXPECT_EQ(got, text);

    // Nobody reads any more: the error is the system's, nothing moved.
    int closed[2];
    ASSERT_EQ(pipe(closed), 0);
    close(closed[0]);
    const UniqueFd orphan(closed[1]);
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    const FullTransfer t = host::write_all(orphan.get(), text.data(), text.size());
    std::signal(SIGPIPE, old_handler);
    EXPECT_EQ(t.error, EPIPE);
    EXPECT_EQ(t.offset, 0u);
}

// ---------------------------------------------------------------------------
// DurableFd

TEST(DurableFd, FlushesAFileAsOftenAsAsked) {
    TempDir dir;
    DurableFd fd(host::open_fd(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_TRUE(fd.valid());
    const std::vector<uint8_t> bytes = pattern(100);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host::write_fully(fd.get(), bytes.data(), bytes.size(), 100 * i).ok());
        EXPECT_EQ(fd.flush_data(), 0);
        EXPECT_EQ(fd.flush_all(), 0);
    }
    EXPECT_EQ(fd.flush_failure(), 0);
}

// A pipe cannot be flushed (EINVAL). Once that failure is seen, the number is
// made to name a regular file, which flushes: a helper that asked the kernel
// again would now report success. It must go on reporting the first failure,
// to every later flush of either kind.
TEST(DurableFd, AFailedFlushIsNeverAskedAgainAndIsReportedByEveryLaterFlush) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const UniqueFd read_end(ends[0]);
    DurableFd fd{UniqueFd(ends[1])};
    EXPECT_EQ(fd.flush_data(), EINVAL);
    EXPECT_EQ(fd.flush_failure(), EINVAL);

    const UniqueFd file = host::open_fd(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(dup2(file.get(), fd.get()), fd.get());
    ASSERT_EQ(fdatasync(fd.get()), 0);  // the kernel would say all is well now

    EXPECT_EQ(fd.flush_data(), EINVAL);
    EXPECT_EQ(fd.flush_data(), EINVAL);
    EXPECT_EQ(fd.flush_all(), EINVAL);

    // The same holds when fsync was the one that failed.
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    const UniqueFd other_read(other[0]);
    DurableFd directory_like{UniqueFd(other[1])};
    EXPECT_EQ(directory_like.flush_all(), EINVAL);
    ASSERT_EQ(dup2(file.get(), directory_like.get()), directory_like.get());
    EXPECT_EQ(directory_like.flush_data(), EINVAL);
    EXPECT_EQ(directory_like.flush_all(), EINVAL);
}

}  // namespace
}  // namespace tarvix::test
