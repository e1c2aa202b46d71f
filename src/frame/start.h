#pragma once

namespace tarvix {

// The process entry: host options, mounting, the terminal, then the
// program's own command line. Never returns.
[[noreturn]] void tarvix_main(int argc, char** argv);

}  // namespace tarvix
