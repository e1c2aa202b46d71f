// The recovery driver: one scan of one directory from start to end.
#pragma once

#include <cstdint>

namespace tarvix {

// Runs the scan of the target. Every successful end leaves through the exit
// with code 0; the driver returns only after a failure it has reported, with
// -1 (exit code 255).
int16_t recover_directory(char* target);

}  // namespace tarvix
