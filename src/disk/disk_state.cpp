/*
 * Keeps the run's single disk state.
 */
#include "disk/disk_state.h"

namespace tarvix::host {

DiskState& disk_state() {
    static DiskState* state = new DiskState();
    return *state;
}

void reset_disk_state() {
    // Assigned in place, so references already handed out stay valid.
    disk_state() = DiskState{};
}

}  // namespace tarvix::host
