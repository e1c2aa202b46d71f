#include "host/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/encoding.h"
#include "host/host_state.h"
#include "host/host_texts.h"
#include "host/locale.h"
#include "host/posix_io.h"

namespace tarvix::host {

namespace {

// Standard output waits in the host state's out_buffer, already in the
// console's encoding, until it is flushed. Standard error is never held.
constexpr size_t kOutBlock = size_t{64} * 1024;
// Facts of the process, not of a run.
bool exit_handler_registered = false;

// Where the cursor of a terminal on standard output or standard error was
// left: after a line feed or inside a line. A question answered with ESC or
// a forced end leaves it at the end of the question's line, and the shell's
// prompt would land there.
struct TerminalLine {
    int is_tty = -1;
    bool mid_line = false;
};
TerminalLine terminal_line[3];
int last_terminal_fd = 0;

bool fd_is_tty(int fd) {
    TerminalLine& t = terminal_line[fd];
    if (t.is_tty < 0)
        t.is_tty = ::isatty(fd) ? 1 : 0;
    return t.is_tty == 1;
}

void note_terminal_write(int fd, const char* data, size_t n) {
    if (!fd_is_tty(fd))
        return;
    terminal_line[fd].mid_line = data[n - 1] != '\n';
    last_terminal_fd = fd;
}

// Whether two descriptors that are terminals are the same one.
bool same_terminal(int a, int b) {
    struct stat sa {
    }, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
        return true;
    return sa.st_rdev == sb.st_rdev;
}

Cp932ToUtf8& converter(Stream stream) {
    return host_state().converters[stream == Stream::Out ? 0 : 1];
}

void write_fd(int fd, const char* data, size_t n) {
    // A console that cannot be written is not looked at.
    (void)write_all(fd, data, n);
}

void emit(Stream stream, const char* data, size_t n) {
    if (n == 0)
        return;
    HostState& state = host_state();
    if (state.output_hook != nullptr) {
        state.output_hook->write(stream, data, n);
        return;
    }
    const int fd = stream == Stream::Out ? 1 : 2;
    write_fd(fd, data, n);
    note_terminal_write(fd, data, n);
}

// Before at most n bytes are added to standard output: the block is
// allocated whole, so that it never grows by steps, and what it holds goes
// out first when the new bytes would not fit.
void out_room(size_t n) {
    if (fd_is_tty(1))
        return;
    std::string& out_buffer = host_state().out_buffer;
    if (out_buffer.capacity() < kOutBlock)
        out_buffer.reserve(kOutBlock);
    if (!out_buffer.empty() && out_buffer.size() + n > kOutBlock)
        console_flush();
}

// Standard output has grown in out_buffer: it goes out at once on a
// terminal, else when a block is full.
void out_grown() {
    if (fd_is_tty(1) || host_state().out_buffer.size() >= kOutBlock)
        console_flush();
}

// Bytes in the console's encoding go out: standard error at once, after
// everything standard output holds; standard output as out_grown says.
void put(Stream stream, const char* data, size_t n) {
    if (stream == Stream::Err) {
        console_flush();
        emit(Stream::Err, data, n);
        return;
    }
    out_room(n);
    host_state().out_buffer.append(data, n);
    out_grown();
}

[[gnu::noinline]] void console_write_slow(Stream stream, const char* data, size_t n);

// A lead byte left waiting on a stream ends as U+FFFD.
void finish_stream(Stream stream) {
    if (!converter(stream).pending())
        return;
    std::string tail;
    converter(stream).finish(&tail);
    put(stream, tail.data(), tail.size());
}

void finish_at_exit() {
    console_finish();
}

void show_cp932_hint() {
    HostState& state = host_state();
    state.cp932_hint_armed = false;
    state.utf8_target_typed = false;
    console_flush();
    emit(Stream::Err, kCp932Hint, sizeof kCp932Hint - 1);
}

bool has_high_byte(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return true;
    }
    return false;
}

}  // namespace

void console_set_mode(ConsoleMode m) {
    HostState& state = host_state();
    state.console_mode = m;
    for (Cp932ToUtf8& c : state.converters) c.reset();
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(finish_at_exit);
    }
}

ConsoleMode console_mode() {
    return host_state().console_mode;
}

void console_write(Stream stream, const char* data, size_t n) {
    // The usual case of a listing sent to a file or a pipe: code page 932,
    // the block allocated and room to spare in it, so the bytes are only
    // added; out_room and out_grown would do nothing more.
    // A UTF-8 console the same, with room for what the bytes become.
    HostState& state = host_state();
    if (state.cp932_hint_armed && has_high_byte(data, n)) [[unlikely]]
        show_cp932_hint();
    std::string& out_buffer = state.out_buffer;
    if (stream == Stream::Out && terminal_line[1].is_tty == 0 && out_buffer.capacity() >= kOutBlock)
        [[likely]] {
        if (state.console_mode == ConsoleMode::Cp932 && out_buffer.size() + n < kOutBlock) {
            out_buffer.append(data, n);
            return;
        }
        if (state.console_mode != ConsoleMode::Cp932 && out_buffer.size() + 3 * n + 3 < kOutBlock) {
            state.converters[0].convert(data, n, &out_buffer);
            return;
        }
    }
    console_write_slow(stream, data, n);
}

namespace {

void console_write_slow(Stream stream, const char* data, size_t n) {
    if (host_state().console_mode == ConsoleMode::Cp932) {
        put(stream, data, n);
        return;
    }
    if (stream == Stream::Out) {
        // Converted straight into what standard output holds; a byte becomes
        // at most three, and a lead byte held from the last write three more.
        out_room(3 * n + 3);
        converter(Stream::Out).convert(data, n, &host_state().out_buffer);
        out_grown();
        return;
    }
    std::string converted;
    converter(stream).convert(data, n, &converted);
    put(stream, converted.data(), converted.size());
}

}  // namespace

void console_write_native(Stream stream, const std::string& text) {
    finish_stream(stream);
    console_flush();
    if (stream == Stream::Err && host_language() == Language::Japanese &&
        text.compare(0, 8, "tarvix: ") == 0) {
        const std::string shown = japanese_host_lines(text, console_mode() == ConsoleMode::Cp932);
        if (host_state().cp932_hint_armed && has_high_byte(shown.data(), shown.size()))
            show_cp932_hint();
        emit(stream, shown.data(), shown.size());
        return;
    }
    emit(stream, text.data(), text.size());
}

void console_out_native(std::string_view text) {
    finish_stream(Stream::Out);
    put(Stream::Out, text.data(), text.size());
}

void console_arm_cp932_hint() {
    host_state().cp932_hint_armed = true;
}

void console_note_utf8_target() {
    host_state().utf8_target_typed = true;
}

void console_hint_before_refusal() {
    if (host_state().utf8_target_typed)
        show_cp932_hint();
}

void console_flush() {
    std::string& out_buffer = host_state().out_buffer;
    if (out_buffer.empty())
        return;
    emit(Stream::Out, out_buffer.data(), out_buffer.size());
    out_buffer.clear();
}

void console_finish() {
    finish_stream(Stream::Out);
    finish_stream(Stream::Err);
    console_flush();
}

void console_end_line() {
    console_finish();
    if (last_terminal_fd == 0)
        return;
    // On one terminal only the stream written last decides; two terminals
    // each get their line ended.
    for (int fd : {1, 2}) {
        TerminalLine& t = terminal_line[fd];
        if (!t.mid_line)
            continue;
        if (fd != last_terminal_fd && fd_is_tty(last_terminal_fd) && same_terminal(fd, last_terminal_fd))
            continue;
        write_fd(fd, "\n", 1);
        t.mid_line = false;
    }
}

void set_output_hook(OutputHook* hook) {
    console_flush();
    host_state().output_hook = hook;
}

}  // namespace tarvix::host
