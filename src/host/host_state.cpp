#include "host/host_state.h"

#include "drives/drives.h"
#include "host/signals.h"

namespace tarvix::host {

HostState* host_state_instance = nullptr;

HostState* make_host_state() {
    host_state_instance = new HostState();
    return host_state_instance;
}

void reset_host_state() {
    console_flush();
    terminal_restore();
    release_all_signals();
    HostState& s = host_state();
    s = HostState{};
    clear_substs();
    reset_drive_table();
}

}  // namespace tarvix::host
