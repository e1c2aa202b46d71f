#include "base/run_state.h"

namespace tarvix {

RunState rs;

void reset_run_state() {
    // The FAT object refers to the drive's parameters: it goes first.
    rs.fat.reset();
    delete rs.drive_params;
    rs = RunState{};
}

}  // namespace tarvix
