// The signals that end a run from outside (SIGTERM, SIGHUP, SIGQUIT), held
// back while one file's writes go to the disk. A file's chain reaches the FAT
// copies before the directory entry that owns it; ended in between, the run
// leaves lost clusters that fsck.fat has to reclaim. Held, such a signal waits
// until the directory sector is on the disk too, and then ends the run as it
// would have at once: the terminal restored and the process ended with
// 128 + the signal, or by the signal itself where no terminal was set up.
// SIGINT plays no part: it is ignored for the whole run.
#pragma once

#include <exception>

namespace tarvix::host {

// From here on the three signals stay pending instead of being delivered.
// Calls nest; only the outermost release lets them through.
void hold_signals();

// Lets the held signals through: one that arrived meanwhile is delivered now
// and ends the process before this returns.
void release_signals();

// Lets them through however deep the holds were: the state before a run,
// for a run that ended inside a hold.
void release_all_signals();

// Holds the signals for the life of the object, so that every way out of the
// write sequence (a return after a failed write as well) lets them through.
// A run that ends inside the hold (a FAT copy that cannot be written) leaves
// it by end_run's exception: the signals then stay held while the run is
// closed, so that one that arrived meanwhile cannot cut off the console's
// last output or the journal's end record; the process ends with the run's
// own code and the signal dies with it.
class SignalHold {
  public:
    SignalHold() : unwinding_(std::uncaught_exceptions()) { hold_signals(); }
    ~SignalHold() {
        if (std::uncaught_exceptions() == unwinding_)
            release_signals();
    }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

  private:
    int unwinding_;
};

}  // namespace tarvix::host
