// The listing for scripts (--list-format): one record per deleted entry on
// standard output, tab-separated or as one JSON object a line, in the order
// of the listing, and with --recursive the deleted entries of every directory
// below, live directories and deleted ones alike. Standard output then holds
// the records alone: no heading, no closing count, no carriage return.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/cluster.h"
#include "fat/scan_drive.h"

namespace tarvix {

enum class RecordFormat : uint8_t { none, tsv, json };

struct RecordOptions {
    RecordFormat format = RecordFormat::none;
    bool recursive = false;
    bool grade = false;  // --grade: each record carries its grade and reasons
};

class DeletedDirectoryChains;
struct FileGrade;
struct RunWords;

class RecordListing {
  public:
    RecordListing();
    ~RecordListing();
    RecordListing(const RecordListing&) = delete;
    RecordListing& operator=(const RecordListing&) = delete;

    void set_options(const RecordOptions& options) { options_ = options; }
    const RecordOptions& options() const { return options_; }
    // Whether the listing is written as records.
    bool on() const { return options_.format != RecordFormat::none; }

    // The directory listed: the drive it lies on, its path as the drive
    // resolves it (code page 932) and the scan's words, which hold its start
    // cluster (0 for the root) and the clusters a chain in use runs into;
    // they outlive the listing.
    void begin(const ScanDrive& drive, const char* canonical_path, const RunWords& words);

    // The record of the deleted entry at index of the directory sector
    // numbered sector_number, as the listing meets it; first_free as its
    // line's "!"; grade, with --grade, as its line's letter (nullptr: none).
    void write_listed(const uint8_t* sector, uint32_t sector_number, uint16_t index, bool first_free,
                      const FileGrade* grade = nullptr);

    // Hands the records put together so far to the console.
    void flush();

    // The search leaves the directory sector it walked (bytes_per_sector
    // bytes), however it leaves it: the records so far go out, and whether
    // its last entry may end a long name is kept for the next sector's
    // first entry.
    void leave_sector(const uint8_t* sector, uint32_t bytes_per_sector);

    // The end of the directory listed: with --recursive the records of every
    // directory below it, each directory's records together, then the
    // directories below it in the order of their entries. False when a
    // directory below could not be read whole (each such one is named).
    bool finish();

  private:
    struct Parts;
    RecordOptions options_;
    std::unique_ptr<Parts> parts_;
};

// Flushes a listing's records when it goes out of scope, by a return or by
// the end of the run (nothing without a listing).
class RecordFlush {
  public:
    explicit RecordFlush(RecordListing* records) : records_(records) {}
    // Leaving the sector as well, when the search walks one.
    RecordFlush(RecordListing* records, const uint8_t* sector, uint32_t bytes_per_sector)
        : records_(records), sector_(sector), bytes_per_sector_(bytes_per_sector) {}
    ~RecordFlush() {
        if (records_ != nullptr && sector_ != nullptr)
            records_->leave_sector(sector_, bytes_per_sector_);
        else if (records_ != nullptr)
            records_->flush();
    }
    RecordFlush(const RecordFlush&) = delete;
    RecordFlush& operator=(const RecordFlush&) = delete;

  private:
    RecordListing* records_;
    const uint8_t* sector_ = nullptr;
    uint32_t bytes_per_sector_ = 0;
};

}  // namespace tarvix
