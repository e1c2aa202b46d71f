#include "host/signals.h"

#include <csignal>
#include <initializer_list>

namespace tarvix::host {

namespace {

// The signals stay blocked in the kernel rather than being caught and noted:
// a blocked signal is kept pending and delivered when it is unblocked, to
// whatever disposition it has then (the terminal's restoring handler, or the
// default action), so a held signal ends the run exactly as one that is not.
// A blocked signal also never interrupts a write or a flush.
int depth = 0;
sigset_t mask_before;

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    return set;
}

}  // namespace

void hold_signals() {
    if (depth++ > 0)
        return;
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &mask_before);
}

void release_signals() {
    if (depth == 0 || --depth > 0)
        return;
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

void release_all_signals() {
    if (depth == 0)
        return;
    depth = 1;
    release_signals();
}

}  // namespace tarvix::host
