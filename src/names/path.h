// The target argument turned into a drive, a directory and a file name.
#pragma once

namespace tarvix {

// Fills output (128 bytes) with the directory of target (drive letter, colon,
// normalised absolute path; the drive root in manual mode) and returns the
// file-name part, a position inside target. Refusals end the run.
const char* resolve_target(const char* target, char* output);

// Writes the directory part of path into directory (128 bytes) and returns
// the position after its last separator. Refusals end the run.
const char* split_last_component(char* directory, const char* path);

// Normalises an absolute path without drive ("\A\.\B\..") into destination.
void normalize_path(const char* source, char* destination);

// Copies the backslash at source and the component after it into destination.
void take_component(const char* source, char* destination);

}  // namespace tarvix
