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

}  // namespace tarvix::host
