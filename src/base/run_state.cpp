#include "base/run_state.h"

#include <algorithm>

namespace tarvix {

RunState rs;

void reset_run_state() {
    delete rs.drive_params;
    rs = RunState{};
}

bool linked_free_cluster(uint16_t cluster) {
    return !rs.linked_free_clusters.empty() &&
           std::binary_search(rs.linked_free_clusters.begin(), rs.linked_free_clusters.end(), cluster);
}

}  // namespace tarvix
