// Placeholder until the namespace lands.
#include "host/drives.h"

namespace tarvix::host {

// Refuses every path alike and changes no state; error is written unconditionally, so it must
// point to a string.
bool set_current_dir_option(const std::string& dos_path, std::string* error) {
    *error = dos_path + ": no such directory";
    return false;
}
bool add_subst_option(char, const std::string& target, std::string* error) {
    *error = target + ": no such directory";
    return false;
}
// Neither function keeps or changes anything.
void reset_drive_table() {}
void clear_substs() {}

}  // namespace tarvix::host
