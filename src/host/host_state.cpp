/*
 * Creates the host's single state on demand and resets it in place, so references stay valid.
 */
#include "host/host_state.h"

namespace tarvix::host {

HostState* host_state_instance = nullptr;

HostState* make_host_state() {
    host_state_instance = new HostState();
    return host_state_instance;
}

void reset_os_state() {
    HostState& s = host_state();
    s = HostState{};
}

}  // namespace tarvix::host
