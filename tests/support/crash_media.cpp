/*
 * Simulates a power cut in memory. Device writes, journal appends and flushes tick the clock
 * before they take effect, so a Crash leaves the stored bytes as the earlier calls made them.
 * Appended bytes wait in pending until a flush moves them to synced, and surviving_bytes combines
 * the two into what a reader would find afterwards.
 */
#include "crash_media.h"

#include <cstring>

namespace tarvix::test {

host::IoResult CrashStore::read_at(uint64_t offset, size_t n, uint8_t* buf) {
    // Comparing n with the remaining space avoids offset + n, which could wrap around; the first
    // test keeps the subtraction from going below zero.
    if (offset > bytes.size() || n > bytes.size() - offset)
        return host::io_failed(host::kEndOfMedium, offset);
    std::memcpy(buf, bytes.data() + offset, n);
    return {};
}

host::IoResult CrashStore::write_at(uint64_t offset, size_t n, const uint8_t* buf) {
    if (offset > bytes.size() || n > bytes.size() - offset)
        return host::io_failed(host::kEndOfMedium, offset);
    try {
        clock_->tick(Tick::device_write);
    } catch (const Crash&) {
        // The whole write is recorded while bytes stays untouched, and the rethrow still ends the
        // run.
        torn.push_back(Pending{offset, std::vector<uint8_t>(buf, buf + n)});
        throw;
    }
    std::memcpy(bytes.data() + offset, buf, n);
    return {};
}

class MemoryJournal : public host::JournalFile {
  public:
    MemoryJournal(MemoryJournalDir* dir, std::shared_ptr<MemoryJournalFile> file, std::string path)
        : dir_(dir), file_(std::move(file)), path_(std::move(path)) {}

    int append(const uint8_t* data, size_t n) override {
        if (dir_->clock_)
            dir_->clock_->tick(Tick::journal_append);
        // Counting starts at 1, so a fail number of 0 matches no append. The failing append is
        // counted but stores nothing.
        if (++file_->appends == dir_->fail_append_number)
            return dir_->fail_error;
        file_->pending.emplace_back(data, data + n);
        return 0;
    }
    int sync() override {
        if (dir_->clock_)
            dir_->clock_->tick(Tick::journal_sync);
        // A failed flush leaves pending as it was, so a later flush can still move it.
        if (++file_->syncs == dir_->fail_sync_number)
            return dir_->fail_error;
        for (const auto& p : file_->pending) file_->synced.insert(file_->synced.end(), p.begin(), p.end());
        file_->pending.clear();
        return 0;
    }
    int sync_directory() override {
        if (dir_->clock_)
            dir_->clock_->tick(Tick::directory_sync);
        file_->name_synced = true;
        return 0;
    }
    int remove() override {
        for (auto it = dir_->files.begin(); it != dir_->files.end(); ++it) {
            // Matched by identity, not by name; a second remove finds nothing and gives ENOENT.
            if (it->second == file_) {
                dir_->files.erase(it);
                return 0;
            }
        }
        return ENOENT;
    }
    const std::string& path() const override { return path_; }

  private:
    MemoryJournalDir* dir_;
    std::shared_ptr<MemoryJournalFile> file_;
    std::string path_;
};

int MemoryJournalDir::create(const std::string& name, std::unique_ptr<host::JournalFile>* file) {
    if (create_error != 0)
        return create_error;
    if (files.count(name) != 0)
        return EEXIST;
    // The map and the handle share the file, so a test can inspect it after the handle is gone.
    auto f = std::make_shared<MemoryJournalFile>();
    files[name] = f;
    *file = std::make_unique<MemoryJournal>(this, f, path_ + "/" + name);
    return 0;
}

std::vector<uint8_t> surviving_bytes(const MemoryJournalFile& f, Survives what) {
    std::vector<uint8_t> bytes = f.synced;
    std::vector<uint8_t> rest;
    for (const auto& p : f.pending) rest.insert(rest.end(), p.begin(), p.end());
    // Half rounds down, and may fall inside an append: of 5 pending bytes first_half keeps 2,
    // second_half gives 2 zeros and the last 3.
    const size_t half = rest.size() / 2;
    switch (what) {
        case Survives::flushed_only:
            break;
        case Survives::everything:
            bytes.insert(bytes.end(), rest.begin(), rest.end());
            break;
        case Survives::first_half:
            bytes.insert(bytes.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(half));
            break;
        case Survives::second_half:
            // The file grew, but only its later blocks reached the disk: the
            // first ones read as zeros.
            bytes.insert(bytes.end(), half, 0);
            bytes.insert(bytes.end(), rest.begin() + static_cast<std::ptrdiff_t>(half), rest.end());
            break;
    }
    return bytes;
}

}  // namespace tarvix::test
