/*
 * Starts a program as a child process on pipes or a pseudo-terminal, feeds it keys and collects
 * its output and exit code. The Session constructor prepares arguments, environment and channels
 * before it forks; afterwards expect(), send() and finish() gather output through pump(), which
 * hands readable descriptors to read_from(). What arrives is kept in result_, and a descriptor of
 * -1 marks a closed stream, which is how the waiting loops learn that the output has ended.
 * finish() comes last: it closes the input, drains the output and reaps the child.
 */
#include "harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarvix::test {

namespace {

using Clock = std::chrono::steady_clock;

// A static inside the function is built on first use, so the path can be registered from static
// initializers of other sources, whatever order those run in.
std::string& default_binary() {
    static std::string path;
    return path;
}

void set_cloexec_nonblock(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Resetting the descriptor to -1 makes a second call harmless and keeps a number the system may
// hand out again from being closed by mistake.
void close_fd(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// Never negative, because poll() takes a negative timeout as "wait forever". A deadline already
// past gives 0, which makes poll() only look and return.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Bytes as a C string literal would show them, for failure messages.
std::string printable(std::string_view bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            s += "\\\\";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c >= 0x20 && c < 0x7F) {
            s.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

// The test's own environment with LC_ALL replaced by C, then the extra settings on top. A setting
// replaces an earlier one of the same name, so LC_ALL itself can be overridden too.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    for (const std::string& setting : extra) {
        // The name is compared with its equals sign: HOME=/x removes an older HOME=... but leaves
        // HOMEPAGE=... alone.
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(setting);
    }
    return env;
}

// The pointers borrow the strings' own buffers, so the vector of strings has to outlive the result
// and stay unchanged. The closing null is what execve() needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* cwd, char** argv, char** envp, uint64_t file_size_limit) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE, so without this
    // the program would start with different signal behaviour than from a shell. The calls for
    // SIGKILL and SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cwd != nullptr && ::chdir(cwd) != 0)
        ::_exit(127);
    if (file_size_limit != 0) {
        const rlimit limit{file_size_limit, file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
    }
    ::execve(argv[0], argv, envp);
    static const char msg[] = "harness: exec failed\n";
    (void)!::write(2, msg, sizeof msg - 1);
    ::_exit(127);
}

}  // namespace

namespace {

// Converts text with the C library's iconv; throws when it does not convert.
std::string convert(const char* to, const char* from, std::string_view text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
    std::string in(text);
    // Three output bytes for each input byte cover the worst case: a half-width katakana is one
    // byte in code page 932 and three in UTF-8.
    std::string out(in.size() * 3 + 8, '\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    // iconv() returns the number of characters it could only convert irreversibly, or -1 cast to
    // size_t on an error. Requiring 0 therefore rejects approximations as well as failures.
    if (r != 0 || src_left != 0)
        throw std::runtime_error(std::string(from) + " to " + to + ": \"" + printable(text) +
                                 "\" does not convert");
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

std::string cp932(std::string_view utf8) {
    return convert("CP932", "UTF-8", utf8);
}

std::string utf8(std::string_view cp932_bytes) {
    return convert("UTF-8", "CP932", cp932_bytes);
}

const std::string& tarvix_binary() {
    return default_binary();
}
void set_tarvix_binary(const char* path) {
    default_binary() = path;
}

Session::Session(std::vector<std::string> args, SessionOptions options) : options_(std::move(options)) {
    // A child that ends while keys are being written must not end the test.
    std::signal(SIGPIPE, SIG_IGN);

    // Everything that allocates memory is done before the fork, since the child may then make only
    // async-signal-safe calls. The string vectors own the bytes that argv and envp point to.
    std::vector<std::string> argv_strings;
    argv_strings.push_back(options_.program.empty() ? tarvix_binary() : options_.program);
    if (argv_strings[0].empty())
        throw std::runtime_error("harness: no program to run");
    for (std::string& a : args) argv_strings.push_back(std::move(a));
    const bool names_undo_dir =
        std::any_of(options_.env.begin(), options_.env.end(),
                    [](const std::string& e) { return e.compare(0, 16, "TARVIX_UNDO_DIR=") == 0; });
    if (!names_undo_dir) {
        // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/tarvix-undo-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("harness: mkdtemp failed");
        undo_dir_ = pattern;
        options_.env.push_back("TARVIX_UNDO_DIR=" + undo_dir_);
    }
    std::vector<std::string> env_strings = child_environment(options_.env);
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    const char* cwd = options_.cwd.empty() ? nullptr : options_.cwd.c_str();

    if (options_.io == Io::Pty) {
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error(std::string("harness: openpty: ") + std::strerror(errno));
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master);
            // Gives the child a new session with the slave as its controlling terminal and as
            // descriptors 0, 1 and 2.
            if (::login_tty(slave) != 0)
                ::_exit(127);
            exec_child(cwd, argv.data(), envp.data(), options_.file_size_limit);
        }
        ::close(slave);
        if (pid_ < 0) {
            ::close(master);
            throw std::runtime_error("harness: fork failed");
        }
        set_cloexec_nonblock(master);
        out_fd_ = master;
        return;
    }

    // err keeps its -1 values when the streams are merged, and the code below relies on that to
    // skip the missing pipe.
    int in[2], out[2], err[2] = {-1, -1};
    // With O_CLOEXEC the exec drops the original pipe ends, while the copies made by dup2() stay
    // open. Otherwise the program would hold the write end of its own standard input and never see
    // it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        (options_.io == Io::Pipes && ::pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("harness: pipe failed");
    }
    // Written before the child exists, so that it is there at the program's
    // first key test whatever the scheduler does.
    if (!options_.typed_ahead.empty() &&
        ::write(in[1], options_.typed_ahead.data(), options_.typed_ahead.size()) !=
            static_cast<ssize_t>(options_.typed_ahead.size())) {
        throw std::runtime_error("harness: typed-ahead input does not fit the pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(options_.io == Io::Pipes ? err[1] : out[1], 2);
        exec_child(cwd, argv.data(), envp.data(), options_.file_size_limit);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has to give up its copies of the child's write ends: while one stays open,
    // reading the other end never reports the end of the stream.
    if (err[1] >= 0)
        ::close(err[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // Only the harness's ends become non-blocking. The child's ends are separate open files, so
    // the program still sees ordinary blocking pipes.
    for (int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0)
            set_cloexec_nonblock(fd);
    }
    if (pid_ < 0)
        throw std::runtime_error("harness: fork failed");
}

Session::~Session() {
    // Once the child has been reaped its process number may belong to another process, so no
    // signal is sent then. Waiting after the kill keeps a zombie from staying behind.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fd(&in_fd_);
    close_fd(&out_fd_);
    close_fd(&err_fd_);
    if (!undo_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(undo_dir_, ignored);
    }
}

// Reads until nothing more is there, which needs a non-blocking descriptor; a blocking one would
// hang here after the last byte. On the end of the stream or an error the descriptor is closed and
// set to -1 for the callers' loops.
void Session::read_from(int* fd, std::string* stream) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n > 0) {
            stream->append(buf, static_cast<size_t>(n));
            result_.both.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of the stream; a terminal's master side reports it as EIO once
        // the program and everything it started have closed the terminal.
        close_fd(fd);
        return;
    }
}

void Session::pump(Clock::time_point deadline) {
    pollfd fds[2];
    std::string* streams[2];
    int* owners[2];
    nfds_t n = 0;
    // Standard output first: the program flushes it before every write to
    // standard error, so when both pipes hold bytes, those of standard output
    // are usually the earlier ones.
    if (out_fd_ >= 0) {
        fds[n] = {out_fd_, POLLIN, 0};
        streams[n] = &result_.out;
        owners[n++] = &out_fd_;
    }
    if (err_fd_ >= 0) {
        fds[n] = {err_fd_, POLLIN, 0};
        streams[n] = &result_.err;
        owners[n++] = &err_fd_;
    }
    if (n == 0)
        return;
    if (::poll(fds, n, remaining_ms(deadline)) <= 0)
        return;
    for (nfds_t i = 0; i < n; ++i) {
        // poll() reports a hang-up or an error even when only POLLIN was asked for. Any event
        // leads to a read, so a closed stream is noticed and does not keep waking the loop.
        if (fds[i].revents != 0)
            read_from(owners[i], streams[i]);
    }
}

void Session::fail(const std::string& why) const {
    const std::string& b = result_.both;
    const size_t shown = b.size() > 600 ? b.size() - 600 : 0;
    throw std::runtime_error("harness: " + why + "\n  output so far" + (shown > 0 ? " (tail)" : "") + ": \"" +
                             printable(std::string_view(b).substr(shown)) + "\"");
}

void Session::expect(std::string_view bytes) {
    const Clock::time_point deadline = Clock::now() + options_.timeout;
    for (;;) {
        // The search restarts at cursor_ after each pump, so bytes that arrive split over two
        // reads are still found. Moving the cursor past a match makes a repeated prompt count only
        // once.
        const size_t at = result_.both.find(bytes, cursor_);
        if (at != std::string::npos) {
            cursor_ = at + bytes.size();
            // Whatever the program wrote to the other pipe before these bytes
            // is in that pipe by now: collect it too.
            pump(Clock::now());
            return;
        }
        // Tested after the search, so that bytes which came with the end of the output still
        // match.
        if (out_fd_ < 0 && err_fd_ < 0)
            fail("the program's output ended before \"" + printable(bytes) + "\"");
        if (Clock::now() >= deadline)
            fail("timed out waiting for \"" + printable(bytes) + "\"");
        pump(deadline);
    }
}

void Session::send(std::string_view bytes) {
    const int fd = options_.io == Io::Pty ? out_fd_ : in_fd_;
    if (fd < 0)
        fail("standard input is closed");
    const Clock::time_point deadline = Clock::now() + options_.timeout;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The program is not reading; read its output meanwhile so that
            // neither side waits for the other.
            if (Clock::now() >= deadline)
                fail("timed out writing to the program");
            // The short wait of at most 10 ms lets the loop return to draining output even while
            // the input stays full.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            pump(Clock::now());
            continue;
        }
        return;  // the program has gone; finish() tells how it ended
    }
}

void Session::close_input() {
    close_fd(&in_fd_);
}

void Session::send_signal(int sig) {
    if (!reaped_ && pid_ > 0)
        ::kill(pid_, sig);
}

// Collects the exit status once and remembers it. Without wait, a child still running makes
// waitpid() return 0 and this return false.
bool Session::reap(bool wait) {
    if (reaped_)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_)
        return false;
    reaped_ = true;
    if (WIFEXITED(status)) {
        result_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // The shell's convention: a program ended by SIGKILL, signal 9, gives 137.
        result_.code = 128 + WTERMSIG(status);
    }
    return true;
}

RunResult Session::finish() {
    close_input();
    const Clock::time_point deadline = Clock::now() + options_.timeout;
    // The output is drained before the exit is awaited, because a program blocked on a full pipe
    // could never exit. Both loops share one deadline, so the timeout covers them together.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            reap(true);
            fail("the program did not end within the timeout");
        }
        pump(deadline);
    }
    while (!reap(false)) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            reap(true);
            fail("the program closed its output but did not exit within the timeout");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return result_;
}

RunResult run_tarvix(std::vector<std::string> args, std::string_view input, SessionOptions options) {
    const bool pty = options.io == Io::Pty;
    // Piped input joins any typed-ahead bytes the options already hold, after them; a terminal
    // gets its input through send() once the program has been started.
    if (!pty)
        options.typed_ahead.append(input);
    Session s(std::move(args), std::move(options));
    if (pty && !input.empty())
        s.send(input);
    return s.finish();
}

}  // namespace tarvix::test
