// The signals that end a run from outside (SIGTERM, SIGHUP, SIGQUIT), held
// back while one file's writes go to the disk. A file's chain reaches the FAT
// copies before the directory entry that owns it; ended in between, the run
// leaves lost clusters that fsck.fat has to reclaim. Held, such a signal waits
// until the directory sector is on the disk too, and then ends the run as it
// would have at once: the terminal restored and the process ended with
// 128 + the signal, or by the signal itself where no terminal was set up.
// SIGINT plays no part: it is ignored for the whole run.
#pragma once

namespace tarvix::host {

// From here on the three signals stay pending instead of being delivered.
// Calls nest; only the outermost release lets them through.
void hold_signals();

// Lets the held signals through: one that arrived meanwhile is delivered now
// and ends the process before this returns.
void release_signals();

// Holds the signals for the life of the object, so that every way out of the
// write sequence (a return after a failed write as well) lets them through.
class SignalHold {
  public:
    SignalHold() { hold_signals(); }
    ~SignalHold() { release_signals(); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

}  // namespace tarvix::host
