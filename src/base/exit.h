// The one place that ends a run. It flushes the console, lets the host finish
// (the dry-run summary), restores the terminal and leaves with the exit code.
// Nothing else in Tarvix calls exit.
//
// Every layer ends the run through these calls, so they are declared here at
// the bottom; they are defined in frame/exit.cpp, at the top, because closing a
// run touches the console, the message catalogue and the mounted volumes, which
// all lie above this layer.
#pragma once

#include "base/run_codes.h"

namespace tarvix {

[[noreturn]] void end_run(Exit code);

// Ends the run with the driver's result: -1 after a failure it reported,
// which the process reports as 255.
[[noreturn]] void end_run(int code);

// Prints the message on standard error, then ends the run.
[[noreturn]] void fail(Msg message, Exit code);

// In-process tests run code that ends the run; with this switched on, end_run
// flushes the console and throws RunEnded instead of leaving the process.
struct RunEnded {
    int code;
};
void set_end_run_throws(bool on);

}  // namespace tarvix
