/*
 * Ends a run by exception: end_run's throw unwinds to main, which hands the code to finish_run for
 * the closing steps.
 */
#include "base/exit.h"

#include "console/messages.h"
#include "disk/volume.h"
#include "frame/start.h"
#include "host/console.h"
#include "host/terminal.h"

namespace tarvix {

void end_run(int code) {
    throw RunEnded{code};
}

void end_run(Exit code) {
    end_run(static_cast<int>(code));
}

void fail(Msg message, Exit code) {
    print_message(message);
    end_run(code);
}

int finish_run(int code) {
    host::console_flush();
    host::volumes_finish();
    // Follows the volumes' dry-run summary, because the last write decides whether a line feed is
    // still needed.
    host::console_end_line();
    host::terminal_restore();
    return code & 0xFF;
}

}  // namespace tarvix
