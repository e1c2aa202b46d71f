// The search of one directory sector for deleted entries: it lists them (list
// mode), offers those whose name matches and whose first cluster is free
// (recovery mode), or takes the first free slot of the root directory for a
// new file (manual mode). It keeps its place in the sector between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/run_options.h"
#include "recover/dir_reader.h"
#include "recover/grade.h"
#include "recover/run_words.h"

namespace tarvix {

class RecordListing;

// The marks of an entry the search has looked at.
// A deleted entry of the wanted name (in a listing, any deleted entry) was
// looked at; its first cluster is free, until its line is printed.
inline constexpr int16_t kEntryExamined = 1;
inline constexpr int16_t kEntryFirstFree = 2;

// The name column of a deleted entry's listing line: '?' for the lost first
// byte, the name and extension fields, twelve characters.
void listed_name_field(const uint8_t* entry, char name[12]);

class DeletedSearch {
  public:
    // A search that counts into words and walks the sectors cursor reads, for
    // what options ask (it moves the list mode on once the heading is out).
    // Its last entry carries entry_mark (0, kEntryExamined or
    // kEntryFirstFree), its line not printed yet.
    // The drive is the one whose parameters and FAT the search reads.
    DeletedSearch(const ScanDrive& drive, RunWords& words, DirCursor& cursor, RunOptions& options,
                  int16_t entry_mark = 0)
        : drive_(drive), words_(words), cursor_(cursor), options_(options), entry_mark_(entry_mark) {}

    // The chosen entry inside sector, the directory sector numbered
    // sector_number (its size set, and with a 16-bit FAT the FAT window
    // positioned at its first cluster), or nullptr when this sector holds
    // nothing more to offer; the cursor's more() then says whether another
    // sector follows.
    uint8_t* find(uint8_t* sector, uint32_t sector_number, const char* wanted_name);

    // One listing line on standard output, with "!" for a first cluster
    // found free; clears the entry's mark.
    void print_entry_line(const uint8_t* entry);

    // The mark of the entry last looked at; 0 once its line is printed.
    int16_t entry_mark() const { return entry_mark_; }

    // A listing whose entries go out as records (--list-format) instead of
    // lines, with no heading.
    void write_records_to(RecordListing* records) { records_ = records; }

    // Of the entry find returned last: the clusters it is to get (0 for a
    // directory, whose chain is found from what it holds), and its size
    // field as it was on the disk.
    int32_t cluster_count() const { return cluster_count_; }
    uint32_t entry_old_size() const { return entry_old_size_; }

  private:
    const ScanDrive& drive_;
    RunWords& words_;
    DirCursor& cursor_;
    RunOptions& options_;
    // --grade: the grades of the directory's deleted files, made with the
    // listing's heading.
    std::unique_ptr<ListingGrades> grades_;
    std::string graded_line_;    // the line with its grade, put together here
    uint16_t resume_index_ = 0;  // the next entry of the sector to look at
    int16_t entry_mark_ = 0;
    int32_t cluster_count_ = 0;
    uint32_t entry_old_size_ = 0;
    RecordListing* records_ = nullptr;
};

// Fills a free slot as the new file of manual mode.
void fill_manual_entry(uint8_t* entry, const char* wanted_name);

}  // namespace tarvix
