#include "frame/command_line.h"

#include <cstring>

#include "base/exit.h"
#include "base/keys.h"
#include "base/numbers.h"
#include "base/run_state.h"
#include "console/messages.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "drives/drives.h"
#include "frame/driver.h"

namespace tarvix {

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

// A command line the program cannot take: its usage screen, which knows only
// its own options, and a line of the host's pointing to the rest.
[[noreturn]] void usage_error() {
    print_message(Msg::usage);
    host::hint_usage_error();
    end_run(Exit::failed);
}

}  // namespace

const char* parse_manual_numbers(const char* slash) {
    // At most 4 hexadecimal or 5 decimal digits and the terminator.
    char scratch[6];
    const char* p = slash + 1;
    size_t n = 0;
    while (n < 4 && is_hex_digit(*p)) scratch[n++] = *p++;
    scratch[n] = '\0';
    rs.start_cluster = parse_hex(scratch);
    if (*p != '/') {
        rs.manual_mode = ManualMode::exact;
        return p - 1;
    }
    ++p;
    // -m/0/n2 and -m//n2 search for free clusters from the start; -m/0 alone
    // takes cluster 0 as the exact first cluster and is refused later.
    rs.manual_mode = rs.start_cluster == 0 ? ManualMode::search : ManualMode::exact;
    n = 0;
    while (n < 5 && is_decimal_digit(*p)) scratch[n++] = *p++;
    scratch[n] = '\0';
    rs.cluster_count = parse_decimal(scratch);
    return p - 1;
}

void parse_option_group(const char* text) {
    for (const char* p = text + 1; *p; ++p) {
        switch (*p) {
            case 'm':
            case 'M':
                rs.manual_mode = ManualMode::search;
                break;
            case '/':
                if (rs.manual_mode != ManualMode::off)
                    p = parse_manual_numbers(p);
                break;
            case 'v':
            case 'V':
                if (!rs.dump_mode)
                    rs.view_mode = true;
                break;
            case 's':
            case 'S':
                if (!rs.view_mode)
                    rs.dump_mode = true;
                break;
            case 'p':
            case 'P':
                if (rs.view_mode || rs.dump_mode)
                    rs.pause_mode = true;
                break;
            default:
                fail(Msg::bad_option, Exit::failed);
        }
    }
}

void show_usage() {
    print_message(Msg::usage);
    rs.list_mode = ListMode::requested;
    out_char('\n');
    print_message(Msg::press_any_key);
    if (dos_read_key() == kCtrlC)
        fail(Msg::forced_end, Exit::aborted);
    while (dos_key_waiting() != 0) dos_read_key();
}

void program_main(int argc, char** argv) {
    const int args = argc - 1;
    if (args == 0) {
        show_usage();
        static char dummy[] = "dummy";
        end_run(recover_directory(dummy));
    }
    if (args == 1) {
        if (argv[1][0] == '-')
            usage_error();
        rs.bare_path_arg = true;
        rs.list_mode = ListMode::requested;
        end_run(recover_directory(argv[1]));
    }
    if (args == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        parse_option_group(argv[1]);
        if (argv[2][0] != '-')
            end_run(recover_directory(argv[2]));
        // Two option groups leave no target: a usage error, as for any other
        // command line without a file name after its options.
        parse_option_group(argv[2]);
        usage_error();
    }
    usage_error();
}

}  // namespace tarvix
