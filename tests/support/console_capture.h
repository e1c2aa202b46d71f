// The console captured in process: the bytes that would reach the two file
// descriptors (after any conversion) are collected instead.
#pragma once

#include <cstddef>
#include <string>

#include "host/console.h"

namespace tarvix::test {

struct ConsoleCapture {
    std::string out;
    std::string err;
    std::string both;  // both streams in the order they were written
};

// Collects from start() until take(), which returns what came.
class ConsoleRecorder : public host::OutputHook {
  public:
    ConsoleRecorder() = default;
    ConsoleRecorder(const ConsoleRecorder&) = delete;
    ConsoleRecorder& operator=(const ConsoleRecorder&) = delete;

    void start();
    // What reached the console by now, with the console finished as at the
    // end of a run (a lead byte left waiting written as U+FFFD); capturing
    // stops.
    ConsoleCapture take();

    void write(host::Stream stream, const char* data, size_t n) override;

  private:
    ConsoleCapture captured_;
};

}  // namespace tarvix::test
