// The program's own command line: Tarvix [-v[p]|s[p]|m[/n1[/n2]]] <file>.
#pragma once

#include <cstdint>

#include "base/run_options.h"

namespace tarvix {

// Runs the program on its own arguments (argv[0] is the program name, the
// host options are already gone). Never returns.
[[noreturn]] void program_main(int argc, char** argv);

// Prints the usage screen and waits for one key; the run then lists.
void show_usage(RunOptions& options);

// Walks one argument that begins with '-' into the options.
void parse_option_group(const char* text, RunOptions& options);

// Reads n1 (hexadecimal) and n2 (decimal) after the '/' at slash into the
// options; returns the last character consumed.
const char* parse_manual_numbers(const char* slash, RunOptions& options);

}  // namespace tarvix
