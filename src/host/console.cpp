#include "host/console.h"

#include <unistd.h>

#include <cerrno>

namespace tarvix::host {

namespace {

ConsoleMode mode = ConsoleMode::Cp932;
bool capturing = false;
ConsoleCapture captured;
std::string out_buffer;
constexpr size_t kOutBlock = 64 * 1024;

int stdout_is_tty = -1;

void write_fd(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // a console that cannot be written is not looked at
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void emit(Stream stream, const char* data, size_t n) {
    if (capturing) {
        (stream == Stream::Out ? captured.out : captured.err).append(data, n);
        captured.both.append(data, n);
        return;
    }
    write_fd(stream == Stream::Out ? 1 : 2, data, n);
}

}  // namespace

void console_set_mode(ConsoleMode m) { mode = m; }
ConsoleMode console_mode() { return mode; }

void console_write(Stream stream, const char* data, size_t n) {
    if (stream == Stream::Err) {
        console_flush();
        emit(Stream::Err, data, n);
        return;
    }
    if (stdout_is_tty < 0) stdout_is_tty = ::isatty(1) ? 1 : 0;
    out_buffer.append(data, n);
    if (stdout_is_tty == 1 || out_buffer.size() >= kOutBlock) console_flush();
}

void console_write_native(Stream stream, const std::string& text) {
    console_flush();
    emit(stream, text.data(), text.size());
}

void console_flush() {
    if (out_buffer.empty()) return;
    emit(Stream::Out, out_buffer.data(), out_buffer.size());
    out_buffer.clear();
}

void console_capture_start() {
    console_flush();
    captured = ConsoleCapture{};
    capturing = true;
}

ConsoleCapture console_capture_take() {
    console_flush();
    capturing = false;
    ConsoleCapture result = std::move(captured);
    captured = ConsoleCapture{};
    return result;
}

}  // namespace tarvix::host
