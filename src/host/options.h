// The host command line: long options that say what DOS would have known
// (drives, current directory, SUBST, the console), then the program's own
// arguments.
#pragma once

#include <string>
#include <vector>

#include "host/console.h"

namespace tarvix::host {

struct DriveOption {
    char letter;
    std::string location;  // PATH or PATH@N
};

struct SubstOption {
    char letter;
    std::string target;  // M:\DIR, as typed
};

struct HostOptions {
    std::vector<DriveOption> drives;
    std::string cd;  // L:\DIR, empty when not given
    std::vector<SubstOption> substs;
    enum class Console { Auto, Cp932, Utf8 } console = Console::Auto;
    bool dry_run = false;
    bool long_names = false;
    bool all = false;     // --all: every deleted entry of the directory
    bool tree = false;    // --tree: a deleted directory and everything below it
    char first_char = 0;  // --first-char=C, 0 when not given
    // --list-format: the listing as records for scripts instead of lines.
    enum class ListFormat { Lines, Tsv, Json } list_format = ListFormat::Lines;
    // --recursive: the records of every directory below too.
    bool recursive = false;
    bool no_long_names = false;  // --no-long-names: a file brought back leaves its long name deleted
    enum class Messages { Auto, Japanese, English } messages = Messages::Auto;  // --messages
    bool smart = false;
    bool grade = false;
    std::string undo_dir;  // --undo-dir, empty when not given
    bool no_undo = false;
    int undo_keep = -1;  // --undo-keep DAYS, -1 when not given
    bool undo_list = false;
    std::string undo;  // --undo JOURNAL, empty when not given
    bool force = false;
    std::string to;  // --to DIR: files are copied out into DIR, the volume only read; empty when not given
    // --scheme: which partition table a disk that has both is read by.
    enum class Scheme { Auto, Pc98, Mbr } scheme = Scheme::Auto;
    bool help = false;
    bool version = false;
    // The program's own arguments, starting with the program name.
    std::vector<std::string> program_args;
};

// Parses argv. False with *error set ("OPTION: reason") for a bad host option.
bool parse_host_options(int argc, char** argv, HostOptions* options, std::string* error);

// A number of days for --undo-keep or $TARVIX_UNDO_KEEP: decimal digits only.
bool parse_keep_days(const std::string& text, int* days);

// The --help text, in English and in Japanese (UTF-8).
std::string host_usage();
std::string host_usage_japanese();

}  // namespace tarvix::host
