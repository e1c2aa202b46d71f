#include "recover/deleted_search.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "console/line_buffer.h"
#include "console/messages.h"
#include "console/print.h"
#include "console/prompts.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "host/host_state.h"
#include "host/host_texts.h"
#include "host/locale.h"
#include "recover/collect.h"
#include "recover/dir_chain.h"
#include "recover/high_word.h"
#include "recover/list_records.h"

namespace tarvix {

namespace {

enum class Step { Return, WalkOn };

bool is_directory(const uint8_t* entry) {
    return (entry[kDirAttr] & kAttrDirectory) != 0;
}

// Bytes 2 to 11 of the entry's name against the wanted name, ASCII letters
// compared without case and the comparison ending at a zero byte, as a C
// string compare would. The lost first character is not compared.
bool name_matches_after_first(const uint8_t* entry, const char* wanted_name) {
    for (int i = 1; i < 11; ++i) {
        const uint8_t a = cp932::upcase_ascii(entry[i]);
        const uint8_t b = cp932::upcase_ascii(static_cast<uint8_t>(wanted_name[i]));
        if (a != b)
            return false;
        if (a == 0)
            return true;
    }
    return true;
}

// No byte left for another file: the free space found at the start of the run
// is all assigned to the files made since.
bool disk_full(const RunWords& words) {
    return words.disk_free_bytes <= words.bytes_assigned;
}

// Settles how many bytes the entry gets (count clusters), asks for the count
// when needed and makes the space test; the size is a whole number of
// clusters. The entry's size as it was on the disk goes to old_size.
Step count_and_size(const ScanDrive& drive, uint8_t* entry, const RunOptions& options, const RunWords& words,
                    int32_t& count, uint32_t& old_size) {
    DirEntry e{entry};
    const uint16_t cluster_bytes = drive.params().cluster_bytes();
    // Every entry offered in recovery mode is asked its own count: the count
    // of an entry declined at the shrink question says nothing about the next.
    // Manual mode starts from the count of the command line (n2).
    if (options.manual_mode == ManualMode::off)
        count = 0;
    else if (count == 0)
        count = options.cluster_count;
    if (options.manual_mode != ManualMode::off && count == 0) {
        count = static_cast<int32_t>(words.disk_free_bytes / cluster_bytes);
    }
    if (count == 0 && !is_directory(entry))
        count = ask_cluster_count(drive.fat().kind() == FatKind::fat32 ? 9 : 5);
    if (count == 0 && !is_directory(entry))
        fail(Msg::zero_cluster_count, Exit::unreadable);

    // The size on the disk is kept for the driver: a file given back exactly
    // the clusters it had keeps its true length.
    old_size = e.size();
    // In 64 bits: on FAT32 the count may have nine digits, and a size past
    // 32 bits is more than any free space (which the shrink question offers).
    const uint64_t wanted = static_cast<uint64_t>(count) * cluster_bytes;
    e.set_size(static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX)));
    const uint32_t space_left = words.disk_free_bytes - words.bytes_assigned;
    if (wanted <= space_left)
        return Step::Return;

    print_message(Msg::not_enough_space);
    const Answer answer = ask_yes_no_esc(Question::shrink);
    if (answer == Answer::esc)
        end_run(Exit::ok);
    if (answer == Answer::no) {
        // Declined: the entry keeps the size it has on the disk, for the
        // sector may yet be written back for another entry of it.
        e.set_size(old_size);
        return Step::WalkOn;
    }
    e.set_size(space_left);
    return Step::Return;
}

}  // namespace

uint8_t* DeletedSearch::find(uint8_t* sector, uint32_t sector_number, const char* wanted_name) {
    // The records of this sector go out as the search leaves it, however
    // it leaves it.
    const RecordFlush flush_records(records_, sector, drive_.params().bytes_per_sector);
    if (options_.manual_mode == ManualMode::off)
        cluster_count_ = 0;
    if (words_.entry_pending != 2) {
        resume_index_ = 0;
        if (options_.list_mode == ListMode::requested) {
            words_.listed_count = 0;
            if (records_ == nullptr) {
                print_message(Msg::directory_is);
                err_printf("  %s    \n\n", words_.dir_path);
            }
            options_.list_mode = ListMode::heading_printed;
            if (host::host_state().grade)
                grades_ = std::make_unique<ListingGrades>(
                    ListingGrades::build(drive_, words_, words_.dir_start_cluster));
        }
    }
    // The disk is full only for a file still to come: before the run's first
    // file here, later just before an entry is offered, so that a file that
    // took the last free cluster ends the run as any other would.
    if (options_.list_mode == ListMode::recovery && words_.files_made == 0 && disk_full(words_))
        fail(Msg::disk_full, Exit::failed);

    const DriveParams& dp = drive_.params();
    // Free clusters that a chain runs into are in use; most volumes have none.
    const bool any_linked_free = !words_.linked_free_clusters.empty();
    bool hit_end_mark = false;
    while (resume_index_ < cursor_.entries_per_sector()) {
        uint8_t* entry = sector + static_cast<size_t>(resume_index_) * kDirEntrySize;
        if (options_.manual_mode != ManualMode::off) {
            if (words_.free_entries_seen != 0)
                break;  // one slot per run
        } else if (entry[0] == kEndMark) {
            hit_end_mark = true;
            break;
        }
        ++resume_index_;

        if (entry[0] != kDeletedMark && entry[0] != kEndMark)
            continue;
        // A deleted long-name fragment is not a file: every file deleted on a
        // disk written by Windows, Linux or mtools leaves one or more of them
        // in front of its short entry. In manual mode it is a free slot like
        // any other.
        if (options_.manual_mode == ManualMode::off && entry[kDirAttr] == kAttrLongName)
            continue;
        ++words_.free_entries_seen;

        if (options_.manual_mode != ManualMode::off) {
            words_.entry_pending = 2;
            drive_.fat().start_at(options_.start_cluster);
            fill_manual_entry(entry, wanted_name);
            if (count_and_size(drive_, entry, options_, words_, cluster_count_, entry_old_size_) ==
                Step::Return)
                return entry;
            continue;
        }

        const bool recovery = options_.list_mode == ListMode::recovery;
        if (recovery && !name_matches_after_first(entry, wanted_name))
            continue;

        entry_mark_ = kEntryExamined;
        const Cluster first = DirEntry{entry}.first_cluster(dp.fat32);
        // A cleared high word: the file may have begun at any of the free
        // clusters the low word names.
        std::vector<Cluster> candidates;
        const bool cleared = high_word_cleared(drive_.params(), entry);
        if (cleared) {
            candidates = high_word_candidates(drive_, entry, words_);
            if (!candidates.empty()) {
                entry_mark_ = kEntryFirstFree;
                ++words_.recoverable_count;
            }
        } else if (first != 0 && first <= dp.max_cluster) {
            // A file about to be offered gets the window that begins at its
            // first cluster's entry; a listing walks the directory's entries
            // and keeps the window while it holds them.
            const FatValue value = recovery ? drive_.fat().entry_at(first) : drive_.fat().walk_entry(first);
            if (value == 0 && !(any_linked_free && words_.linked_free_cluster(first))) {
                entry_mark_ = kEntryFirstFree;
                ++words_.recoverable_count;
            }
        }
        if (recovery && entry_mark_ != kEntryFirstFree)
            continue;
        if (recovery && disk_full(words_))
            fail(Msg::disk_full, Exit::failed);
        // A deleted directory whose first cluster another file has taken
        // since would come back holding that file's bytes as its entries.
        if (recovery && is_directory(entry) && !deleted_directory_intact(drive_.params(), entry)) {
            entry_mark_ = kEntryExamined;
            --words_.recoverable_count;
            continue;
        }

        words_.entry_pending = 2;
        if (records_ != nullptr) {
            records_->write_listed(sector, sector_number, static_cast<uint16_t>(resume_index_ - 1),
                                   entry_mark_ == kEntryFirstFree, grades_ ? grades_->find(entry) : nullptr);
            entry_mark_ = 0;
        } else {
            print_entry_line(entry);
            if (!recovery)
                print_candidates_line(candidates, drive_.fat().kind());
            dos_long_name_listed(drive_.params().drive_index, words_.dir_start_cluster, sector_number, sector,
                                 static_cast<uint16_t>(resume_index_ - 1), !recovery);
        }
        if (!recovery) {
            ++words_.listed_count;
            continue;
        }

        const Answer answer = ask_yes_no_esc();
        if (answer == Answer::no)
            continue;
        if (answer == Answer::esc)
            end_run(Exit::ok);
        Cluster start = first;
        if (cleared) {
            // One free candidate is the first cluster; of several, the user
            // names one. The entry gets both words of it.
            const std::optional<Cluster> chosen =
                candidates.size() == 1 ? std::optional<Cluster>(candidates[0])
                                       : choose_candidate(drive_.fat(), candidates, view_modes(options_));
            if (!chosen)
                continue;
            start = *chosen;
            DirEntry{entry}.set_first_cluster(start, true);
        }
        drive_.fat().start_at(start);
        if (count_and_size(drive_, entry, options_, words_, cluster_count_, entry_old_size_) == Step::Return)
            return entry;
    }

    if (options_.manual_mode != ManualMode::off ? words_.free_entries_seen != 0 : hit_end_mark)
        cursor_.end();
    return nullptr;
}

namespace {

// Whether any of the eight bytes of word is 0, below 0x20 or 0x7F, all
// eight tested at once: a byte below 0x20 borrows in the subtraction while
// its top bit is clear, and 0x7F is the byte that becomes 0 in x ^ 0x7F...
bool has_zero_or_control(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t below_blank = (word - 0x20 * kOnes) & ~word & kHighs;
    const uint64_t del = word ^ (0x7F * kOnes);
    const uint64_t is_del = (del - kOnes) & ~del & kHighs;
    return (below_blank | is_del) != 0;
}

}  // namespace

namespace {

// Inline in the listing line, which is put together once per listed entry.
inline void fill_listed_name(const uint8_t* entry, char name[12]) {
    // The name and extension fields as text, a blank between them, blanks
    // after them up to twelve characters. A zero byte inside a damaged field
    // ends that field. The bytes come from the disk, so control bytes are
    // shown as '?' (as printable_name shows them) rather than reaching the
    // terminal.
    std::memset(name, ' ', 12);
    size_t length = 0;
    uint64_t name_bytes;
    std::memcpy(&name_bytes, entry + kDirName, 8);
    if (!has_zero_or_control(name_bytes)) {
        std::memcpy(name, entry + kDirName, 8);  // the usual name: eight bytes to show as they are
        length = 8;
    } else {
        for (int i = 0; i < 8 && entry[kDirName + i] != 0; ++i)
            name[length++] = printable_byte(static_cast<char>(entry[kDirName + i]));
    }
    name[length++] = ' ';
    for (int i = 0; i < 3 && entry[kDirExt + i] != 0; ++i)
        name[length++] = printable_byte(static_cast<char>(entry[kDirExt + i]));
    name[0] = '?';
}

}  // namespace

void listed_name_field(const uint8_t* entry, char name[12]) {
    fill_listed_name(entry, name);
}

void DeletedSearch::print_entry_line(const uint8_t* entry) {
    const DirEntry e{const_cast<uint8_t*>(entry)};
    // The date word counts years from 1980 up to 2107; the line shows the
    // year's last two digits, as DOS's own DIR does, so that 2000 and later
    // keep the column's width.
    const unsigned year = ((e.date() >> 9) + 80u) % 100u;
    const unsigned month = (e.date() >> 5) & 0x0Fu;
    const unsigned day = e.date() & 0x1Fu;
    const unsigned hour = e.time() >> 11;
    const unsigned minute = (e.time() >> 5) & 0x3Fu;
    const Cluster first = e.first_cluster(drive_.params().fat32);

    // The line is put together in place and written at once. Its columns are
    // those of "\r%-12s%9lu  %02u-%02u-%02u%5u:%02u   " followed by "%04x"
    // (16-bit FAT) or "%03x" (12-bit FAT) and "%6u cluster(s)" (on a 32-bit
    // FAT "%08lx" and "%8lu cluster(s)"), or for a
    // directory or a volume label "%9s" of " <DIR>   " or " <VOL>   " and
    // seventeen blanks after the cluster; then "  %c\n" with '!' for a free
    // first cluster. A width is a least width: a number wider than its
    // column pushes the rest of the line to the right, as printf would.
    const bool dir = (e.attr() & kAttrDirectory) != 0;
    const bool label = !dir && (e.attr() & kAttrVolume) != 0;
    // The longest line: a ten-digit size, an eight-digit cluster count (a
    // 32-bit size in 256-byte clusters), eight hex digits.
    char buffer[1 + 12 + 10 + 2 + 8 + 5 + 1 + 2 + 3 + 8 + 8 + 11 + 4 + LineWriter::kSlack];
    LineWriter line(buffer);
    line.text("\r");
    // The name straight into its column: copied there from a buffer of its
    // own, its bytes were read back before their small stores had landed.
    fill_listed_name(entry, line.place(12));
    if (dir || label) {
        line.text(dir ? " <DIR>   " : " <VOL>   ");
    } else {
        line.decimal(e.size(), 9);
    }
    line.text("  ");
    // Each field of the date and time is below 100 (year modulo 100, the
    // rest at most five or six bits wide), so it takes exactly two digits.
    line.two_digits(year);
    line.text("-");
    line.two_digits(month);
    line.text("-");
    line.two_digits(day);
    line.text("   ");
    line.two_columns(hour);
    line.text(":");
    line.two_digits(minute);
    line.text("   ");
    line.hex(first, cluster_digits(drive_.fat().kind()));
    if (dir || label) {
        line.blanks(17);
    } else {
        const uint16_t cluster_bytes = drive_.params().cluster_bytes();
        const unsigned clusters = e.size() / cluster_bytes + (e.size() % cluster_bytes != 0 ? 1u : 0u);
        line.decimal(clusters, count_digits(drive_.fat().kind()));
        line.text(" cluster(s)");
    }
    if (grades_ == nullptr) [[likely]] {
        line.text(entry_mark_ == kEntryFirstFree ? "  !\n" : "   \n");
        out_write(buffer, line.size());
    } else {
        // The grade after the mark, and what makes a grade below A.
        std::string& graded = graded_line_;
        graded.assign(buffer, line.size());
        graded += entry_mark_ == kEntryFirstFree ? "  ! " : "    ";
        if (const FileGrade* grade = grades_->find(entry)) {
            graded += grade->letter;
            if (!grade->reasons.empty()) {
                graded += "  ";
                graded += host::host_language() == host::Language::Japanese
                              ? host::japanese_reasons(grade->reasons, true)
                              : grade->reasons;
            }
        } else {
            graded += '-';
        }
        graded += '\n';
        out_write(graded.data(), graded.size());
    }
    entry_mark_ = 0;
}

void fill_manual_entry(uint8_t* entry, const char* wanted_name) {
    std::memcpy(entry + kDirName, wanted_name, 11);
    // A name that really begins with the byte 0xE5 (a Shift-JIS lead byte) is
    // stored with 0x05 in its place, as DOS stores it; otherwise the new file
    // would read as deleted.
    if (entry[kDirName] == kDeletedMark)
        entry[kDirName] = kE5StandIn;
    entry[kDirAttr] = kAttrArchive;
    std::memset(entry + kDirReserved, 0, 10);
    store_le16(entry + kDirTime, dos_time_word());
    store_le16(entry + kDirDate, dos_date_word());
}

}  // namespace tarvix
