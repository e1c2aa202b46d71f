// The host's drive table as DOS kept it: a current drive, one current
// directory per drive, and substitute drives (SUBST).
#pragma once

#include <string>

namespace tarvix::host {

// --cd L:\DIR (code page 932): the current drive becomes L, its current
// directory DIR, which must exist. False with *error set otherwise.
bool set_current_dir_option(const std::string& dos_path, std::string* error);

// --subst L=M:\DIR (code page 932). False with *error set when M is not
// mounted or DIR does not exist.
bool add_subst_option(char letter, const std::string& target, std::string* error);

// The lowest mounted letter becomes the current drive, every drive at its root
// (called after mounting, before --cd is applied).
void reset_drive_table();

void clear_substs();

// Back to the state before the run, for the whole host: standard output
// flushed and the terminal restored, no signals held, every drive unmounted
// and its files closed, the drive table empty, no dry run, no log, the
// console in code page 932 and writing to its file descriptors, keys from
// standard input.
void reset_host_state();

// The program has asked about a drive that DOS does not know. When no drive
// is mounted at all, a newcomer has most likely left out --drive: one line
// on standard error (once in a run) says how to mount one, before the
// program's own message.
void hint_no_drive_mounted();

// After the usage screen of a usage error, which knows only the program's own
// options: one line on standard error pointing to the host's --help.
void hint_usage_error();

}  // namespace tarvix::host
