/*
 * Replaces console output with buffers: a write goes to its stream's buffer and to the shared one,
 * which keeps the interleaving.
 */
#include "console_capture.h"

#include <utility>

namespace tarvix::test {

void ConsoleRecorder::start() {
    host::set_output_hook(this);
    captured_ = ConsoleCapture{};
}

ConsoleCapture ConsoleRecorder::take() {
    // Finishing precedes unhooking, so bytes it still emits are captured.
    host::console_finish();
    host::set_output_hook(nullptr);
    ConsoleCapture result = std::move(captured_);
    captured_ = ConsoleCapture{};
    return result;
}

void ConsoleRecorder::write(host::Stream stream, const char* data, size_t n) {
    (stream == host::Stream::Out ? captured_.out : captured_.err).append(data, n);
    captured_.both.append(data, n);
}

}  // namespace tarvix::test
