#include "disk/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>

#include "base/boot_record.h"
#include "base/bytes.h"
#include "disk/disk_state.h"
#include "disk/journal_index.h"
#include "host/console.h"
#include "host/posix_io.h"

namespace tarvix::host {

namespace {

// The directory's names on stable storage, through a descriptor of its own.
int sync_path(const std::string& dir) {
    DurableFd fd(open_fd(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    return fd.flush_all();
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes dir and every missing directory above it with mode 0700, each new
// name flushed in its parent so that a power cut cannot take the journal's
// directory away once a journal in it is on the disk.
int make_dirs(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const std::string parent = parent_of(dir);
    if (parent != dir) {
        if (const int error = make_dirs(parent); error != 0)
            return error;
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return sync_path(parent);
}

class FileJournal : public JournalFile {
  public:
    FileJournal(UniqueFd fd, std::string path, std::string dir)
        : fd_(std::move(fd)), path_(std::move(path)), dir_(std::move(dir)) {}

    int append(const uint8_t* data, size_t n) override {
        const FullTransfer t = write_fully(fd_.get(), data, n, size_);
        if (t.ok())
            size_ += n;
        return t.ok() ? 0 : t.error == kNothingMoved ? EIO : t.error;
    }
    // A journal whose flush failed once cannot vouch for a record again; the
    // sink refuses every later write of the run after the first failure.
    int sync() override { return fd_.flush_data(); }
    int sync_directory() override { return sync_path(dir_); }
    int remove() override {
        if (unlink(path_.c_str()) != 0)
            return errno;
        return sync_path(dir_);
    }
    const std::string& path() const override { return path_; }

  private:
    DurableFd fd_;
    std::string path_;
    std::string dir_;
    uint64_t size_ = 0;
};

class DiskJournalDir : public JournalDir {
  public:
    explicit DiskJournalDir(std::string dir) : dir_(std::move(dir)) {}
    int create(const std::string& name, std::unique_ptr<JournalFile>* file) override {
        if (dir_.empty())
            return ENOENT;
        if (const int error = make_dirs(dir_); error != 0)
            return error;
        const std::string path = dir_ + "/" + name;
        UniqueFd fd = open_fd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (!fd.valid())
            return errno;
        *file = std::make_unique<FileJournal>(std::move(fd), path, dir_);
        return 0;
    }
    const std::string& path() const override { return dir_; }
    int enter(const JournalHeader& h, const std::string& name) override {
        if (const int error = make_index(dir_); error != 0)
            return error;
        return index_journal(dir_, volume_key(h), name, JournalState::open, true);
    }
    void closed(const JournalHeader& h, const std::string& name, bool removed) override {
        if (removed) {
            unlink(
                (dir_ + "/index/" + volume_key(h) + "/" + name.substr(0, name.size() - 7) + ".open").c_str());
            return;
        }
        // Not flushed: an entry that still says open after a crash is
        // corrected by the end record the journal holds.
        index_journal(dir_, volume_key(h), name, JournalState::done, false);
    }
    void expire(const JournalHeader& h) override {
        expire_journals(dir_, volume_key(h), static_cast<uint64_t>(std::time(nullptr)),
                        disk_state().undo_keep_days);
    }

  private:
    std::string dir_;
};

RunId new_run_id() {
    RunId id{};
    size_t got = 0;
    while (got < id.size()) {
        const ssize_t n = getrandom(id.data() + got, id.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < id.size()) {
        // No random source: time and process make the id unique enough for
        // a file name; it still seeds every checksum.
        const uint64_t t =
            static_cast<uint64_t>(std::time(nullptr)) ^ (uint64_t{static_cast<uint32_t>(getpid())} << 32);
        for (size_t i = 0; i < 8; ++i) id[i] ^= static_cast<uint8_t>(t >> (8 * i));
    }
    return id;
}

// The image or device the volume was mounted from, as --undo finds it again
// from any working directory: absolute, with its links resolved at mount (a
// link changed later cannot send the undo to another file). Made absolute by
// hand when the kernel cannot resolve it; as given when not even that works.
std::string resolved_path(const std::string& path) {
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved;
    }
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

class JournalSink : public SectorSink {
  public:
    JournalSink(std::unique_ptr<SectorSink> behind, const Volume& v, std::string location_path, int partition,
                std::shared_ptr<JournalDir> dir)
        : behind_(std::move(behind)),
          volume_(v),
          location_path_(std::move(location_path)),
          resolved_path_(resolved_path(location_path_)),
          partition_(partition),
          dir_(std::move(dir)) {}

    SectorResult read(uint32_t first, uint32_t count, uint8_t* buf) override {
        return behind_->read(first, count, buf);
    }
    // The journal keeps no bytes over the medium's: what the medium knows
    // of its holes holds.
    bool known_zero(uint32_t first, uint32_t count) override { return behind_->known_zero(first, count); }
    SectorResult read_fresh(uint32_t first, uint32_t count, uint8_t* buf) override {
        return behind_->read_fresh(first, count, buf);
    }

    SectorResult write(uint32_t first, uint32_t count, const uint8_t* buf) override {
        size_t failed = 0;
        return write_sequence({SectorTransfer{first, count, buf}}, &failed);
    }

    // Every write of the sequence has its record (old and new bytes) in the
    // journal, appended and flushed once, before the first reaches the medium;
    // each is then written and flushed in order.
    SectorResult write_sequence(const std::vector<SectorTransfer>& transfers, size_t* failed) override {
        *failed = 0;
        if (transfers.empty())
            return {};
        DiskState& state = disk_state();
        const uint32_t first = transfers.front().first;
        if (state.journal_broken)
            return refused(first);
        if (file_ == nullptr && !start())
            return refused(first);
        const size_t bps = volume_.params.bytes_per_sector;
        // The old bytes come from the medium itself, as they are now, never
        // from the read-ahead: what --undo puts back must be what the disk
        // held, even where another program wrote since the run read it. A
        // sector that an earlier write of the sequence writes too holds that
        // write's bytes by then: its record goes on from them.
        std::vector<std::vector<uint8_t>> old_bytes(transfers.size());
        for (size_t i = 0; i < transfers.size(); ++i) {
            const SectorTransfer& t = transfers[i];
            old_bytes[i].resize(size_t{t.count} * bps);
            if (const SectorResult r = behind_->read_fresh(t.first, t.count, old_bytes[i].data()); !r.ok()) {
                say(volume_.name + ": " + describe_failure(r) +
                    ": reading the bytes to keep in the undo journal failed; the sectors are not written");
                *failed = i;
                return r;
            }
            for (size_t j = 0; j < i; ++j) {
                const SectorTransfer& e = transfers[j];
                const uint32_t from = std::max(t.first, e.first);
                const uint32_t to = std::min(t.first + t.count, e.first + e.count);
                if (from < to)
                    std::memcpy(old_bytes[i].data() + size_t{from - t.first} * bps,
                                e.bytes + size_t{from - e.first} * bps, size_t{to - from} * bps);
            }
        }
        std::vector<uint8_t> bytes;
        const bool opens_group = new_group_;
        if (opens_group) {
            // The group that closed at the last flush is counted here.
            bytes = encode_record(header_.run_id, RecordType::group, sequence_, groups_, 0, group_transfers_,
                                  nullptr, nullptr, bps);
        }
        const uint32_t group = opens_group ? groups_ : groups_ - 1;
        uint32_t sequence = sequence_ + (opens_group ? 1 : 0);
        // A transfer with the old and the new bytes of an earlier one of the
        // sequence (another FAT copy's same sectors, as the copies are alike)
        // is a COPY record that names it, not the bytes again.
        std::vector<uint32_t> kept_as(transfers.size(), UINT32_MAX);
        for (size_t i = 0; i < transfers.size(); ++i) {
            const SectorTransfer& t = transfers[i];
            const size_t n = size_t{t.count} * bps;
            size_t same = i;
            for (size_t e = 0; e < i && same == i; ++e) {
                if (kept_as[e] != UINT32_MAX && transfers[e].count == t.count &&
                    std::memcmp(old_bytes[e].data(), old_bytes[i].data(), n) == 0 &&
                    std::memcmp(transfers[e].bytes, t.bytes, n) == 0)
                    same = e;
            }
            const std::vector<uint8_t> record =
                same != i ? encode_copy(header_.run_id, sequence, group, t.first, t.count, kept_as[same])
                          : encode_record(header_.run_id, RecordType::sectors, sequence, group, t.first,
                                          t.count, old_bytes[i].data(), t.bytes, bps);
            if (same == i)
                kept_as[i] = sequence;
            ++sequence;
            bytes.insert(bytes.end(), record.begin(), record.end());
        }
        // The records and the group they open go in one append, flushed before
        // the medium is touched: a crash before the flush leaves at worst a
        // torn record at the tail, and the sectors unwritten.
        if (int error = file_->append(bytes.data(), bytes.size());
            error != 0 || (error = file_->sync()) != 0) {
            fail_journal(error);
            return refused(first);
        }
        if (opens_group) {
            ++groups_;
            ++records_;
            ++sequence_;
            new_group_ = false;
            group_transfers_ = 0;
        }
        const auto count = static_cast<uint32_t>(transfers.size());
        group_transfers_ += count;
        records_ += count;
        sequence_ += count;
        for (size_t i = 0; i < transfers.size(); ++i) {
            const SectorTransfer& t = transfers[i];
            const SectorResult written = behind_->write(t.first, t.count, t.bytes);
            medium_written_ = medium_written_ || written.ok() || !written.untouched;
            if (!written.ok()) {
                // The sectors may hold anything now; no later write may build
                // on them, and the end record says the last write failed.
                last_write_failed_ = true;
                state.journal_broken = true;
                *failed = i;
                return written;
            }
        }
        return {};
    }

    SectorResult sync() override {
        // The program flushes the disk when one file is written: the next
        // write starts the next group.
        if (file_ != nullptr)
            new_group_ = true;
        return behind_->sync();
    }

    void finish() override {
        if (file_ == nullptr || finished_)
            return;
        finished_ = true;
        // No sector of the run reached the disk (every write was refused
        // before it went out, or the journal itself failed first): there is
        // nothing to undo, and a journal left behind would read as a run to
        // take back, or as an interrupted one.
        if (!medium_written_) {
            const int error = file_->remove();
            if (error == 0) {
                dir_->closed(header_, name_, true);
                say(file_->path() + ": nothing was written; the undo journal is removed");
                return;
            }
            say(file_->path() +
                ": nothing was written; removing the undo journal failed: " + std::strerror(error));
        }
        if (!failed_) {
            const std::vector<uint8_t> end =
                encode_end(header_.run_id, sequence_, groups_ == 0 ? 0 : groups_ - 1, records_, groups_,
                           last_write_failed_ ? kEndLastWriteFailed : 0, group_transfers_);
            if (int error = file_->append(end.data(), end.size());
                error != 0 || (error = file_->sync()) != 0) {
                say(file_->path() + ": writing the end of the undo journal failed: " + std::strerror(error) +
                    "; it still undoes the run");
            } else {
                dir_->closed(header_, name_, false);
            }
        }
        if (records_ > 0 && medium_written_)
            say("tarvix --undo " + shell_quoted(file_->path()) + " puts the disk back");
    }

  private:
    static SectorResult refused(uint32_t first) { return SectorResult{kNoJournal, first, 0}; }

    static void say(const std::string& line) { console_write_native(Stream::Err, "tarvix: " + line + "\n"); }

    void fail_journal(int error) {
        failed_ = true;
        disk_state().journal_broken = true;
        say(file_->path() + ": writing the undo journal failed: " + std::strerror(error) +
            "; nothing more is written");
    }

    // The run's first write: the file and its header. The header is flushed
    // with the first file's records, before any sector reaches the medium;
    // the journal's entry in the index and its name in the directory are
    // flushed here, so that a journal that may hold records is always found.
    // A crash before that flush leaves a journal too short to name a run,
    // which nothing reads as one to undo.
    bool start() {
        DiskState& state = disk_state();
        std::string why;
        if (!volume_identity(*behind_, volume_, &header_, &why)) {
            state.journal_broken = true;
            say(volume_.name + ": the undo journal cannot be made: " + why + "; nothing is written");
            return false;
        }
        header_.run_id = new_run_id();
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        header_.created = static_cast<uint64_t>(now.tv_sec);
        header_.created_ns = static_cast<uint32_t>(now.tv_nsec);
        header_.partition = static_cast<uint32_t>(partition_);
        // A path too long for the header is left out rather than cut: cut, it
        // could name another file. --undo then asks for --drive.
        header_.path = resolved_path_.size() <= kJournalPathBytes ? resolved_path_ : std::string();
        header_.version = TARVIX_VERSION;
        const std::string name = journal_name(location_path_, partition_, header_.created, header_.run_id);
        std::unique_ptr<JournalFile> file;
        int error = dir_->create(name, &file);
        if (error == 0) {
            const std::vector<uint8_t> header = encode_header(header_);
            if ((error = file->append(header.data(), header.size())) == 0 &&
                (error = dir_->enter(header_, name)) == 0)
                error = file->sync_directory();
            if (error != 0) {
                failed_ = true;
                state.journal_broken = true;
                say(file->path() + ": writing the undo journal failed: " + std::strerror(error) +
                    "; nothing is written");
                file_ = std::move(file);
                return false;
            }
        }
        if (error != 0) {
            state.journal_broken = true;
            const std::string where = dir_->path().empty() ? std::string("no undo directory (set --undo-dir)")
                                                           : dir_->path() + "/" + name;
            say(where + ": the undo journal cannot be made: " + std::strerror(error) +
                "; nothing is written");
            return false;
        }
        file_ = std::move(file);
        name_ = name;
        say("undo journal: " + file_->path());
        dir_->expire(header_);
        return true;
    }

    std::unique_ptr<SectorSink> behind_;
    const Volume& volume_;
    std::string location_path_;
    std::string resolved_path_;  // what the header names: PATH absolute, links resolved
    int partition_;
    std::shared_ptr<JournalDir> dir_;
    std::unique_ptr<JournalFile> file_;
    std::string name_;  // the journal's file name
    JournalHeader header_;
    uint32_t sequence_ = 0;
    uint32_t groups_ = 0;
    uint32_t records_ = 0;          // SECTORS and GROUP records appended
    uint32_t group_transfers_ = 0;  // SECTORS records of the last group opened
    bool new_group_ = true;
    bool last_write_failed_ = false;
    // A write reached the medium, or may have: one that succeeded, or that
    // failed after some of it may have gone out.
    bool medium_written_ = false;
    bool failed_ = false;
    bool finished_ = false;
};

bool safe_in_shell(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("/._-+@:,=%", c) != nullptr;
}

}  // namespace

std::shared_ptr<JournalDir> disk_journal_dir(const std::string& dir) {
    return std::make_shared<DiskJournalDir>(dir);
}

std::string undo_directory(const std::string& option) {
    std::string dir = option;
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    if (dir.empty())
        dir = env("TARVIX_UNDO_DIR");
    // A relative XDG_STATE_HOME is ignored, as XDG's base directories
    // have it: it would name another place in every working directory.
    if (dir.empty() && !env("XDG_STATE_HOME").empty() && env("XDG_STATE_HOME")[0] == '/')
        dir = env("XDG_STATE_HOME") + "/tarvix/undo";
    if (dir.empty() && !env("HOME").empty())
        dir = env("HOME") + "/.local/state/tarvix/undo";
    if (dir.empty())
        return dir;
    if (dir[0] != '/') {
        // The line that names the journal must still name it from another
        // working directory.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            dir = std::string(cwd) + "/" + dir;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

void attach_journal(Volume& v, const std::string& location_path, int partition,
                    std::shared_ptr<JournalDir> dir) {
    v.sink = std::make_unique<JournalSink>(std::move(v.sink), v, location_path, partition, std::move(dir));
}

bool volume_identity(SectorSink& sink, const Volume& v, JournalHeader* h, std::string* why) {
    const size_t bps = v.params.bytes_per_sector;
    std::vector<uint8_t> boot(bps);
    if (const SectorResult r = sink.read(0, 1, boot.data()); !r.ok()) {
        *why = "reading the boot sector failed: " + io_reason(r.error);
        return false;
    }
    h->offset = v.offset;
    h->bytes_per_sector = v.params.bytes_per_sector;
    h->total_sectors = v.total_sectors;
    h->medium_size = v.medium_size;
    std::memcpy(h->boot.data(), boot.data(), h->boot.size());
    h->boot_crc = crc32c(boot.data(), boot.size());
    return true;
}

std::vector<std::string> identity_differences(const JournalHeader& j, const JournalHeader& here,
                                              bool* boot_differs) {
    std::vector<std::string> out;
    const auto field = [&](const char* name, const std::string& a, const std::string& b) {
        if (a != b)
            out.push_back(std::string(name) + " (journal " + a + ", here " + b + ")");
    };
    field("byte offset", std::to_string(j.offset), std::to_string(here.offset));
    field("size", std::to_string(j.medium_size), std::to_string(here.medium_size));
    field("bytes per sector", std::to_string(j.bytes_per_sector), std::to_string(here.bytes_per_sector));
    field("total sectors", std::to_string(j.total_sectors), std::to_string(here.total_sectors));
    // The boot sector's first 62 bytes, by what they hold.
    struct Part {
        const char* name;
        size_t from, to;
    };
    static constexpr Part parts[] = {{"jump", kBootJump, kOemName},
                                     {"OEM name", kOemName, kBytesPerSector},
                                     {"BPB", kBytesPerSector, kDriveNumber},
                                     {"drive number", kDriveNumber, kBootSignature},
                                     {"boot signature", kBootSignature, kSerialNumber},
                                     {"serial number", kSerialNumber, kVolumeLabel},
                                     {"volume label", kVolumeLabel, kFileSystemType},
                                     {"file system type", kFileSystemType, kBootCode}};
    // A FAT32 boot sector's BPB runs on over the bytes copied (its serial
    // number and label lie past them, in the checksum).
    static constexpr Part fat32_parts[] = {{"jump", kBootJump, kOemName},
                                           {"OEM name", kOemName, kBytesPerSector},
                                           {"BPB", kBytesPerSector, kBootCopyBytes}};
    const bool fat32 = load_le16(j.boot.data() + kSectorsPerFat16) == 0 &&
                       load_le32(j.boot.data() + kSectorsPerFat32) != 0 &&
                       load_le16(j.boot.data() + kRootEntries) == 0;
    for (const Part& p : fat32 ? std::span<const Part>(fat32_parts) : std::span<const Part>(parts)) {
        if (std::memcmp(j.boot.data() + p.from, here.boot.data() + p.from, p.to - p.from) != 0)
            out.push_back(std::string("boot sector ") + p.name);
    }
    *boot_differs = j.boot_crc != here.boot_crc;
    return out;
}

std::string journal_name(const std::string& location_path, int partition, uint64_t unix_time,
                         const RunId& id) {
    const size_t slash = location_path.find_last_of('/');
    std::string name = slash == std::string::npos ? location_path : location_path.substr(slash + 1);
    if (name.empty())
        name = "volume";
    if (partition != 0)
        name += std::string("@") + std::to_string(partition);
    const auto t = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tm);
    char run[16];
    std::snprintf(run, sizeof run, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    return name + "-" + when + "-" + run + ".tvundo";
}

std::vector<std::string> journal_names_in(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return {};
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".tvundo") == 0)
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> interrupted_journals(const std::string& dir, const JournalHeader& here) {
    std::vector<std::string> names;
    if (has_index(dir)) {
        // Only this volume's entries that say open are looked at: the
        // journals of other volumes and of finished runs are never opened.
        for (const IndexEntry& e : indexed_journals(dir, volume_key(here))) {
            if (e.state == JournalState::open)
                names.push_back(e.name);
        }
        std::sort(names.begin(), names.end());
    } else {
        // A directory that has had no writing run of this version yet.
        names = journal_names_in(dir);
    }
    std::vector<std::string> found;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        JournalHeader h;
        bool ended = false;
        if (!peek_journal(path, &h, &ended))
            continue;
        bool boot_differs = false;
        if (!identity_differences(h, here, &boot_differs).empty() || boot_differs)
            continue;
        if (!ended)
            found.push_back(path);
    }
    return found;
}

bool dir_on_device(const std::string& dir, dev_t device_id) {
    std::string path = dir;
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            return st.st_dev == device_id;
        const std::string parent = parent_of(path);
        if (parent == path)
            return false;
        path = parent;
    }
}

std::string shell_quoted(const std::string& path) {
    bool plain = !path.empty();
    for (char c : path) plain = plain && safe_in_shell(c);
    if (plain)
        return path;
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace tarvix::host
