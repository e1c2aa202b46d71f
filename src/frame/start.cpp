#include "frame/start.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit.h"
#include "disk/disk_state.h"
#include "disk/journal.h"
#include "disk/volume.h"
#include "drives/drives.h"
#include "drives/long_names.h"
#include "frame/command_line.h"
#include "host/console.h"
#include "host/encoding.h"
#include "host/host_state.h"
#include "host/locale.h"
#include "host/options.h"
#include "host/terminal.h"
#include "undo/undo.h"
#include "undo/undo_list.h"

namespace tarvix {

namespace {

// A host failure is one line: nothing has been written, so a dry run has no
// summary to add.
[[noreturn]] void host_failure(const std::string& what) {
    host::console_write_native(host::Stream::Err, "tarvix: " + what + "\n");
    host::set_dry_run(false);
    end_run(Exit::host_failure);
}

host::Languages chosen_languages(const host::HostOptions& options) {
    switch (options.messages) {
        case host::HostOptions::Messages::Japanese:
            return host::languages_named(host::Language::Japanese);
        case host::HostOptions::Messages::English:
            return host::languages_named(host::Language::English);
        case host::HostOptions::Messages::Auto:
            break;
    }
    return host::languages_from_environment();
}

// The --help text in the run's language; the Japanese one in the console's
// encoding.
std::string usage_text() {
    if (host::host_language() != host::Language::Japanese)
        return host::host_usage();
    std::string japanese = host::host_usage_japanese();
    std::string shown;
    if (host::console_mode() == host::ConsoleMode::Utf8 || !host::utf8_to_cp932(japanese, &shown))
        return japanese;
    return shown;
}

// Text typed in UTF-8 with a character beyond ASCII: what a target typed on a
// UTF-8 terminal looks like to a console that takes code page 932.
bool typed_in_utf8(const std::string& text) {
    bool beyond_ascii = false;
    for (char c : text) beyond_ascii |= static_cast<unsigned char>(c) >= 0x80;
    std::string unused;
    return beyond_ascii && host::utf8_to_cp932(text, &unused);
}

// A console that shows code page 932 because the mode was left to the
// locale, whose character set is neither UTF-8 nor Shift-JIS: the terminal
// may be a UTF-8 one under LANG=C. The first code page 932 text shown on a
// terminal is preceded by a line saying so, and a target typed in UTF-8 gets
// the line with its refusal.
void arm_cp932_hints(const host::HostOptions& options, host::Charset charset) {
    if (options.console != host::HostOptions::Console::Auto || charset != host::Charset::Other)
        return;
    if (::isatty(2))
        host::console_arm_cp932_hint();
    for (size_t i = 1; i < options.program_args.size(); ++i) {
        const std::string& arg = options.program_args[i];
        if (!arg.empty() && arg[0] != '-' && typed_in_utf8(arg))
            host::console_note_utf8_target();
    }
}

// In UTF-8 mode the program's arguments and DOS paths arrive as code page 932
// bytes, as they would have been typed at a DOS console.
std::string console_text(const std::string& text, const std::string& what) {
    if (host::console_mode() != host::ConsoleMode::Utf8)
        return text;
    std::string converted;
    if (!host::utf8_to_cp932(text, &converted))
        host_failure(what + ": cannot be written in code page 932");
    return converted;
}

// The --cd and --subst refusals quote the DOS path as the program holds it,
// in code page 932; a UTF-8 console shows them converted back.
std::string shown_on_console(const std::string& cp932_text) {
    if (host::console_mode() != host::ConsoleMode::Utf8)
        return cp932_text;
    host::Cp932ToUtf8 converter;
    std::string shown;
    converter.convert(cp932_text.data(), cp932_text.size(), &shown);
    converter.finish(&shown);
    return shown;
}

// Which program argument names a deleted file that may be given by its long
// name: the target of a one-target or option-group-and-target command line
// (0 when there is none, or with --long-names off). A new file of manual mode
// has no long name to be found.
size_t long_name_target(const host::HostOptions& options) {
    const std::vector<std::string>& args = options.program_args;
    if (!options.long_names)
        return 0;
    if (args.size() == 2 && !args[1].empty() && args[1][0] != '-')
        return 1;
    if (args.size() == 3 && args[1].size() > 1 && args[1][0] == '-' && !args[2].empty() &&
        args[2][0] != '-' && args[1].find_first_of("mM") == std::string::npos) {
        return 2;
    }
    return 0;
}

// A program argument that is not an option group names a DOS path, and '/'
// is read there as a backslash, so that a path typed the Unix way (A:/DOCS/)
// means what it would with backslashes. Neither a DOS name nor a double-byte
// character can hold the byte: 0x2F is no code page 932 lead or trail byte,
// and in UTF-8 it is always the character itself. Option groups keep their
// slashes, which separate the numbers of -m/n1/n2.
std::string with_dos_separators(std::string arg) {
    if (!arg.empty() && arg[0] != '-')
        std::replace(arg.begin(), arg.end(), '/', '\\');
    return arg;
}

// --list-format and --recursive: the listing as records for scripts.
void set_record_options(const host::HostOptions& options) {
    if (options.recursive && options.list_format == host::HostOptions::ListFormat::Lines)
        host_failure("--recursive: only with --list-format");
    host::host_state().list_format = options.list_format;
    host::host_state().recursive_records = options.recursive;
}

// --undo JOURNAL: no program, only the volume of the journal, checked and
// put back.
[[noreturn]] void run_undo(const host::HostOptions& options) {
    if (options.program_args.size() > 1)
        host_failure("--undo: takes no program arguments");
    if (options.drives.size() > 1 || !options.cd.empty() || !options.substs.empty() || options.undo_list ||
        options.list_format != host::HostOptions::ListFormat::Lines || options.recursive)
        host_failure("--undo: takes only one --drive, --dry-run and --force");
    // The undo's own dry run only checks and prints its plan.
    host::set_dry_run(false);
    host::UndoOptions undo;
    undo.dry_run = options.dry_run;
    undo.force = options.force;
    undo.undo_dir = host::undo_directory(options.undo_dir);
    const bool drive = !options.drives.empty();
    end_run(host::undo_main(options.undo, drive ? options.drives[0].letter : 'A',
                            drive ? options.drives[0].location : std::string(), undo));
}

// --all and --tree bring files back without a question, so they take one
// target and none of the program's options, whose dialogues they would skip.
void check_batch_options(const host::HostOptions& options) {
    host::HostState& state = host::host_state();
    state.all_files = options.all;
    state.whole_tree = options.tree;
    state.first_char = options.first_char;
    if (!options.all && !options.tree) {
        if (options.first_char != 0)
            host_failure("--first-char: only with --all or --tree");
        return;
    }
    const std::vector<std::string>& args = options.program_args;
    const std::string option = options.all ? "--all" : "--tree";
    if (args.size() != 2 || args[1].empty() || args[1][0] == '-')
        host_failure(option + ": takes one target and no -v, -s or -m: it asks no question");
}

// --undo-list: the journals of the undo directory, of one volume with
// --drive; nothing written.
[[noreturn]] void run_undo_list(const host::HostOptions& options) {
    if (options.program_args.size() > 1)
        host_failure("--undo-list: takes no program arguments");
    if (options.drives.size() > 1 || !options.cd.empty() || !options.substs.empty() || options.force)
        host_failure("--undo-list: takes only one --drive and --undo-dir");
    const bool drive = !options.drives.empty();
    end_run(host::undo_list_main(host::undo_directory(options.undo_dir),
                                 drive ? options.drives[0].letter : 'A',
                                 drive ? options.drives[0].location : std::string()));
}

}  // namespace

void tarvix_main(int argc, char** argv) {
    // A Ctrl-C typed during output must not end the run: the dialogues read it
    // as key code 3 and decide themselves.
    std::signal(SIGINT, SIG_IGN);

    // A host option that cannot be read is said in the locale's language,
    // on the locale's console.
    host::set_languages(host::languages_from_environment());
    host::console_set_mode(host::locale_charset() == host::Charset::Utf8 ? host::ConsoleMode::Utf8
                                                                         : host::ConsoleMode::Cp932);
    host::HostOptions options;
    std::string error;
    if (!host::parse_host_options(argc, argv, &options, &error))
        host_failure(error);
    host::set_languages(chosen_languages(options));
    const host::Charset charset = host::locale_charset();
    const bool utf8 = options.console == host::HostOptions::Console::Utf8 ||
                      (options.console == host::HostOptions::Console::Auto && charset == host::Charset::Utf8);
    host::console_set_mode(utf8 ? host::ConsoleMode::Utf8 : host::ConsoleMode::Cp932);
    if (options.help) {
        host::console_write_native(host::Stream::Out, usage_text());
        end_run(Exit::ok);
    }
    if (options.version) {
        host::console_write_native(host::Stream::Out, "tarvix " TARVIX_VERSION "\n");
        end_run(Exit::ok);
    }
    arm_cp932_hints(options, charset);
    host::set_dry_run(options.dry_run);
    host::set_long_names(options.long_names);
    set_record_options(options);
    host::set_keep_long_names(!options.no_long_names);
    host::host_state().smart = options.smart;
    host::host_state().grade = options.grade;
    host::disk_state().scheme = static_cast<int>(options.scheme);
    if (!options.to.empty() && !options.undo.empty())
        host_failure("--to: not with --undo");
    if (!options.to.empty() && options.undo_list)
        host_failure("--to: not with --undo-list");
    if (!options.undo.empty())
        run_undo(options);
    if (options.undo_list)
        run_undo_list(options);
    // A run with --to only reads the volume: a dry run would show nothing
    // that the run itself does not leave as it is.
    if (!options.to.empty() && options.dry_run)
        host_failure("--to: not with --dry-run (a run with --to writes nothing to the volume)");
    host::host_state().copy_out_dir = options.to;
    if (options.force)
        host_failure("--force: only with --undo");
    check_batch_options(options);
    // Every run that may write keeps an undo journal of what it overwrites;
    // a dry run and a run that copies out write nothing, so they have none.
    host::disk_state().journal_on = !options.no_undo && !options.dry_run && options.to.empty();
    host::disk_state().undo_dir = host::undo_directory(options.undo_dir);
    // How long finished runs' journals are kept: --undo-keep, else
    // $TARVIX_UNDO_KEEP, else 30 days. The environment's value is refused
    // only by a run that keeps a journal, the one that uses it: a listing, a
    // dry run or --no-undo goes on past it.
    int keep = options.undo_keep;
    if (const char* env = std::getenv("TARVIX_UNDO_KEEP");
        keep < 0 && env != nullptr && env[0] != 0 && !host::parse_keep_days(env, &keep)) {
        keep = -1;
        host::disk_state().undo_keep_refusal =
            std::string("TARVIX_UNDO_KEEP=") + env + ": expects a number of days (0 keeps every journal)";
    }
    if (keep >= 0)
        host::disk_state().undo_keep_days = static_cast<unsigned>(keep);

    for (const host::DriveOption& drive : options.drives) {
        std::string warning;
        if (!host::mount_path(drive.letter, drive.location, &error, &warning))
            host_failure(error);
        if (!warning.empty())
            host::console_write_native(host::Stream::Err, "tarvix: " + warning + "\n");
    }
    host::reset_drive_table();
    for (const host::SubstOption& subst : options.substs) {
        if (!host::add_subst_option(subst.letter, console_text(subst.target, "--subst " + subst.target),
                                    &error)) {
            host_failure(shown_on_console(error));
        }
    }
    if (!options.cd.empty() &&
        !host::set_current_dir_option(console_text(options.cd, "--cd " + options.cd), &error)) {
        host_failure(shown_on_console(error));
    }

    // The program's own arguments, with the storage they point into, kept
    // by the host as DOS keeps a program's command tail.
    std::vector<std::string>& args = host::host_state().program_args;
    std::vector<char*>& arg_pointers = host::host_state().program_argv;
    args.clear();
    arg_pointers.clear();
    const size_t target = long_name_target(options);
    for (size_t i = 0; i < options.program_args.size(); ++i) {
        std::string resolved;
        const std::string typed =
            i == 0 ? options.program_args[i] : with_dos_separators(options.program_args[i]);
        if (i != 0 && i == target && host::resolve_long_name_target(typed, &resolved)) {
            args.push_back(resolved);
            continue;
        }
        args.push_back(i == 0 ? typed : console_text(typed, options.program_args[i]));
    }
    for (std::string& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);

    host::terminal_start();
    program_main(static_cast<int>(args.size()), arg_pointers.data());
}

}  // namespace tarvix
