// Placeholder: the DOS look-ups answered by the host namespace.
#include <cstring>

#include "dos/dos_services.h"
#include "frame/run_state.h"

namespace tarvix {

void dos_set_dta(uint8_t*) {}
int dos_fcb_find_first(uint8_t*, uint8_t*) { return -1; }
unsigned dos_parse_fcb_name(uint8_t*, const char*) { return 0xFF; }
void dos_canonical_path(const char*, char*) {}
void dos_free_space(uint8_t) { rs.disk_free_bytes = 0; }
char dos_current_drive() { return 'A'; }
int dos_current_dir(char, char* buffer) {
    std::strcpy(buffer, "\\");
    return 0;
}
const char* dos_drive_cwd(uint8_t) { return nullptr; }
int dos_change_dir(const char*) { return -1; }
int dos_find_first(const char*, uint16_t) { return -1; }

}  // namespace tarvix
