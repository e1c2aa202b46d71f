// Rebuilding a file (choosing its clusters and restoring its first character)
// is not part of Tarvix yet. A run that reaches an entry to rebuild says so and
// ends before anything is written.
#include <string>

#include "base/exit.h"
#include "host/console.h"
#include "recover/collect.h"

namespace tarvix {

int16_t collect_clusters(uint8_t*) {
    host::console_write_native(
        host::Stream::Err,
        "\ntarvix: rebuilding a file is not available in this version; nothing was written\n");
    end_run(Exit::not_built);
}

void restore_first_char(uint8_t*, const char*, const char*) {}

}  // namespace tarvix
