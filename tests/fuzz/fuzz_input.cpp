#include "fuzz_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/exit.h"
#include "disk/volume.h"
#include "frame/start.h"
#include "in_process.h"

namespace tarvix::fuzz {

namespace {

constexpr uint8_t kBatchBreak = 0xFF;

std::string hex(uint16_t v) {
    char s[8];
    std::snprintf(s, sizeof s, "%X", v);
    return s;
}

// The program's arguments for the chosen form.
std::vector<std::string> program_args(const RunChoice& c) {
    const std::string n1 = hex(c.n1);
    const std::string n2 = std::to_string(c.n2);
    switch (static_cast<RunForm>(c.form)) {
        case RunForm::view:
            return {"-v", c.target};
        case RunForm::view_pause:
            return {"-vp", c.target};
        case RunForm::dump:
            return {"-s", c.target};
        case RunForm::dump_pause:
            return {"-sp", c.target};
        case RunForm::manual:
            return {"-m", c.target};
        case RunForm::manual_n1:
            return {"-m/" + n1, c.target};
        case RunForm::manual_n2:
            return {"-m//" + n2, c.target};
        case RunForm::manual_both:
            return {"-m/" + n1 + "/" + n2, c.target};
        case RunForm::no_argument:
            return {};
        case RunForm::view_manual:
            return {"-vm/" + n1 + "/" + n2, c.target};
        case RunForm::dump_manual:
            return {"-sm/" + n1 + "/" + n2, c.target};
        case RunForm::copy_out:
            if (c.n1 == 1)
                return {"-v", c.target};
            if (c.n1 == 2)
                return {"-m//" + n2, c.target};
            return {c.target};
        default:
            return {c.target};
    }
}

// The host options of the chosen form.
std::vector<std::string> host_args(const RunChoice& c) {
    std::vector<std::string> args;
    switch (static_cast<RunForm>(c.form)) {
        case RunForm::target:
            if ((c.n1 & 1) != 0)
                args.push_back("--grade");
            if ((c.n1 & 2) != 0)
                args.push_back("--smart");
            return args;
        case RunForm::records:
            args = {"--list-format=json"};
            break;
        case RunForm::record_tree:
            args = {"--list-format=tsv", "--recursive"};
            break;
        case RunForm::batch:
            if ((c.n1 & 1) == 0)
                args = {"--all"};
            else if ((c.n1 & 2) == 0)
                args = {"--tree"};
            else
                args = {"--all", "--tree"};
            if ((c.n1 & 4) != 0)
                args.push_back("--smart");
            return args;
        default:
            return {};
    }
    if ((c.n1 & 1) != 0)
        args.push_back("--grade");
    return args;
}

// The terminal is the fuzzer's or the test runner's, never the run's: while
// a run goes on, standard input is /dev/null, so the program never switches
// a real terminal to raw mode or waits on it.
class StdinAway {
  public:
    StdinAway() {
        if (::isatty(0) == 0)
            return;
        saved_ = ::dup(0);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, 0);
            ::close(null);
        }
    }
    ~StdinAway() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        }
    }
    StdinAway(const StdinAway&) = delete;
    StdinAway& operator=(const StdinAway&) = delete;

  private:
    int saved_ = -1;
};

// The program ignores SIGINT for its whole run; the fuzzer needs it back
// afterwards (Ctrl-C ends a long fuzzing session).
class SigintKept {
  public:
    SigintKept() { ::sigaction(SIGINT, nullptr, &saved_); }
    ~SigintKept() { ::sigaction(SIGINT, &saved_, nullptr); }
    SigintKept(const SigintKept&) = delete;
    SigintKept& operator=(const SigintKept&) = delete;

  private:
    struct sigaction saved_ {};
};

// A directory of the run's own for --to DIR, inside a parent of its own, so
// that anything created beside DIR shows; removed with all in it.
class CopyOutDir {
  public:
    CopyOutDir() {
        // In memory where there is /dev/shm: every file copied out is flushed.
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/tarvix-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        parent_ = pattern;
        dir_ = parent_ + "/out";
        if (mkdir(dir_.c_str(), 0700) != 0)
            dir_.clear();
    }
    ~CopyOutDir() {
        if (!parent_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(parent_, ignored);
        }
    }
    CopyOutDir(const CopyOutDir&) = delete;
    CopyOutDir& operator=(const CopyOutDir&) = delete;

    const std::string& dir() const { return dir_; }
    // What lies beside DIR in its parent: nothing, when the run kept to DIR.
    std::string outside() const {
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(parent_, ignored)) {
            if (e.path() != dir_)
                return e.path().filename().string();
        }
        return {};
    }

  private:
    std::string parent_;
    std::string dir_;
};

bool known_exit_code(int code) {
    return code == 0 || code == 1 || code == 2 || code == 3 || code == 4 || code == 5 || code == 255;
}

// What may be written: runs of FAT sectors (the windows, in each copy), and
// single sectors of the root directory or of the data area (a directory
// sector).
std::string check_writes(const std::vector<host::WriteRecord>& log, const host::Volume& v) {
    const DriveParams& p = v.params;
    for (const host::WriteRecord& w : log) {
        const uint64_t end = uint64_t{w.first} + w.count;
        const bool fat = w.first >= p.first_fat_sector && end <= p.first_root_sector;
        const bool dir_sector = w.count == 1 && w.first >= p.first_root_sector && end <= v.total_sectors;
        if (!fat && !dir_sector) {
            return "a write of " + std::to_string(w.count) + " sectors at sector " + std::to_string(w.first) +
                   " is neither FAT sectors nor one directory sector";
        }
    }
    return {};
}

// Every byte that changed lies in a sector that the log says was written.
std::string check_changes(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                          const std::vector<host::WriteRecord>& log, const host::Volume& v) {
    if (before.size() != after.size())
        return "the image changed its size";
    const uint32_t bps = v.params.bytes_per_sector;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i])
            continue;
        bool logged = false;
        for (const host::WriteRecord& w : log) {
            const uint64_t from = v.offset + uint64_t{w.first} * bps;
            const uint64_t to = from + uint64_t{w.count} * bps;
            logged = logged || (w.error == 0 && i >= from && i < to);
        }
        if (!logged)
            return "byte " + std::to_string(i) + " changed outside every logged write";
    }
    return {};
}

}  // namespace

RunChoice decode_trailer(const uint8_t* trailer, size_t size) {
    const auto at = [&](size_t i) -> uint8_t { return i < size ? trailer[i] : 0; };
    RunChoice c;
    c.utf8 = (at(0) & 1) != 0;
    c.partition = (at(0) >> 1) & 7;
    c.form = static_cast<uint8_t>(at(0) >> 4);
    c.n1 = static_cast<uint16_t>(at(1) | at(2) << 8);
    c.n2 = static_cast<uint32_t>(at(3) | at(4) << 8 | at(5) << 16) % 1000000;
    const size_t target_size = at(6);
    size_t i = 7;
    for (; i < 7 + target_size && i < size; ++i) c.target += static_cast<char>(trailer[i]);
    c.target = c.target.substr(0, c.target.find('\0'));
    c.key_batches.emplace_back();
    for (; i < size; ++i) {
        if (trailer[i] == kBatchBreak)
            c.key_batches.emplace_back();
        else
            c.key_batches.back() += static_cast<char>(trailer[i]);
    }
    c.host_args = host_args(c);
    c.program_args = program_args(c);
    return c;
}

std::vector<uint8_t> encode_input(const std::vector<uint8_t>& image, uint8_t run, uint16_t n1, uint32_t n2,
                                  const std::string& target, const std::string& keys) {
    std::vector<uint8_t> trailer = {run,
                                    static_cast<uint8_t>(n1),
                                    static_cast<uint8_t>(n1 >> 8),
                                    static_cast<uint8_t>(n2),
                                    static_cast<uint8_t>(n2 >> 8),
                                    static_cast<uint8_t>(n2 >> 16),
                                    static_cast<uint8_t>(target.size())};
    trailer.insert(trailer.end(), target.begin(), target.end());
    trailer.insert(trailer.end(), keys.begin(), keys.end());
    if (target.size() > 255 || trailer.size() > 255)
        throw std::invalid_argument("the trailer holds at most 255 bytes");
    std::vector<uint8_t> input = image;
    input.insert(input.end(), trailer.begin(), trailer.end());
    input.push_back(static_cast<uint8_t>(trailer.size()));
    return input;
}

Outcome run_input(const uint8_t* data, size_t size) {
    Outcome o;
    if (size == 0)
        return o;
    const size_t trailer_size = std::min<size_t>(data[size - 1], size - 1);
    const size_t image_size = size - 1 - trailer_size;
    const RunChoice choice = decode_trailer(data + image_size, trailer_size);

    const std::vector<uint8_t> before(data, data + image_size);
    auto bytes = std::make_shared<std::vector<uint8_t>>(before);
    StdinAway stdin_away;
    SigintKept sigint_kept;
    test::InProcess p;
    test::MemoryStore* store = nullptr;
    try {
        store = p.mount('A', bytes, choice.partition);
    } catch (const std::runtime_error&) {
        return o;  // refused at mount, with nothing read past the checks
    }
    o.mounted = true;
    p.keys(choice.key_batches);
    host::write_log_start();

    const bool copy_out = copies_out(choice.form);
    std::optional<CopyOutDir> to;
    std::vector<std::string> args = {"tarvix", choice.utf8 ? "--console=utf-8" : "--console=cp932"};
    args.insert(args.end(), choice.host_args.begin(), choice.host_args.end());
    if (copy_out) {
        to.emplace();
        if (to->dir().empty()) {
            o.fault = "no directory for --to";
            return o;
        }
        args.insert(args.end(), {"--to", to->dir()});
    }
    args.emplace_back("--");
    args.insert(args.end(), choice.program_args.begin(), choice.program_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The run ends as the program's main() ends it: RunEnded caught once,
    // then the close of the run.
    int code = test::InProcess::kReturned;
    try {
        tarvix_main(static_cast<int>(args.size()), argv.data());
    } catch (const RunEnded& ended) {
        code = ended.code;
        finish_run(code);
    }

    // A run that may write claims the medium before its first question; one
    // that never did (a listing, or a run ended before) must leave it alone.
    o.list_mode = store->claims == 0;
    const std::vector<host::WriteRecord> log = host::write_log_take();
    for (const host::WriteRecord& w : log) o.writes += w.error == 0 ? 1 : 0;
    o.err = p.output().err;
    const host::Volume* v = host::volume_at(0);
    if (code == test::InProcess::kReturned) {
        o.fault = "the program's entry returned";
        return o;
    }
    o.code = code & 0xFF;
    if (!known_exit_code(o.code)) {
        o.fault = "exit code " + std::to_string(code);
    } else if (v == nullptr) {
        o.fault = "drive A: is gone after the run";
    } else if (o.list_mode && (!log.empty() || *bytes != before)) {
        o.fault = "a listing wrote to the image";
    } else if (copy_out && (!log.empty() || *bytes != before)) {
        o.fault = "a run with --to wrote to the image";
    } else if (const std::string beside = copy_out ? to->outside() : std::string(); !beside.empty()) {
        o.fault = "a run with --to made " + beside + " outside its directory";
    } else if (std::string why = check_writes(log, *v); !why.empty()) {
        o.fault = why;
    } else if (std::string changed = check_changes(before, *bytes, log, *v); !changed.empty()) {
        o.fault = changed;
    }
    return o;
}

}  // namespace tarvix::fuzz
