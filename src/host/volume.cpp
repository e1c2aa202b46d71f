// Placeholder until mounting lands.
#include "host/volume.h"

namespace tarvix::host {

bool MemoryStore::read_at(uint64_t, size_t, uint8_t*) { return false; }
bool MemoryStore::write_at(uint64_t, size_t, const uint8_t*) { return false; }
bool mount_path(char, const std::string& spec, std::string* error, std::string*) {
    *error = spec + ": mounting is not available yet";
    return false;
}
bool mount_store(char, std::unique_ptr<BlockStore>, int, const std::string&, std::string*, std::string*) {
    return false;
}
void unmount_all() {}
Volume* volume_at(int) { return nullptr; }
Volume* volume_letter(char) { return nullptr; }
bool sector_read(int, uint32_t, uint32_t, uint8_t*) { return false; }
bool sector_write(int, uint32_t, uint32_t, const uint8_t*) { return false; }
void sync_all() {}
void set_dry_run(bool) {}
bool dry_run() { return false; }
void volumes_finish() {}

}  // namespace tarvix::host
