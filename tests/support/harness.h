// Runs a program (by default the tarvix binary under test) as a child process
// and talks to it as a user or a script would: waits for its prompts, types
// keys, and collects what it wrote and its exit code.
//
//     Session s({"--drive", "A=" + image, "A:\\"});
//     s.expect(prompt_bytes);  // throws after the timeout instead of hanging
//     s.send("y");
//     RunResult r = s.finish();  // r.out, r.err, r.both, r.code
//
// The child runs with LC_ALL=C unless the test sets it, so the console is in
// code page 932 and the bytes compare exactly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::test {

struct RunResult {
    std::string out;   // standard output (with Io::Pty, everything the terminal showed)
    std::string err;   // standard error (empty with Io::Merged and Io::Pty)
    std::string both;  // both streams in the order they arrived
    int code = -1;     // the exit code, or 128 + the signal that ended the process
};

enum class Io {
    // Three pipes. `both` holds the streams in the order the harness read them,
    // which is the program's order wherever it waited for a key in between.
    Pipes,
    // Standard output and standard error share one pipe, as with 2>&1: `both`
    // is the exact order of the program's writes; `out` holds it too.
    Merged,
    // Standard input, output and error are one pseudo-terminal, as in an
    // interactive shell: the program sees a terminal, and its line feeds
    // arrive as CR LF.
    Pty,
};

struct SessionOptions {
    Io io = Io::Pipes;
    // NAME=VALUE, set on top of the test's environment and LC_ALL=C. Unless
    // it sets TARVIX_UNDO_DIR, the program's undo journals go to a directory
    // of the session's own, removed with it, and never to the home directory.
    std::vector<std::string> env;
    std::string program;  // empty: the tarvix binary under test
    std::string cwd;      // empty: the test's working directory
    std::chrono::milliseconds timeout{10000};
    // Bytes already in standard input when the program starts (not with
    // Io::Pty), as answers written ahead of the run (see the host's piped keys).
    std::string typed_ahead;
    // Non-zero: the largest file the program may write (RLIMIT_FSIZE); a
    // write past it kills the program with SIGXFSZ, at that very write.
    uint64_t file_size_limit = 0;
};

class Session {
  public:
    // Starts program with args (argv[0] is added).
    explicit Session(std::vector<std::string> args, SessionOptions options = {});
    ~Session();  // a child still running is killed
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Waits until bytes appear in `both` after the end of the previous match;
    // by then everything written before them, on either stream, has been
    // collected too. Throws std::runtime_error (failing the test) on timeout
    // or when the program's output ends first.
    void expect(std::string_view bytes);

    // Writes bytes to the program's standard input (all of them, at once).
    void send(std::string_view bytes);

    // Closes standard input (not with Io::Pty: there it stays open).
    void close_input();

    void send_signal(int sig);

    // Closes standard input, waits for the program to end and collects the
    // rest of its output. Throws when it has not ended within the timeout.
    RunResult finish();

    // What has arrived so far.
    const std::string& out() const { return result_.out; }
    const std::string& err() const { return result_.err; }
    const std::string& both() const { return result_.both; }

    pid_t pid() const { return pid_; }
    // The pseudo-terminal's master side (Io::Pty): its termios are the
    // terminal's settings as the program sees them.
    int terminal_fd() const { return out_fd_; }

  private:
    // Reads what is there, waiting at most until deadline for something.
    void pump(std::chrono::steady_clock::time_point deadline);
    void read_from(int* fd, std::string* stream);
    [[noreturn]] void fail(const std::string& why) const;
    bool reap(bool wait);

    SessionOptions options_;
    std::string undo_dir_;  // the session's own undo directory, when the test names none
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    size_t cursor_ = 0;
    RunResult result_;
};

// A whole non-interactive run: input in standard input before the program
// starts (typed ahead), standard input closed.
RunResult run_tarvix(std::vector<std::string> args, std::string_view input = {}, SessionOptions options = {});

// Expected console bytes: the code page 932 form of UTF-8 text, converted by
// the C library apart from the program's own conversion (throws when the text
// does not convert).
std::string cp932(std::string_view utf8);

// Message n of the catalogue (0 to 46) as the tests write it down
// (message_texts.cpp), apart from the program's own table: its UTF-8 text and
// its code page 932 bytes. Any other n throws.
inline constexpr int kMessageTexts = 47;
const char* message_utf8(int n);
std::string message_cp932(int n);
// Message n in English (ASCII), as a run in another language shows it.
const char* message_english(int n);

// The UTF-8 form of code page 932 bytes, by the C library (throws when they do
// not convert).
std::string utf8(std::string_view cp932_bytes);

// The tarvix binary that sessions start by default.
const std::string& tarvix_binary();
void set_tarvix_binary(const char* path);

// Test sources are compiled with TARVIX_BINARY; each one that includes this
// header registers it before any test runs.
#ifdef TARVIX_BINARY
namespace {
[[maybe_unused]] const bool tarvix_binary_registered = (set_tarvix_binary(TARVIX_BINARY), true);
}  // namespace
#endif

}  // namespace tarvix::test
