#include "disk/journal_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/bytes.h"
#include "disk/journal.h"
#include "host/posix_io.h"

namespace tarvix::host {

namespace {

constexpr const char* kIndex = "/index";
constexpr const char* kSwept = "/index/swept";
constexpr const char* kSuffix = ".tvundo";
constexpr size_t kSuffixBytes = 7;
constexpr uint64_t kDay = 86400;

const char* state_suffix(JournalState s) {
    switch (s) {
        case JournalState::open:
            return ".open";
        case JournalState::done:
            return ".done";
        case JournalState::undone:
            return ".undone";
    }
    return ".open";
}

constexpr JournalState kStates[] = {JournalState::open, JournalState::done, JournalState::undone};

bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// NAME.tvundo without its suffix, as the index's entries start.
std::string stem(const std::string& name) {
    return ends_with(name, kSuffix) ? name.substr(0, name.size() - kSuffixBytes) : name;
}

int flush_dir(const std::string& dir) {
    DurableFd fd(open_fd(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    return fd.flush_all();
}

// The names in a directory, "." and ".." left out; none when it cannot be read.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

int make_entry(const std::string& path) {
    const UniqueFd fd = open_fd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!fd.valid() && errno != EEXIST)
        return errno;
    return 0;
}

int make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

void remove_tree(const std::string& dir) {
    for (const std::string& name : names_in(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            remove_tree(path);
        else
            unlink(path.c_str());
    }
    rmdir(dir.c_str());
}

// Whether the journal of an entry that says open holds no change of its
// run: it is gone, or a crash took it before its header was whole on the
// disk, or before any record after it was. A run's header goes to the disk
// with its first file's records, in one flush, before the first sector of the
// run is written: such a run wrote nothing. A whole header of another version
// is left alone, as the journal of a newer Tarvix; so is a journal that
// cannot be read.
bool holds_no_change(const std::string& path) {
    const UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!fd.valid())
        return errno == ENOENT;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    uint8_t head[kJournalHeaderBytes];
    if (size < sizeof head)
        return true;
    if (!read_fully(fd.get(), head, sizeof head, 0).ok())
        return false;
    if (!header_whole(head, sizeof head))
        return true;
    JournalHeader h;
    std::string why;
    return parse_header(head, sizeof head, &h, &why) && size < sizeof head + kEndRecordBytes;
}

// Expiry of one volume's journals.
void expire_volume(const std::string& dir, const std::string& key, uint64_t now, unsigned days) {
    struct Finished {
        uint64_t time;
        IndexEntry entry;
    };
    std::vector<Finished> finished;
    for (IndexEntry& e : indexed_journals(dir, key)) {
        // An entry that still says open of a journal with its end record:
        // the run finished, and a crash took the rename.
        JournalHeader h;
        bool ended = false;
        uint64_t t = 0;
        const std::string journal = dir + "/" + e.name;
        if (e.state == JournalState::open && peek_journal(journal, &h, &ended) && ended &&
            index_journal(dir, key, e.name, JournalState::done, false) == 0)
            e.state = JournalState::done;
        // An entry that says open of a journal that holds no change: its run
        // wrote nothing before a crash, and the journal expires as a
        // finished run's, where it would otherwise stay for ever. Only a day
        // after its run: a run that has just made its journal (this one, or
        // another volume's now) has not yet flushed its first records.
        if (e.state == JournalState::open && journal_name_time(e.name, &t) && t <= now && now - t >= kDay &&
            holds_no_change(journal) && index_journal(dir, key, e.name, JournalState::done, false) == 0)
            e.state = JournalState::done;
        // An unfinished run's journal is kept whatever its age: it may be
        // all that puts its volume back.
        if (e.state != JournalState::open && journal_name_time(e.name, &t))
            finished.push_back(Finished{t, std::move(e)});
    }
    if (finished.size() <= kKeepNewestJournals)
        return;
    std::sort(finished.begin(), finished.end(), [](const Finished& a, const Finished& b) {
        return a.time != b.time ? a.time > b.time : a.entry.name > b.entry.name;
    });
    const uint64_t keep = uint64_t{days} * kDay;
    for (size_t i = kKeepNewestJournals; i < finished.size(); ++i) {
        const Finished& f = finished[i];
        if (f.time > now || now - f.time <= keep)
            continue;
        // The journal goes first: an entry left behind by a crash names
        // nothing, and is dropped the next time; a journal left without its
        // entry would never expire.
        const std::string journal = dir + "/" + f.entry.name;
        if (unlink(journal.c_str()) != 0 && errno != ENOENT)
            continue;
        unlink((dir + kIndex + "/" + key + "/" + stem(f.entry.name) + state_suffix(f.entry.state)).c_str());
    }
}

}  // namespace

bool peek_journal(const std::string& path, JournalHeader* h, bool* ended) {
    const UniqueFd fd = open_fd(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!fd.valid())
        return false;
    struct stat st;
    uint8_t head[kJournalHeaderBytes];
    uint8_t tail[kEndRecordBytes];
    std::string why;
    const bool readable =
        fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= static_cast<off_t>(kJournalHeaderBytes + kEndRecordBytes) &&
        read_fully(fd.get(), head, sizeof head, 0).ok() &&
        read_fully(fd.get(), tail, sizeof tail, static_cast<uint64_t>(st.st_size) - sizeof tail).ok();
    if (!readable || !parse_header(head, sizeof head, h, &why))
        return false;
    *ended = ends_with_end_record(h->run_id, tail, sizeof tail);
    return true;
}

std::string volume_key(const JournalHeader& h) {
    uint8_t id[8 + 8 + 2 + 4 + kBootCopyBytes + 4];
    uint8_t* p = id;
    store_le32(p, static_cast<uint32_t>(h.offset));
    store_le32(p + 4, static_cast<uint32_t>(h.offset >> 32));
    store_le32(p + 8, static_cast<uint32_t>(h.medium_size));
    store_le32(p + 12, static_cast<uint32_t>(h.medium_size >> 32));
    store_le16(p + 16, h.bytes_per_sector);
    store_le32(p + 18, h.total_sectors);
    std::memcpy(p + 22, h.boot.data(), kBootCopyBytes);
    store_le32(p + 22 + kBootCopyBytes, h.boot_crc);
    // Two checksums of the identity, the second seeded with the first, make
    // 64 bits: enough that volumes seldom share a key, and a shared key only
    // costs a look at the other volume's header.
    const uint32_t a = crc32c(id, sizeof id);
    const uint32_t b = crc32c(id, sizeof id, a ^ 0x9E3779B9u);
    char key[17];
    std::snprintf(key, sizeof key, "%08x%08x", a, b);
    return key;
}

bool has_index(const std::string& dir) {
    struct stat st;
    return !dir.empty() && stat((dir + kIndex).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int make_index(const std::string& dir) {
    if (has_index(dir))
        return 0;
    // Built aside and put in place in one rename, so that a run never sees
    // half an index and takes it for the whole: a journal left out of it
    // would never be named as interrupted.
    char unique[32];
    std::snprintf(unique, sizeof unique, "/index.new-%ld", static_cast<long>(getpid()));
    const std::string aside = dir + unique;
    remove_tree(aside);
    if (const int error = make_dir(aside); error != 0)
        return error;
    for (const std::string& name : journal_names_in(dir)) {
        JournalHeader h;
        bool ended = false;
        if (!peek_journal(dir + "/" + name, &h, &ended))
            continue;
        const std::string key_dir = aside + "/" + volume_key(h);
        int error = make_dir(key_dir);
        if (error == 0)
            error = make_entry(key_dir + "/" + stem(name) +
                               state_suffix(ended ? JournalState::done : JournalState::open));
        if (error != 0) {
            remove_tree(aside);
            return error;
        }
    }
    // Everything made aside on stable storage before its name appears.
    {
        const UniqueFd fd = open_fd(aside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd.valid())
            syncfs(fd.get());
    }
    if (rename(aside.c_str(), (dir + kIndex).c_str()) != 0) {
        const int error = errno;
        remove_tree(aside);
        // Another run made it meanwhile.
        return has_index(dir) ? 0 : error;
    }
    return flush_dir(dir);
}

int index_journal(const std::string& dir, const std::string& key, const std::string& name, JournalState state,
                  bool flush) {
    const std::string key_dir = dir + kIndex + "/" + key;
    const std::string entry = key_dir + "/" + stem(name) + state_suffix(state);
    bool new_dir = false;
    struct stat st;
    if (stat(key_dir.c_str(), &st) != 0) {
        if (const int error = make_dir(key_dir); error != 0)
            return error;
        new_dir = true;
    }
    // A run's own new journal has no entry yet; a later state takes the
    // place of the one before.
    bool renamed = false;
    for (const JournalState other : kStates) {
        if (other == state || state == JournalState::open)
            continue;
        const std::string from = key_dir + "/" + stem(name) + state_suffix(other);
        if (rename(from.c_str(), entry.c_str()) == 0) {
            renamed = true;
            break;
        }
    }
    if (!renamed) {
        if (const int error = make_entry(entry); error != 0)
            return error;
    }
    if (!flush)
        return 0;
    if (const int error = flush_dir(key_dir); error != 0)
        return error;
    return new_dir ? flush_dir(dir + kIndex) : 0;
}

std::vector<IndexEntry> indexed_journals(const std::string& dir, const std::string& key) {
    std::vector<IndexEntry> out;
    for (const std::string& entry : names_in(dir + kIndex + "/" + key)) {
        for (const JournalState s : kStates) {
            if (ends_with(entry, state_suffix(s))) {
                out.push_back(
                    IndexEntry{entry.substr(0, entry.size() - std::strlen(state_suffix(s))) + kSuffix, s});
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> volume_journal_names(const std::string& dir, const JournalHeader& here) {
    if (!has_index(dir))
        return journal_names_in(dir);
    std::vector<std::string> names;
    for (const IndexEntry& e : indexed_journals(dir, volume_key(here))) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool journal_name_time(const std::string& name, uint64_t* unix_time) {
    // -yyyymmddThhmmssZ-xxxxxxxx.tvundo
    constexpr size_t kTail = 1 + 16 + 1 + 8 + kSuffixBytes;
    if (name.size() <= kTail || !ends_with(name, kSuffix))
        return false;
    const char* t = name.c_str() + name.size() - kTail;
    if (t[0] != '-' || t[9] != 'T' || t[16] != 'Z' || t[17] != '-')
        return false;
    const auto digits = [&](size_t at, size_t n, int* v) {
        *v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            *v = *v * 10 + (t[i] - '0');
        }
        return true;
    };
    std::tm tm{};
    int year = 0;
    int month = 0;
    if (!digits(1, 4, &year) || !digits(5, 2, &month) || !digits(7, 2, &tm.tm_mday) ||
        !digits(10, 2, &tm.tm_hour) || !digits(12, 2, &tm.tm_min) || !digits(14, 2, &tm.tm_sec))
        return false;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    const std::time_t when = timegm(&tm);
    if (when < 0)
        return false;
    *unix_time = static_cast<uint64_t>(when);
    return true;
}

void expire_journals(const std::string& dir, const std::string& key, uint64_t now, unsigned days) {
    if (days == 0 || !has_index(dir))
        return;
    expire_volume(dir, key, now, days);
    // The volumes that no run writes any more expire too, in one pass a day.
    const std::string swept = dir + kSwept;
    struct stat st;
    if (stat(swept.c_str(), &st) == 0 && st.st_mtime >= 0 && static_cast<uint64_t>(st.st_mtime) <= now &&
        now - static_cast<uint64_t>(st.st_mtime) < kDay)
        return;
    for (const std::string& other : names_in(dir + kIndex)) {
        if (other != key && other.size() == 16)
            expire_volume(dir, other, now, days);
    }
    const UniqueFd fd = open_fd(swept.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd.valid())
        futimens(fd.get(), nullptr);
}

}  // namespace tarvix::host
