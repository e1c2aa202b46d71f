// The one way a run ends. end_run and fail throw RunEnded with the exit code;
// the program's entry catches it once and closes the run there (flushes the
// console, lets the host finish its volumes, restores the terminal) before it
// returns the code. Nothing in Tarvix calls exit.
//
// Every layer ends the run through these calls, so they are declared here at
// the bottom; they are defined in frame/exit.cpp, at the top, because closing a
// run touches the console, the message catalogue and the mounted volumes, which
// all lie above this layer.
//
// Between a throw and the entry nothing may stand in the way: no catch (...)
// and no noexcept function or destructor that ends the run, and no call from
// C (a signal or exit handler, a qsort comparison) that could. The signal
// handlers leave with _exit of their own.
#pragma once

#include "base/run_codes.h"

namespace tarvix {

// What end_run throws: the code the run ends with. It derives from nothing,
// so that a handler for std::exception never takes it for a failure.
struct RunEnded {
    int code;
};

[[noreturn]] void end_run(Exit code);

// Ends the run with the driver's result: -1 after a failure it reported,
// which the process reports as 255.
[[noreturn]] void end_run(int code);

// Prints the message on standard error, then ends the run.
[[noreturn]] void fail(Msg message, Exit code);

}  // namespace tarvix
