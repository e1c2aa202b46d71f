#include "frame/command_line.h"

#include <cstring>

#include "base/exit.h"
#include "base/keys.h"
#include "base/numbers.h"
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

const char* parse_manual_numbers(const char* slash, RunOptions& options) {
    // At most 4 hexadecimal or 5 decimal digits and the terminator.
    char scratch[6];
    const char* p = slash + 1;
    size_t n = 0;
    while (n < 4 && is_hex_digit(*p)) scratch[n++] = *p++;
    scratch[n] = '\0';
    options.start_cluster = parse_hex(scratch);
    if (*p != '/') {
        options.manual_mode = ManualMode::exact;
        return p - 1;
    }
    ++p;
    // -m/0/n2 and -m//n2 search for free clusters from the start; -m/0 alone
    // takes cluster 0 as the exact first cluster and is refused later.
    options.manual_mode = options.start_cluster == 0 ? ManualMode::search : ManualMode::exact;
    n = 0;
    while (n < 5 && is_decimal_digit(*p)) scratch[n++] = *p++;
    scratch[n] = '\0';
    options.cluster_count = parse_decimal(scratch);
    return p - 1;
}

void parse_option_group(const char* text, RunOptions& options) {
    for (const char* p = text + 1; *p; ++p) {
        switch (*p) {
            case 'm':
            case 'M':
                options.manual_mode = ManualMode::search;
                break;
            case '/':
                if (options.manual_mode != ManualMode::off)
                    p = parse_manual_numbers(p, options);
                break;
            case 'v':
            case 'V':
                if (!options.dump_mode)
                    options.view_mode = true;
                break;
            case 's':
            case 'S':
                if (!options.view_mode)
                    options.dump_mode = true;
                break;
            case 'p':
            case 'P':
                if (options.view_mode || options.dump_mode)
                    options.pause_mode = true;
                break;
            default:
                fail(Msg::bad_option, Exit::failed);
        }
    }
}

void show_usage(RunOptions& options) {
    print_message(Msg::usage);
    options.list_mode = ListMode::requested;
    out_char('\n');
    print_message(Msg::press_any_key);
    if (dos_read_key() == kCtrlC)
        fail(Msg::forced_end, Exit::aborted);
    while (dos_key_waiting() != 0) dos_read_key();
}

void program_main(int argc, char** argv) {
    const int args = argc - 1;
    RunOptions options;
    if (args == 0) {
        show_usage(options);
        static char dummy[] = "dummy";
        end_run(recover_directory(dummy, options));
    }
    if (args == 1) {
        if (argv[1][0] == '-')
            usage_error();
        options.bare_path_arg = true;
        options.list_mode = ListMode::requested;
        end_run(recover_directory(argv[1], options));
    }
    if (args == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        parse_option_group(argv[1], options);
        if (argv[2][0] != '-')
            end_run(recover_directory(argv[2], options));
        // Two option groups leave no target: a usage error, as for any other
        // command line without a file name after its options.
        parse_option_group(argv[2], options);
        usage_error();
    }
    usage_error();
}

}  // namespace tarvix
