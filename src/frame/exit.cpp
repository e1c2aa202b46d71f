#include "base/exit.h"

#include <cstdlib>

#include "console/messages.h"
#include "host/console.h"
#include "host/terminal.h"
#include "host/volume.h"

namespace tarvix {

namespace {
bool throw_instead = false;
}

void set_end_run_throws(bool on) {
    throw_instead = on;
}

void end_run(int code) {
    host::console_flush();
    if (throw_instead)
        throw RunEnded{code};
    host::volumes_finish();
    host::console_end_line();
    host::terminal_restore();
    std::exit(code & 0xFF);
}

void end_run(Exit code) {
    end_run(static_cast<int>(code));
}

void fail(Msg message, Exit code) {
    print_message(message);
    end_run(code);
}

}  // namespace tarvix
