// Everything the host keeps for a run, in one place: the files open for the
// mounted drives, the console's mode and buffers, the key source and the
// program's arguments. What the disk side keeps (the
// mount table, the dry run, the journal's settings, the write log) lies above
// it in disk/disk_state.h. The in-process tests put both back to their start
// in one call (reset_host_state, with the drive table), so that nothing one
// test leaves behind reaches the next.
//
// What belongs to the process rather than to a run stays with its code: the
// terminal settings to restore (read by signal handlers), whether standard
// output is a terminal, the handlers registered for exit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/encoding.h"
#include "host/locale.h"
#include "host/options.h"
#include "host/terminal.h"

namespace tarvix::host {

class OpenFile;

struct HostState {
    // The files open for the mounted drives, to find the one a further
    // --drive names again.
    std::vector<std::weak_ptr<OpenFile>> open_files;
    // --long-names.
    bool long_names = false;
    // --all, --tree and --first-char (0: not given).
    bool all_files = false;
    bool whole_tree = false;
    char first_char = 0;
    // --list-format and --recursive: the listing as records for scripts.
    HostOptions::ListFormat list_format = HostOptions::ListFormat::Lines;
    bool recursive_records = false;
    // A file brought back gets its long name back too (off: --no-long-names).
    bool keep_long_names = true;
    // Deleted entries of the listing with a long name that was not shown.
    unsigned long_names_not_shown = 0;
    // --to DIR as typed: the host directory files are copied out into, empty
    // when the run writes in place.
    std::string copy_out_dir;
    // --smart: the collection leaves other deleted files their claims.
    bool smart = false;
    // --grade: the listing grades each deleted file.
    bool grade = false;
    // The line saying that no drive is mounted has been shown.
    bool no_drive_hinted = false;

    // The console.
    ConsoleMode console_mode = ConsoleMode::Cp932;
    // The languages of the program's texts and of the host's lines.
    Languages languages;
    // The console shows code page 932 where the terminal may expect another
    // character set: the first non-ASCII byte written is preceded by a line
    // saying how to show it; a target typed in UTF-8 gets the line with its
    // refusal.
    bool cp932_hint_armed = false;
    bool utf8_target_typed = false;
    // Standard output waiting to be written, already in the console's encoding.
    std::string out_buffer;
    // One converter per stream (standard output, standard error): a
    // double-byte character split over two writes to standard output must
    // not be torn apart by a message on standard error.
    std::array<Cp932ToUtf8, 2> converters;
    // Where the console's bytes go instead of the file descriptors, if set.
    OutputHook* output_hook = nullptr;

    // Where keys come from: a source set by set_key_source, else standard
    // input, read through stdin_keys once the first key is asked for.
    KeySource* key_source = nullptr;
    std::unique_ptr<FdKeys> stdin_keys;

    // The program's own arguments and the argv that points into them.
    std::vector<std::string> program_args;
    std::vector<char*> program_argv;
};

// Inline because the output path asks for it on every write. The state is
// made on first use and never destroyed: handlers that run at exit (the
// console's last flush, the terminal's restore) may still reach it.
extern HostState* host_state_instance;
HostState* make_host_state();
inline HostState& host_state() {
    HostState* state = host_state_instance;
    if (state == nullptr) [[unlikely]]
        state = make_host_state();
    return *state;
}

// Back to the host's state before the run: no open files, the console in
// code page 932 and writing to its file descriptors, keys from standard
// input, no arguments. The whole reset
// (reset_host_state) flushes standard output, restores the terminal and
// releases the signals before it.
void reset_os_state();

}  // namespace tarvix::host
