/*
 * Makes the run's Scan on first use and returns it thereafter.
 */
#include "recover/scan.h"

#include <memory>

#include "base/run_state.h"

namespace tarvix {

Scan& run_scan() {
    if (!rs.scan)
        rs.scan = std::make_shared<Scan>();
    return *rs.scan;
}

}  // namespace tarvix
