#include "host/host_state.h"

#include "host/drives.h"

namespace tarvix::host {

HostState& host_state() {
    // Never destroyed: handlers that run at exit (the console's last flush,
    // the terminal's restore) may still reach it.
    static HostState* state = new HostState();
    return *state;
}

void reset_host_state() {
    console_flush();
    terminal_restore();
    HostState& s = host_state();
    s = HostState{};
    clear_substs();
    reset_drive_table();
}

}  // namespace tarvix::host
