// The target argument turned into a drive, a directory and a file name.
#pragma once

namespace tarvix {

// Fills output (128 bytes) with the directory of target (drive letter, colon,
// normalised absolute path; the drive root in manual mode) and returns the
// file-name part, a position inside target. manual and bare_path_arg are the
// run's: manual mode takes a name only, and a single non-option argument may
// end in a separator. Refusals end the run.
const char* resolve_target(const char* target, char* output, bool manual, bool bare_path_arg);

// Writes the directory part of path into directory (128 bytes) and returns
// the position after its last separator. Refusals end the run.
// A path that ends in its separator is refused unless bare_path_arg.
const char* split_last_component(char* directory, const char* path, bool bare_path_arg);

// Normalises an absolute path without drive ("\A\.\B\..") into destination.
void normalize_path(const char* source, char* destination);

// Copies the backslash at source and the component after it into destination.
void take_component(const char* source, char* destination);

}  // namespace tarvix
