// Image files and block devices: whole transfers, writes that reach stable
// storage before they return, a lock for the run, and a device claimed for
// writing only when the program first writes.
#include "host/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_state.h"
#include "host/posix_io.h"

namespace tarvix::host {

namespace {

// A transfer that stopped short, in the medium's terms: zero bytes before
// the end is the file or device ending.
IoResult as_io_result(const FullTransfer& t) {
    if (t.ok())
        return {};
    return io_failed(t.error == kNothingMoved ? kEndOfMedium : t.error, t.offset);
}

// A listing reads a directory sector by sector and the FAT window by window;
// from an image file such runs come in aligned blocks read ahead, one pread
// for many sectors. Several blocks are kept, so that the directory, the FAT
// and the root, read in turn, do not push each other out. Any write drops
// them all, so a read never returns bytes older than the file's.
class ReadAhead {
  public:
    static constexpr size_t kBlockBytes = size_t{128} * 1024;
    static constexpr size_t kBlocks = 6;

    // Copies [offset, offset + n) out of the blocks that hold it, reading the
    // ones not kept. False when one of them cannot be read as far as needed
    // (an error, or the end of the file): the caller then reads exactly what
    // was asked, and reports what that read finds.
    bool read(int fd, uint64_t offset, size_t n, uint8_t* buf) {
        while (n > 0) {
            const uint64_t start = offset - offset % kBlockBytes;
            const auto within = static_cast<size_t>(offset - start);
            const size_t part = std::min(n, kBlockBytes - within);
            const Block* block = find(start);
            if (block == nullptr)
                block = fill(fd, start);
            if (block == nullptr || block->size < within + part)
                return false;
            std::memcpy(buf, block->bytes + within, part);
            buf += part;
            offset += part;
            n -= part;
        }
        return true;
    }

    void drop() {
        for (Block& b : blocks_) b.valid = false;
    }

  private:
    struct Block {
        uint8_t* bytes = nullptr;
        uint64_t start = 0;
        size_t size = 0;  // how much of it the file held
        bool valid = false;
        uint64_t used = 0;
    };

    Block* find(uint64_t start) {
        for (Block& b : blocks_) {
            if (b.valid && b.start == start) {
                b.used = ++clock_;
                return &b;
            }
        }
        return nullptr;
    }

    // Reads the block at start into the least recently used place; nullptr
    // when the read fails.
    Block* fill(int fd, uint64_t start) {
        if (!storage_) {
            // One allocation for every block, made at the first read and left
            // uninitialised, so that only the pages read into are ever touched.
            storage_.reset(new uint8_t[kBlockBytes * kBlocks]);
            for (size_t i = 0; i < kBlocks; ++i) blocks_[i].bytes = storage_.get() + i * kBlockBytes;
        }
        Block* victim = &blocks_[0];
        for (Block& b : blocks_) {
            if (!b.valid || (victim->valid && b.used < victim->used))
                victim = &b;
        }
        victim->valid = false;
        // The file may end inside the block: what it holds is kept.
        const FullTransfer got = read_fully(fd, victim->bytes, kBlockBytes, start);
        if (!got.ok() && got.error != kNothingMoved)
            return nullptr;
        victim->start = start;
        victim->size = got.ok() ? kBlockBytes : static_cast<size_t>(got.offset - start);
        victim->valid = true;
        victim->used = ++clock_;
        return victim;
    }

    std::unique_ptr<uint8_t[]> storage_;
    std::array<Block, kBlocks> blocks_;
    uint64_t clock_ = 0;
};

}  // namespace

std::string io_reason(int error) {
    switch (error) {
        case kEndOfMedium:
            return "past the end of the image";
        case kOutsideVolume:
            return "outside the volume";
        case kNoVolume:
            return "no volume mounted";
        case kFileReplaced:
            return "the path names another file than the one mounted";
        case kNoJournal:
            return "the undo journal cannot be written";
        default:
            return std::strerror(error);
    }
}

// An image file or a block device. It is opened for reading only; a run that
// may write opens it a second time for writing before its first question (or
// at its first write), so that listing a read-only image works and a device
// is claimed for writing only by a run that recovers a file.
// Every drive mounted from the same file (the partitions of one disk image)
// shares one OpenFile, and so one lock and one descriptor for writing.
class OpenFile {
  public:
    OpenFile(std::string path, UniqueFd fd, const struct stat& st)
        : path_(std::move(path)), fd_(std::move(fd)), st_(st) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool same_file(const struct stat& st) const {
        if ((st.st_mode & S_IFMT) != (st_.st_mode & S_IFMT))
            return false;
        return S_ISBLK(st_.st_mode) ? st.st_rdev == st_.st_rdev
                                    : st.st_dev == st_.st_dev && st.st_ino == st_.st_ino;
    }

    // A block device has the kernel's own cache in front of it and is read
    // as asked; so is a transfer of more than half the blocks kept.
    IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) {
        if (!S_ISREG(st_.st_mode) || n > ReadAhead::kBlockBytes * ReadAhead::kBlocks / 2)
            return as_io_result(read_fully(fd_.get(), buf, n, offset));
        if (ahead_.read(fd_.get(), offset, n, buf))
            return {};
        return as_io_result(read_fully(fd_.get(), buf, n, offset));
    }

    IoResult read_fresh_at(uint64_t offset, size_t n, uint8_t* buf) {
        return as_io_result(read_fully(fd_.get(), buf, n, offset));
    }

    // A write is on stable storage before it returns, so the order in which
    // the program writes (FAT copies first, the directory sector last) is the
    // order in which its sectors survive a crash.
    IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) {
        ahead_.drop();
        extents_mapped_ = false;
        if (const IoResult opened = open_for_writing(); !opened.ok())
            return io_refused(opened.error, offset);
        unflushed_ = true;
        IoResult written = as_io_result(write_fully(write_fd_.get(), buf, n, offset));
        if (!written.ok()) {
            // A write that failed at its first byte (EIO, EFBIG past the
            // file size limit) moved nothing.
            written.untouched = written.offset == offset;
            return written;
        }
        // After a failed flush every later write fails at its flush too: its
        // bytes may have gone out, the earlier ones may be lost.
        if (const int error = write_fd_.flush_data(); error != 0)
            return io_failed(error, offset);
        unflushed_ = false;
        return {};
    }

    // A write that succeeded was flushed before it returned: only what a
    // failed one may have left goes out here. A flush that failed once stays
    // failed.
    IoResult sync() {
        if (!write_fd_.valid())
            return {};
        const int error = unflushed_ ? write_fd_.flush_data() : write_fd_.flush_failure();
        unflushed_ = unflushed_ && error != 0;
        return error == 0 ? IoResult{} : io_failed(error, 0);
    }

    // Opens the file for writing now, before the first write needs it.
    IoResult claim() { return open_for_writing(); }

    // A sparse image tells its holes: the file's data extents are asked once
    // (SEEK_DATA, SEEK_HOLE) and kept until the next write. A file of very
    // many extents is mapped only as far as the first of them; past that
    // nothing is known.
    bool known_zero(uint64_t offset, uint64_t n) {
        if (!S_ISREG(st_.st_mode) || n == 0)
            return false;
        if (!extents_mapped_)
            map_extents();
        if (offset + n > mapped_to_)
            return false;
        // The first extent that ends after offset must begin at or after the end.
        const auto it = std::upper_bound(
            extents_.begin(), extents_.end(), offset,
            [](uint64_t at, const std::pair<uint64_t, uint64_t>& e) { return at < e.second; });
        return it == extents_.end() || it->first >= offset + n;
    }

    uint64_t size() {
        if (S_ISBLK(st_.st_mode)) {
            const off_t end = lseek(fd_.get(), 0, SEEK_END);
            return end < 0 ? 0 : static_cast<uint64_t>(end);
        }
        struct stat now;
        return fstat(fd_.get(), &now) == 0 ? static_cast<uint64_t>(now.st_size) : 0;
    }

  private:
    // A block device is opened with O_EXCL, which Linux refuses while a file
    // system on it is mounted: a mounted disk is never written behind the
    // kernel's back. The path is opened again, so it must still name the file
    // that was mounted.
    IoResult open_for_writing() {
        if (write_fd_.valid())
            return {};
        const bool block = S_ISBLK(st_.st_mode);
        UniqueFd fd = open_fd(path_.c_str(), O_RDWR | O_CLOEXEC | (block ? O_EXCL : 0));
        if (!fd.valid())
            return io_failed(errno, 0);
        struct stat st;
        if (fstat(fd.get(), &st) != 0)
            return io_failed(errno, 0);
        if (!same_file(st))
            return io_failed(kFileReplaced, 0);
        write_fd_ = DurableFd(std::move(fd));
        return {};
    }

    void map_extents() {
        constexpr size_t kMostExtents = 65536;
        extents_mapped_ = true;
        extents_.clear();
        mapped_to_ = 0;
        const uint64_t end = size();
        uint64_t at = 0;
        while (at < end && extents_.size() < kMostExtents) {
            const off_t data = lseek(fd_.get(), static_cast<off_t>(at), SEEK_DATA);
            if (data < 0) {
                if (errno != ENXIO)
                    return;  // the file system cannot tell: nothing is known
                at = end;    // no data after at
                break;
            }
            const off_t hole = lseek(fd_.get(), data, SEEK_HOLE);
            if (hole <= data)
                return;
            extents_.emplace_back(static_cast<uint64_t>(data), static_cast<uint64_t>(hole));
            at = static_cast<uint64_t>(hole);
        }
        mapped_to_ = extents_.size() < kMostExtents ? end : at;
    }

    std::string path_;
    UniqueFd fd_;
    struct stat st_;
    bool extents_mapped_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> extents_;  // data, ascending: [first, second)
    uint64_t mapped_to_ = 0;                              // known up to here
    DurableFd write_fd_;
    bool unflushed_ = false;  // written since the last flush that succeeded
    ReadAhead ahead_;
};

namespace {

class FileStore : public BlockStore {
  public:
    explicit FileStore(std::shared_ptr<OpenFile> file) : file_(std::move(file)) {}
    IoResult read_at(uint64_t offset, size_t n, uint8_t* buf) override {
        return file_->read_at(offset, n, buf);
    }
    IoResult read_fresh_at(uint64_t offset, size_t n, uint8_t* buf) override {
        return file_->read_fresh_at(offset, n, buf);
    }
    IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) override {
        return file_->write_at(offset, n, buf);
    }
    IoResult sync() override { return file_->sync(); }
    uint64_t size() override { return file_->size(); }
    bool known_zero(uint64_t offset, uint64_t n) override { return file_->known_zero(offset, n); }
    bool claim_for_writing(std::string* why) override {
        const IoResult r = file_->claim();
        if (!r.ok())
            *why = io_reason(r.error);
        return r.ok();
    }

  private:
    std::shared_ptr<OpenFile> file_;
};

// The file this run has open already that st names, or nullptr.
std::shared_ptr<OpenFile> already_open(const struct stat& st) {
    for (const std::weak_ptr<OpenFile>& open : host_state().open_files) {
        std::shared_ptr<OpenFile> other = open.lock();
        if (other && other->same_file(st))
            return other;
    }
    return nullptr;
}

}  // namespace

bool open_medium(const std::string& path, std::unique_ptr<BlockStore>* medium, std::string* error,
                 std::string* warning) {
    // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
    UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!fd.valid()) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        *error = path + ": " +
                 (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an image file or a block device");
        return false;
    }
    // A device is read blocking; a regular file never blocks either way.
    if (!S_ISREG(st.st_mode))
        fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Another partition of a disk this run has open shares the lock already
    // held, and its writes go through one descriptor.
    std::shared_ptr<OpenFile> file = already_open(st);
    if (!file) {
        if (S_ISREG(st.st_mode)) {
            // The lock lasts as long as the descriptor, that is the whole run.
            if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                *error = path + ": " +
                         (errno == EWOULDBLOCK ? std::string("image is in use by another process")
                                               : std::strerror(errno));
                return false;
            }
        } else {
            // Only a probe: the device is claimed for writing at the first write.
            if (const UniqueFd probe = open_fd(path.c_str(), O_RDONLY | O_CLOEXEC | O_EXCL);
                !probe.valid() && errno == EBUSY) {
                *warning = path + ": the device is in use (mounted?); writes to it will fail";
            }
        }
        file = std::make_shared<OpenFile>(path, std::move(fd), st);
        host_state().open_files.push_back(file);
    }
    *medium = std::make_unique<FileStore>(std::move(file));
    return true;
}

}  // namespace tarvix::host
