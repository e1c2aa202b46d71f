#include "base/run_state.h"

namespace tarvix {

RunState rs;

void reset_run_state() {
    delete rs.drive_params;
    rs = RunState{};
}

}  // namespace tarvix
