// Volumes: FAT12/FAT16 file systems in image files, block devices or (for
// tests) memory, mounted as drive letters, and the one sector layer through
// which the program and the host namespace read and write them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/drive_params.h"

namespace tarvix::host {

// Byte-addressed backing store of a drive: an image file, a block device or a
// buffer in memory.
class BlockStore {
  public:
    virtual ~BlockStore() = default;
    // Both fail on any error or a short transfer.
    virtual bool read_at(uint64_t offset, size_t n, uint8_t* buf) = 0;
    // Returns only when the bytes are on stable storage.
    virtual bool write_at(uint64_t offset, size_t n, const uint8_t* buf) = 0;
    virtual bool sync() = 0;
    virtual uint64_t size() = 0;
};

// A store in memory for tests, sharing the image bytes with the test. It can
// refuse writes (a read-only medium) or fail the k-th write or read.
class MemoryStore : public BlockStore {
  public:
    explicit MemoryStore(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    bool read_at(uint64_t offset, size_t n, uint8_t* buf) override;
    bool write_at(uint64_t offset, size_t n, const uint8_t* buf) override;
    bool sync() override { return true; }
    uint64_t size() override { return bytes_->size(); }

    // Counters start at 0 when mounting has finished, so that the k-th read
    // or write is counted from the program's first transfer.
    bool read_only = false;
    int fail_write_number = 0;  // 1 = the first write fails; 0 = never
    int fail_read_number = 0;
    int writes = 0;
    int reads = 0;

  private:
    std::shared_ptr<std::vector<uint8_t>> bytes_;
};

struct Volume {
    char letter = 0;
    std::string name;              // the host path, for messages
    DriveParams params;            // from the boot sector
    uint64_t offset = 0;           // byte offset of the volume in its store
    uint32_t total_sectors = 0;    // of the volume, from the boot sector
    uint32_t present_sectors = 0;  // of those, how many the store holds
    uint16_t sectors_per_cluster = 0;
    std::unique_ptr<BlockStore> store;
    // --dry-run: the sectors written, by volume sector number.
    std::map<uint32_t, std::vector<uint8_t>> overlay;
};

// Opens PATH (an image file or a block device), or PATH@N for partition N, and
// mounts the FAT12/FAT16 volume found there as drive letter (A-Z). On failure
// returns false with *error set to "PATH: reason"; a short image mounts with
// *warning set.
bool mount_path(char letter, const std::string& location, std::string* error, std::string* warning);

// Mounts a volume found in store; partition 0 = the start of the store, or the
// first FAT12/FAT16 partition of an MBR; 1-4 primary, 5 and up logical.
bool mount_store(char letter, std::unique_ptr<BlockStore> store, int partition, const std::string& name,
                 std::string* error, std::string* warning);

void unmount_all();

// The volume mounted as drive index (0 = A:) or letter, or nullptr.
Volume* volume_at(int drive_index);
Volume* volume_letter(char letter);

// Sector transfers on drive index (0 = A:), sectors relative to the volume.
// False is a failed transfer: an I/O error, a short transfer, a sector past
// the end of the image, a medium that cannot be written.
bool sector_read(int drive_index, uint32_t first, uint32_t count, uint8_t* buf);
bool sector_write(int drive_index, uint32_t first, uint32_t count, const uint8_t* buf);

// Flushes every written store to stable storage.
void sync_all();

// --dry-run: writes go to an in-memory overlay that later reads see.
void set_dry_run(bool on);
bool dry_run();

// End of the run: with --dry-run, one line on standard error says how many
// sectors were not written.
void volumes_finish();

}  // namespace tarvix::host
