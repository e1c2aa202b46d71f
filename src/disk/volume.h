// Volumes: FAT12, FAT16 and FAT32 file systems in image files, block devices or (for
// tests) memory, mounted as drive letters, and the one sector layer through
// which the program and the host namespace read and write them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/drive_params.h"
#include "disk/fat32_pass.h"
#include "disk/sinks.h"
#include "host/storage.h"

namespace tarvix::host {

struct Volume {
    char letter = 0;
    std::string name;              // the host path, for messages
    DriveParams params;            // from the boot sector
    uint64_t offset = 0;           // byte offset of the volume in its medium
    uint64_t medium_size = 0;      // bytes in the medium when it was mounted
    uint32_t total_sectors = 0;    // of the volume, from the boot sector
    uint32_t present_sectors = 0;  // of those, how many the medium holds
    // The volume is larger than its partition, whose end is its medium's end:
    // past it lies the next partition.
    bool ends_at_partition = false;
    uint16_t sectors_per_cluster = 0;
    // The medium the volume lies in, owned by the sink at the bottom.
    BlockStore* medium = nullptr;
    bool boot_marked_dirty = false;  // the boot sector's state byte says not cleanly unmounted
    uint32_t fsinfo_sector = 0;      // FAT32: the FSInfo sector, 0 for none
    // FAT32 with fewer than 65525 clusters: listed and copied out, never
    // written in place, since other systems take it for FAT16.
    bool below_fat32_minimum = false;
    // FAT32: the free clusters the FAT held when the run first counted them,
    // and the clusters the run's files have taken since (for the FSInfo
    // sector's count).
    std::optional<uint32_t> counted_free;
    uint64_t clusters_taken = 0;
    // FAT32: the free count the mount made from the first FAT copy as it
    // compared the copies, for the run's first count; dropped at the first
    // write, after which the count reads the FAT again.
    std::optional<Fat32Count> mount_count;
    // Why the volume itself may not be written (empty: it may), said when a
    // run that may write claims it.
    std::string write_refusal;
    // Where its transfers go: the medium, or a dry run's overlay before it,
    // or the undo journal before it.
    std::unique_ptr<SectorSink> sink;
    // Sectors whose bytes, as the run read them, a later write is checked
    // against (see keep_read_bytes); every write of the run replaces them.
    std::map<uint32_t, std::vector<uint8_t>> read_bytes;
    // For each FAT copy, how many of its first sectors the mount compared
    // with the first copy; the sectors of copy 2 on that differed are kept
    // in read_bytes.
    std::vector<uint32_t> fat_compared;
    // A write sequence under way (see WriteSequence): its writes, in order.
    struct HeldWrite {
        uint32_t first = 0;
        uint32_t count = 0;
        std::vector<uint8_t> bytes;
    };
    bool holding = false;
    std::vector<HeldWrite> held;
};

// ---------------------------------------------------------------------------
// The mount table

// Opens PATH (an image file or a block device), or PATH@N for partition N, and
// mounts the FAT volume found there as drive letter (A-Z). On failure
// returns false with *error set to "PATH: reason"; a short image mounts with
// *warning set.
bool mount_path(char letter, const std::string& location, std::string* error, std::string* warning);

// Mounts a volume found in a medium; partition 0 = the start of the medium,
// or the first FAT partition of an MBR; 1-4 primary, 5 and up
// logical. The medium's mounted() is called once the volume is mounted.
bool mount_store(char letter, std::unique_ptr<BlockStore> medium, int partition, const std::string& name,
                 std::string* error, std::string* warning);

void unmount_all();

// The volume mounted as drive index (0 = A:) or letter, or nullptr.
Volume* volume_at(int drive_index);
Volume* volume_letter(char letter);

// --dry-run: the volumes mounted from now on write to an in-memory overlay
// that later reads see.
void set_dry_run(bool on);
bool dry_run();

// Opens the medium of drive index (0 = A:) for writing, as a run that may
// write does before its first question (a dry run writes nothing and opens
// nothing). False after one line on standard error: the path, the reason,
// and that --dry-run shows what the run would do.
bool claim_for_writing(int drive_index);

// ---------------------------------------------------------------------------
// The sector layer

// Sector transfers on drive index (0 = A:), sectors relative to the volume.
// A failure keeps the sector and the reason: an I/O error or a short
// transfer, a sector past the end of the image or outside the volume, a
// medium that cannot be written.
SectorResult read_sectors(int drive_index, uint32_t first, uint32_t count, uint8_t* buf);
SectorResult write_sectors(int drive_index, uint32_t first, uint32_t count, const uint8_t* buf);

// The same read from the medium itself, past the read-ahead of an image file
// (a dry run's overlay still lies over it): what the disk holds now, for the
// check before a write and for the old bytes of the undo journal.
SectorResult read_sectors_fresh(int drive_index, uint32_t first, uint32_t count, uint8_t* buf);

// Whether the sectors are known to hold only zeros without reading them (a
// hole of a sparse image file); false when that cannot be told.
bool sectors_known_zero(int drive_index, uint32_t first, uint32_t count);

// The bytes a sector held when the run read it, for a sector the run may
// write later: before it writes, it reads the sector again and compares, so
// that nothing another program wrote meanwhile is overwritten. Every write of
// the sector by the run replaces the kept bytes with the ones written.
void keep_read_bytes(int drive_index, uint32_t sector, const uint8_t* bytes);
void drop_read_bytes(int drive_index, uint32_t sector);
// nullptr when none are kept.
const uint8_t* kept_read_bytes(int drive_index, uint32_t sector);

// What the run read of FAT copy `copy` (0 = the first) in the sector
// sector_in_copy of it, other than the first copy's own window: the mount
// reads every copy to compare them.
enum class CopyRead {
    same_as_first,  // it held what the first copy held
    own,            // it differed: *bytes are what it held
    not_read,       // the mount did not compare it
};
CopyRead fat_copy_read(int drive_index, uint16_t copy, uint32_t sector_in_copy, const uint8_t** bytes);

// What a sector of the volume holds, by its place: "boot sector", "reserved
// sector", "FAT copy N", "root directory" or "cluster N".
std::string sector_region(const DriveParams& p, uint32_t sector);

// The same transfers as DOS reports them: success, or a failed transfer.
inline bool sector_read(int drive_index, uint32_t first, uint32_t count, uint8_t* buf) {
    return read_sectors(drive_index, first, count, buf).ok();
}
inline bool sector_write(int drive_index, uint32_t first, uint32_t count, const uint8_t* buf) {
    return write_sectors(drive_index, first, count, buf).ok();
}

// The last transfer of the run that failed (ok() when none has), and how
// many have failed. A failure the caller did not see (a DOS look-up that
// takes an unreadable directory sector for the end of the directory) shows
// in the count.
SectorResult last_transfer_failure();
uint32_t failed_transfer_count();

// One line on standard error for a failed transfer, before the program's own
// message: "tarvix: A: sector 19 (root directory): Input/output error". A
// write the undo journal refused has its line from the journal already.
void report_transfer_failure(const SectorResult& r);
// The line of the run's last failed transfer, unless it has been printed.
void report_last_failure();

// The writes of one file as one sequence: from the object's making until
// release, the writes of the drive are held in memory, in order, and every
// later read of the run sees them laid over the disk; release hands them all
// to the volume's sink at once (so that the undo journal keeps every old
// sector, flushed once, before the first reaches the medium), and each is then
// written and flushed in the order the program made them. Held writes that
// were not released (the run ended first) are dropped unwritten.
class WriteSequence {
  public:
    explicit WriteSequence(int drive_index);
    ~WriteSequence();
    WriteSequence(const WriteSequence&) = delete;
    WriteSequence& operator=(const WriteSequence&) = delete;

    // What release made of the writes: ok, or the failure of the first that
    // failed (reported by nobody yet) and that write's first sector; the
    // writes after it were not made.
    struct Outcome {
        SectorResult result;
        uint32_t failed_first = 0;
    };
    Outcome release();

  private:
    int drive_index_;
};

// Flushes every written medium to stable storage. Every medium is flushed;
// the first failure is returned.
SectorResult sync_all();

// End of the run: every sink finishes (an undo journal gets its end record
// and names the command that undoes the run); with --dry-run, one line on
// standard error says how many sectors were not written.
void volumes_finish();

// The write log: every write the sector layer hands to a sink, in order, so
// that tests can check what reached which drive and when.
struct WriteRecord {
    char drive = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    int error = 0;  // the outcome, 0 when written
    friend bool operator==(const WriteRecord&, const WriteRecord&) = default;
};

// Starts an empty log; until then, and after write_log_take, nothing is kept.
void write_log_start();
std::vector<WriteRecord> write_log_take();

}  // namespace tarvix::host
