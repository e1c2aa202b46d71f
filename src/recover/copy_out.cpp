// Files copied out to a host directory. The volume is only read: the data
// comes from the clusters the collection chose, in the order of the chain
// they would have been linked in, and nothing of the FAT or the directory is
// changed. What reaches the host is made so that a failure or a second run
// never loses anything there: each file is written under a temporary name in
// the target directory, flushed, and only then given its name, by a rename
// that fails where the name exists (the next " (N)" is tried instead), so a
// name never points at part of a file and never replaces another file.
//
// The names come from the disk, and a crafted disk may hold anything in them.
// Every name is used as one component relative to the open target directory
// (openat, mkdirat, renameat), with no '/' in it and never "." or "..", and
// no call follows a symbolic link planted under a name, so nothing is ever
// created outside the target directory.
#include "recover/copy_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/fat_codec.h"
#include "base/utf8.h"
#include "disk/volume.h"
#include "drives/long_names.h"
#include "fat/fat_window.h"
#include "host/console.h"
#include "host/encoding.h"
#include "host/file_io.h"
#include "host/host_state.h"
#include "host/posix_io.h"
#include "host/signals.h"
#include "recover/dir_chain.h"
#include "volume/reader.h"

namespace tarvix {

namespace {

// The longest name most Linux file systems take, in bytes.
constexpr size_t kHostNameMax = 255;
// How deep subdirectories are followed: far more than any real tree, and a
// bound on a crafted one.
constexpr int kMaxDepth = 64;
// The case flags of a short entry (its byte 12): the name's and the
// extension's letters are small.
constexpr int kDirCaseFlags = 12;
constexpr uint8_t kCaseSmallName = 0x08;
constexpr uint8_t kCaseSmallExt = 0x10;
// The largest read of consecutive clusters at once.
constexpr size_t kReadChunk = size_t{1} << 20;

void append_escaped(std::string* out, uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", byte);
    out->append(text, 3);
}

void append_char(std::string* out, char32_t c) {
    if (c < 0x20 || c == 0x7F || c == '/') {
        append_escaped(out, static_cast<uint8_t>(c));
        return;
    }
    char bytes[utf8::kMaxLength];
    out->append(bytes, utf8::encode(c, bytes));
}

// The 8.3 name's bytes as a file name: the name's blanks at its end left out,
// a dot before a non-blank extension. The entry's case flags (set by Windows
// NT and later, and by mtools and Linux, for a name all in small letters that
// needs no long name) make its letters small, as those systems show them; a
// trail byte of a double-byte character is no letter.
std::string short_name_bytes(const std::array<uint8_t, 11>& name11, uint8_t case_flags) {
    const auto field = [&](size_t from, size_t length, bool small) {
        size_t end = length;
        while (end > 0 && name11[from + end - 1] == ' ') --end;
        std::string bytes;
        for (size_t i = 0; i < end; ++i) {
            auto b = name11[from + i];
            if (from == 0 && i == 0 && b == kE5StandIn)
                b = kDeletedMark;
            if (cp932::is_lead(b) && i + 1 < end) {
                bytes += static_cast<char>(b);
                bytes += static_cast<char>(name11[from + ++i]);
                continue;
            }
            if (small && b >= 'A' && b <= 'Z')
                b = static_cast<uint8_t>(b + 0x20);
            bytes += static_cast<char>(b);
        }
        return bytes;
    };
    std::string bytes = field(0, 8, (case_flags & kCaseSmallName) != 0);
    const std::string ext = field(8, 3, (case_flags & kCaseSmallExt) != 0);
    if (!ext.empty())
        bytes += '.' + ext;
    return bytes;
}

// Code page 932 bytes as UTF-8, a byte that is no character escaped.
std::string cp932_to_host(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x80) {
            append_char(&out, b);
        } else if (b >= 0xA1 && b <= 0xDF) {
            append_char(&out, 0xFF61 + (b - 0xA1));  // half-width katakana
        } else if (const char32_t c = i + 1 < bytes.size()
                                          ? host::cp932_pair_char(b, static_cast<uint8_t>(bytes[i + 1]))
                                          : 0;
                   c != 0) {
            append_char(&out, c);
            ++i;
        } else {
            append_escaped(&out, b);
        }
    }
    return out;
}

// A name that would mean the directory itself or its parent, or nothing.
std::string escape_special(std::string name) {
    if (name == "." || name == "..") {
        std::string escaped;
        for (const char c : name) append_escaped(&escaped, static_cast<uint8_t>(c));
        return escaped;
    }
    return name;
}

// The length of text cut to at most limit bytes without splitting a UTF-8
// character.
size_t cut_at_char(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text.size();
    size_t n = limit;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string reason(int error) {
    return host::io_reason(error);
}

[[noreturn]] void fail_line(const std::string& text, Exit code) {
    host::console_write_native(host::Stream::Err, "tarvix: " + text + "\n");
    end_run(code);
}

void say(const std::string& text) {
    host::console_write_native(host::Stream::Err, "tarvix: " + text + "\n");
}

// The entry's date and time as local time; false when the date is no date
// (a month or a day of 0, or past their ends).
bool entry_time(uint16_t date, uint16_t time, timespec* when) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 59)
        return false;
    const time_t t = std::mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return false;
    when->tv_sec = t;
    when->tv_nsec = 0;
    return true;
}

void set_mtime(int fd, uint16_t date, uint16_t time) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!entry_time(date, time, &times[1]))
        return;
    futimens(fd, times);  // a time that cannot be set leaves the file as it is
}

// Gives the file at temp its name: the first of name, "name (2)", ... that
// does not exist. Returns 0 with *given set, or the errno of the failure.
int give_name(int dir_fd, const std::string& temp, const std::string& name, std::string* given) {
    for (unsigned n = 1;; ++n) {
        const std::string candidate = numbered_name(name, n);
        if (renameat2(dir_fd, temp.c_str(), dir_fd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            *given = candidate;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without the no-replace rename: a second link fails
        // where the name exists just as well, then the temporary name goes.
        if (linkat(dir_fd, temp.c_str(), dir_fd, candidate.c_str(), 0) == 0) {
            unlinkat(dir_fd, temp.c_str(), 0);
            *given = candidate;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        return errno;
    }
}

// One level of the host tree being written: the open directory and how it is
// shown in messages.
struct HostDir {
    int fd = -1;
    std::string shown;  // DIR, or DIR/SUB/...
};

class Copier {
  public:
    Copier(const ScanDrive& drive, const RunWords& words)
        : drive_(drive), dp_(drive.params()), drive_index_(dp_.drive_index), words_(words) {
        cluster_bytes_ = dp_.cluster_bytes();
        sectors_per_cluster_ = static_cast<uint32_t>(dp_.cluster_mask) + 1;
        max_cluster_ = dp_.max_cluster;
    }

    // A file of size bytes from clusters, in their order, as name in dir.
    void write_file(const HostDir& dir, const std::string& name, const std::vector<Cluster>& clusters,
                    uint32_t size, uint16_t date, uint16_t time) {
        const std::string shown = dir.shown + "/" + name;
        // A SIGTERM, SIGHUP or SIGQUIT from here on waits until the file has
        // its name, so that a run ended from outside leaves no temporary file.
        const host::SignalHold hold;
        std::string temp;
        host::UniqueFd fd = make_temp(dir, shown, &temp);
        const uint64_t have = static_cast<uint64_t>(clusters.size()) * cluster_bytes_;
        const uint64_t total = std::min<uint64_t>(size, have);
        const int error = copy_clusters(fd.get(), clusters, total);
        if (error == kUnreadable) {
            unlinkat(dir.fd, temp.c_str(), 0);
            fail_line(shown + ": not written: a cluster of it cannot be read", Exit::unreadable);
        }
        int flushed = error;
        if (error == 0) {
            set_mtime(fd.get(), date, time);
            host::DurableFd durable(std::move(fd));
            flushed = durable.flush_data();
        }
        if (flushed != 0) {
            unlinkat(dir.fd, temp.c_str(), 0);
            fail_line(shown + ": cannot be written: " + reason(flushed), Exit::host_failure);
        }
        std::string given;
        if (const int e = give_name(dir.fd, temp, name, &given); e != 0) {
            unlinkat(dir.fd, temp.c_str(), 0);
            fail_line(shown + ": cannot be written: " + reason(e), Exit::host_failure);
        }
        sync_dir(dir, shown);
        say("written to " + dir.shown + "/" + given + " (" + std::to_string(total) + " bytes)");
    }

    // A host directory named name (or "name (2)" ...) in dir, opened and
    // its name flushed to the disk; the caller owns the returned fd.
    HostDir make_directory(const HostDir& dir, const std::string& name) {
        const std::string shown_try = dir.shown + "/" + name;
        std::string given;
        for (unsigned n = 1;; ++n) {
            given = numbered_name(name, n);
            if (mkdirat(dir.fd, given.c_str(), 0755) == 0)
                break;
            if (errno != EEXIST)
                fail_line(shown_try + ": cannot be made: " + reason(errno), Exit::host_failure);
        }
        HostDir sub;
        sub.shown = dir.shown + "/" + given;
        sub.fd = openat(dir.fd, given.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub.fd < 0)
            fail_line(sub.shown + ": cannot be opened: " + reason(errno), Exit::host_failure);
        sync_dir(dir, sub.shown);
        return sub;
    }

    // A deleted directory whose clusters are chain, as name in dir, with
    // everything inside it.
    void write_directory(const HostDir& dir, const std::string& name, const std::vector<Cluster>& chain,
                         uint16_t date, uint16_t time) {
        taken_.assign(static_cast<size_t>(max_cluster_) + 1, false);
        for (const Cluster c : chain) take(c);
        bring_out(dir, name, chain, date, time, 0);
    }

  private:
    void take(Cluster c) {
        if (c < taken_.size())
            taken_[c] = true;
    }

    host::UniqueFd make_temp(const HostDir& dir, const std::string& shown, std::string* temp) {
        for (unsigned attempt = 0;; ++attempt) {
            *temp = ".tarvix-" + std::to_string(getpid()) + "-" + std::to_string(++temp_count_) + ".part";
            host::UniqueFd fd(
                openat(dir.fd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (fd.valid())
                return fd;
            if (errno != EEXIST || attempt > 1000)
                fail_line(shown + ": cannot be written: " + reason(errno), Exit::host_failure);
        }
    }

    // The clusters' bytes into fd, total of them; consecutive clusters in one
    // read. 0, the errno of a failed write, or kUnreadable after the line of
    // a read of the volume that failed.
    static constexpr int kUnreadable = -1;
    int copy_clusters(int fd, const std::vector<Cluster>& clusters, uint64_t total) {
        const size_t per_chunk = std::max<size_t>(1, kReadChunk / cluster_bytes_);
        uint64_t written = 0;
        size_t i = 0;
        while (written < total && i < clusters.size()) {
            size_t run = 1;
            while (i + run < clusters.size() && run < per_chunk && clusters[i + run] == clusters[i] + run)
                ++run;
            const uint64_t bytes = std::min<uint64_t>(uint64_t{run} * cluster_bytes_, total - written);
            const auto sectors = static_cast<uint32_t>((bytes + sector_bytes() - 1) / sector_bytes());
            buffer_.resize(static_cast<size_t>(sectors) * sector_bytes());
            const uint32_t first = host::cluster_first_sector(dp_, clusters[i]);
            if (const host::SectorResult r =
                    host::read_sectors_fresh(drive_index_, first, sectors, buffer_.data());
                !r.ok()) {
                host::report_transfer_failure(r);
                return kUnreadable;
            }
            if (const host::FullTransfer t = host::write_fully(fd, buffer_.data(), bytes, written); !t.ok())
                return t.error == host::kNothingMoved ? ENOSPC : t.error;
            written += bytes;
            i += run;
        }
        return 0;
    }

    uint32_t sector_bytes() const { return dp_.bytes_per_sector; }

    void sync_dir(const HostDir& dir, const std::string& shown) {
        if (fsync(dir.fd) != 0 && errno != EINVAL && errno != EROFS)
            fail_line(shown + ": cannot be written: " + reason(errno), Exit::host_failure);
    }

    // Every cluster's bytes of a directory's chain, end to end.
    bool read_chain(const std::vector<Cluster>& chain, std::vector<uint8_t>* bytes) {
        bytes->assign(chain.size() * cluster_bytes_, 0);
        for (size_t k = 0; k < chain.size(); ++k) {
            const uint32_t first = host::cluster_first_sector(dp_, chain[k]);
            if (const host::SectorResult r = host::read_sectors(drive_index_, first, sectors_per_cluster_,
                                                                bytes->data() + k * cluster_bytes_);
                !r.ok()) {
                host::report_transfer_failure(r);
                bytes->resize(k * cluster_bytes_);
                return false;
            }
        }
        return true;
    }

    // A live chain from first, by the FAT, at most limit clusters long,
    // ending at its end mark, a cluster out of range or a loop. (A live
    // directory met again is not followed: its first cluster is taken.)
    std::vector<Cluster> live_chain(Cluster first, uint64_t limit) {
        std::vector<Cluster> chain;
        host::VolumeReader reader(static_cast<char>('A' + drive_index_));
        Cluster c = first;
        std::vector<bool> seen(static_cast<size_t>(max_cluster_) + 1, false);
        while (c >= 2 && c <= max_cluster_ && !seen[c] && chain.size() < limit) {
            seen[c] = true;
            chain.push_back(c);
            FatValue next = 0;
            if (!reader.ok() || !reader.fat_entry(c, &next))
                break;
            if (next >= fat_chain_end(reader.kind()) || next < 2)
                break;
            c = next;
        }
        return chain;
    }

    bool is_free(host::VolumeReader& reader, Cluster c) {
        FatValue value = 0;
        return c < taken_.size() && !taken_[c] && reader.fat_entry(c, &value) && value == 0 &&
               !words_.linked_free_cluster(c);
    }

    // A deleted file's clusters as a rebuilt file would take them: its first
    // cluster, then the next free ones upward, round past the highest, as many
    // as its size needs. Empty when its first cluster is not free.
    std::vector<Cluster> deleted_file_clusters(Cluster first, uint32_t size) {
        std::vector<Cluster> clusters;
        host::VolumeReader reader(static_cast<char>('A' + drive_index_));
        if (!reader.ok() || first < 2 || first > max_cluster_ || !is_free(reader, first))
            return clusters;
        const uint32_t need =
            std::max<uint32_t>(1, size / cluster_bytes_ + (size % cluster_bytes_ != 0 ? 1 : 0));
        clusters.push_back(first);
        for (Cluster c = first; clusters.size() < need;) {
            c = c >= max_cluster_ ? 2 : c + 1;
            if (c == first)
                break;
            if (is_free(reader, c))
                clusters.push_back(c);
        }
        return clusters;
    }

    void bring_out(const HostDir& dir, const std::string& name, const std::vector<Cluster>& chain,
                   uint16_t date, uint16_t time, int depth) {
        const HostDir sub = make_directory(dir, name);
        const host::UniqueFd fd(sub.fd);

        std::vector<uint8_t> bytes;
        if (!read_chain(chain, &bytes))
            say(sub.shown +
                ": the rest of the directory cannot be read; its entries up to there are brought out");
        const size_t count = bytes.size() / kDirEntrySize;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = bytes.data() + i * kDirEntrySize;
            if (e[kDirName] == kEndMark)
                break;
            bring_out_entry(sub, bytes, count, i, depth);
        }
        say("written to " + sub.shown + "/");
        set_mtime(sub.fd, date, time);
    }

    void bring_out_entry(const HostDir& dir, const std::vector<uint8_t>& bytes, size_t count, size_t i,
                         int depth) {
        const uint8_t* e = bytes.data() + i * kDirEntrySize;
        const uint8_t attr = e[kDirAttr];
        if (attr == kAttrLongName || ((attr & kAttrVolume) != 0 && (attr & kAttrDirectory) == 0))
            return;
        std::array<uint8_t, 11> name11{};
        std::copy(e, e + 11, name11.begin());
        static const uint8_t dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        static const uint8_t dot_dot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        if (std::equal(name11.begin(), name11.end(), dot) ||
            std::equal(name11.begin(), name11.end(), dot_dot))
            return;
        const bool deleted = e[kDirName] == kDeletedMark;
        std::u32string long_name;
        if (deleted) {
            // The first character from the long name's checksum, else the
            // stand-in for a character that cannot be known.
            host::LongNameRun run;
            if (host::find_long_name(bytes.data(), count, i, true, &run) == host::LongNameFind::Found) {
                name11[0] = run.first_byte;
                long_name = run.name;
            } else {
                name11[0] = '_';
            }
        } else {
            host::find_live_long_name(bytes.data(), count, i, &long_name);
        }
        const std::string name = host_file_name(long_name, name11, e[kDirCaseFlags]);
        const Cluster first =
            DirEntry{const_cast<uint8_t*>(e)}.first_cluster(drive_.fat().kind() == FatKind::fat32);
        const uint32_t size = load_le32(e + kDirSize);
        const uint16_t date = load_le16(e + kDirDate);
        const uint16_t time = load_le16(e + kDirTime);
        const std::string shown = dir.shown + "/" + name;
        if ((attr & kAttrDirectory) != 0) {
            if (depth + 1 >= kMaxDepth) {
                say(shown + ": not brought out: the directories go deeper than " + std::to_string(kMaxDepth));
                return;
            }
            std::vector<Cluster> chain;
            if (first >= 2 && first <= max_cluster_ && !taken_[first])
                chain = deleted ? deleted_directory_chain(drive_, words_, first, taken_)
                                : live_chain(first, max_cluster_);
            if (chain.empty()) {
                say(shown + ": not brought out: its first cluster (" + std::to_string(first) +
                    ") no longer holds the directory");
                return;
            }
            for (const Cluster c : chain) take(c);
            bring_out(dir, name, chain, date, time, depth + 1);
            return;
        }
        std::vector<Cluster> clusters;
        if (size != 0) {
            const uint64_t need = size / cluster_bytes_ + 1;
            if (first < 2 || first > max_cluster_) {
                say(shown + ": not brought out: its first cluster (" + std::to_string(first) +
                    ") is out of range");
                return;
            }
            clusters = deleted ? deleted_file_clusters(first, size) : live_chain(first, need);
            if (clusters.empty()) {
                say(shown + ": not brought out: its first cluster (" + std::to_string(first) + ") is in use");
                return;
            }
            if (deleted)
                for (const Cluster c : clusters) take(c);
        }
        write_file(dir, name, clusters, size, date, time);
    }

    const ScanDrive& drive_;
    const DriveParams& dp_;
    int drive_index_;
    const RunWords& words_;
    uint32_t cluster_bytes_ = 0;
    uint32_t sectors_per_cluster_ = 0;
    Cluster max_cluster_ = 0;
    unsigned temp_count_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<bool> taken_;
};

}  // namespace

void keep_copied_clusters_taken(RunWords& words, const std::vector<Cluster>& clusters) {
    std::vector<Cluster>& taken = words.linked_free_clusters;
    const auto old_end = static_cast<std::ptrdiff_t>(taken.size());
    taken.insert(taken.end(), clusters.begin(), clusters.end());
    // Only the new clusters are sorted, then merged in: a run that copies
    // out thousands of files adds a few to a long list each time.
    std::sort(taken.begin() + old_end, taken.end());
    std::inplace_merge(taken.begin(), taken.begin() + old_end, taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
}

std::string host_file_name(const std::u32string& long_name, const std::array<uint8_t, 11>& name11,
                           uint8_t case_flags) {
    std::string name;
    for (const char32_t c : long_name) append_char(&name, c);
    if (name.empty())
        name = cp932_to_host(short_name_bytes(name11, case_flags));
    if (name.empty())
        append_escaped(&name, name11[0]);
    return escape_special(std::move(name));
}

std::string numbered_name(const std::string& name, unsigned n) {
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    std::string base = name.substr(0, dot);
    std::string ext = name.substr(dot);
    const std::string suffix = n > 1 ? " (" + std::to_string(n) + ")" : "";
    if (ext.size() + suffix.size() > kHostNameMax / 2)
        ext.resize(cut_at_char(ext, kHostNameMax / 2 - suffix.size()));
    base.resize(cut_at_char(base, kHostNameMax - ext.size() - suffix.size()));
    std::string result = base + suffix + ext;
    return escape_special(result.empty() ? std::string("%00") : result);
}

CopyOutWriter::CopyOutWriter(std::string dir) : dir_(std::move(dir)) {
    // Shown without the separators it may end in: DIR/NAME.
    shown_ = dir_;
    while (shown_.size() > 1 && shown_.back() == '/') shown_.pop_back();
}

CopyOutWriter::~CopyOutWriter() {
    // The directories made for entries that followed get the entry's time
    // last, once nothing more is written into them.
    for (auto& [first, made] : made_) {
        set_mtime(made.fd, made.date, made.time);
        close(made.fd);
    }
    if (dir_fd_ >= 0)
        close(dir_fd_);
}

bool CopyOutWriter::claim(int /*drive_index*/) {
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        say(dir_ + ": " + reason(errno));
        return false;
    }
    // Root may write where the modes say no; a read-only file system still
    // answers here. The first write finds out the rest.
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        say(dir_ + ": cannot be written: " + reason(errno));
        close(fd);
        return false;
    }
    dir_fd_ = fd;
    return true;
}

bool CopyOutWriter::write(const ChosenFile& file) {
    // The drive whose volume holds the file (the one a substituted drive
    // stands for).
    const DriveParams& dp = file.drive->params();
    const int drive_index = dp.drive_index;
    std::u32string long_name;
    // A new file of manual mode takes a free slot; the long-name entries in
    // front of it belong to another file.
    if (!file.manual) {
        host::DirPlace place;
        place.drive_index = drive_index;
        place.dir_cluster = file.dir_cluster;
        place.sector = file.dir_sector;
        host::matching_long_name(place, file.sector->data(), file.index, &long_name);
    }
    const std::string name = host_file_name(long_name, file.name, file.entry()[kDirCaseFlags]);
    HostDir dir;
    dir.fd = dir_fd_;
    dir.shown = shown_ == "/" ? std::string() : shown_;
    // An entry of a directory made before in this run goes into it.
    if (const auto made = made_.find(file.dir_cluster); file.dir_cluster != 0 && made != made_.end()) {
        dir.fd = made->second.fd;
        dir.shown = made->second.shown;
    }
    static const RunWords no_words;
    Copier copier(*file.drive, file.words != nullptr ? *file.words : no_words);
    if (file.is_directory && file.entries_follow && !file.clusters.empty()) {
        const HostDir sub = copier.make_directory(dir, name);
        // A crafted volume may hand over one first cluster twice; the later
        // directory takes its place.
        MadeDir& kept = made_[file.clusters.front()];
        if (kept.fd >= 0)
            close(kept.fd);
        kept = MadeDir{sub.fd, sub.shown, file.date, file.time};
        say("written to " + sub.shown + "/");
        return true;
    }
    // A directory is offered without a count question: the answer's key is
    // the last thing on the question's line, unless dialogues followed it
    // (or a run of --all or --tree asked nothing).
    const bool asked = !host::host_state().all_files && !host::host_state().whole_tree;
    if (file.is_directory && asked && !file.viewing)
        host::console_write(host::Stream::Err, "\n", 1);
    if (file.is_directory)
        copier.write_directory(dir, name, file.clusters, file.date, file.time);
    else
        copier.write_file(dir, name, file.clusters, file.size, file.date, file.time);
    return true;
}

}  // namespace tarvix
