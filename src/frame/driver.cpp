#include "frame/driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/fat_codec.h"
#include "console/messages.h"
#include "console/print.h"
#include "disk/volume.h"
#include "dos/disk.h"
#include "dos/dos_services.h"
#include "fat/chain.h"
#include "fat/fat_window.h"
#include "frame/batch.h"
#include "frame/prepared_drive.h"
#include "host/console.h"
#include "host/host_state.h"
#include "names/name_chars.h"
#include "names/path.h"
#include "names/short_name.h"
#include "recover/collect.h"
#include "recover/copy_out.h"
#include "recover/deleted_search.h"
#include "recover/dir_reader.h"
#include "recover/file_writer.h"
#include "recover/scan.h"

namespace tarvix {

namespace {

bool equals_dummy(const char* name) {
    static const char dummy[] = "DUMMY";
    for (size_t i = 0; i < sizeof dummy; ++i) {
        if (cp932::upcase_ascii(static_cast<uint8_t>(name[i])) != static_cast<uint8_t>(dummy[i]))
            return false;
    }
    return true;
}

// One bit for every cluster number of the volume, 0 to max_cluster: marking a
// cluster must never write past it, and no cluster beyond it is ever marked.
uint32_t bitmap_size(const DriveParams& dp) {
    return (uint32_t{dp.max_cluster} >> 4) + 1;
}

// Closing message of a recovery or manual run, the first rule that applies;
// none once the manual-mode file was made.
std::optional<Msg> closing_message(const Scan& scan) {
    const DeletedSearch& search = scan.search;
    const RunWords& words = scan.words;
    if (words.entry_pending != 0 && scan.options.manual_mode == ManualMode::off)
        return search.entry_mark() == kEntryExamined ? Msg::no_further_recoverable
                                                     : Msg::no_further_matching_file;
    if (scan.options.manual_mode == ManualMode::off && words.free_entries_seen != 0)
        return search.entry_mark() == kEntryExamined ? Msg::no_recoverable_file : Msg::no_matching_file;
    if (scan.options.manual_mode != ManualMode::off && words.free_entries_seen == 0)
        return Msg::cannot_make_file;
    if (scan.options.manual_mode == ManualMode::off)
        return Msg::no_deleted_files;
    return std::nullopt;
}

[[noreturn]] void close_scan(Scan& scan) {
    const RunWords& words = scan.words;
    if (scan.options.list_mode != ListMode::recovery && scan.records.on()) {
        // Records have no closing count: the directories below, then the end;
        // a directory below that could not be read fails the run.
        if (!scan.records.finish())
            end_run(Exit::unreadable);
    } else if (scan.options.list_mode != ListMode::recovery) {
        if (words.listed_count != 0) {
            out_printf("\n%8d ", words.listed_count);
            print_message(Msg::deleted_files_found);
            if (words.recoverable_count != 0) {
                out_printf("%4c", '!');
                out_printf("%4d ", words.recoverable_count);
                print_message(Msg::recoverable_found);
            }
        } else {
            print_message(Msg::no_deleted_files);
        }
        dos_long_names_listed_end();
    } else if (const std::optional<Msg> message = closing_message(scan)) {
        print_message(*message);
    }
    // Manual mode exists to make one file; a run that ends without it (the
    // first cluster in use, no free slot, no at the shrink question) has
    // failed, whatever message said why.
    if (scan.options.list_mode == ListMode::recovery && scan.options.manual_mode != ManualMode::off &&
        words.files_made == 0)
        end_run(Exit::manual_start);
    end_run(Exit::ok);
}

// Adds the entry's size, rounded up to whole clusters of the drive dp, to
// bytes_assigned.
void account_size(const DriveParams& dp, RunWords& words, uint32_t size) {
    const uint16_t cluster_bytes = dp.cluster_bytes();
    if (size % cluster_bytes != 0) {
        words.bytes_assigned +=
            (size / cluster_bytes + 1) * dp.bytes_per_sector * static_cast<uint32_t>(dp.cluster_mask + 1);
    } else {
        words.bytes_assigned += size;
    }
}

// The size field written for a rebuilt entry. The collection works in whole
// clusters, so a file that got exactly the clusters its old size needs (the
// count its listing line showed, all of them taken, not shrunk, not ended
// early) keeps its old size: that is the file's true length, and the stale
// rest of its last cluster does not become part of it. In every other case
// the entry keeps the size of the clusters it was given.
uint32_t size_to_write(const uint8_t* entry, const Scan& scan, uint32_t offered_size) {
    const DeletedSearch& search = scan.search;
    const DirEntry e{const_cast<uint8_t*>(entry)};
    const uint32_t old_size = search.entry_old_size();
    if (scan.options.manual_mode != ManualMode::off || (e.attr() & kAttrDirectory) != 0 || old_size == 0 ||
        search.cluster_count() <= 0)
        return e.size();
    const uint32_t cluster_bytes = scan.drive.params().cluster_bytes();
    const uint32_t old_clusters = old_size / cluster_bytes + (old_size % cluster_bytes != 0 ? 1 : 0);
    const auto count = static_cast<uint32_t>(search.cluster_count());
    const bool whole_count = count == old_clusters && offered_size == count * cluster_bytes;
    return whole_count && e.size() == offered_size ? old_size : e.size();
}

// The directory as the line that names one of its sectors shows it: "root
// directory", or "directory A:\DOCS".
std::string directory_named(const char* canonical_path, Cluster dir_start_cluster) {
    if (dir_start_cluster == 0)
        return "root directory";
    std::string path = canonical_path;
    // A trailing separator goes, unless it is the second byte of a
    // double-byte character.
    if (path.size() > 3 && path.back() == '\\' &&
        cp932::find_last_single(path.c_str(), "\\") == path.size() - 1) {
        path.pop_back();
    }
    return "directory " + path;
}

// Another program may write the disk while the run waits at a question (mtools
// takes no lock, so the run's own lock does not keep it out). Just before a
// file's writes, every sector they would overwrite is read again from the
// disk itself and compared with what the run read and made its change on: the
// FAT windows of every copy, then the directory sector (number dir_sector).
// Writing over a sector that changed would lose what the other program wrote
// (a new file's chain or entry) and give the rebuilt file its clusters, so
// nothing of this file is written and the run ends. Files written before it
// stay as they are. The long-name entries in sectors in front of this one are
// read when they are written, after these writes, and so are never older than
// the disk.
}  // namespace

void refuse_if_changed_since_read(const ScanDrive& drive, const char* canonical_path,
                                  Cluster dir_start_cluster, uint32_t dir_sector,
                                  const ClusterBitmap& bitmap) {
    const DriveParams& dp = drive.params();
    std::optional<StaleSector> stale = drive.fat().first_stale_sector(chain_windows(drive.fat(), bitmap));
    std::string what;
    if (stale) {
        what = host::sector_region(dp, stale->sector);
    } else {
        const uint32_t at = dir_sector;
        std::vector<uint8_t> now(dp.bytes_per_sector);
        const uint8_t* read = host::kept_read_bytes(dp.drive_index, at);
        if (const host::SectorResult r = host::read_sectors_fresh(dp.drive_index, at, 1, now.data()); !r.ok())
            stale = StaleSector{r.sector, r.error};
        else if (read != nullptr && std::memcmp(now.data(), read, now.size()) != 0)
            stale = StaleSector{at, 0};
        what = directory_named(canonical_path, dir_start_cluster);
    }
    if (!stale)
        return;
    const host::Volume* v = host::volume_at(dp.drive_index);
    const std::string why =
        stale->error == 0 ? std::string("changed by another program since it was read")
                          : "cannot be read again before it is written: " + host::io_reason(stale->error);
    const std::string line = "tarvix: " + std::string(1, v != nullptr ? v->letter : '?') + ": sector " +
                             std::to_string(stale->sector) + " (" + what + "): " + why +
                             "; nothing of this file was written\n";
    err_host_text(line);
    end_run(Exit::host_failure);
}

ClusterBitmap allocate_cluster_bitmap(const DriveParams& dp) {
    try {
        return ClusterBitmap(bitmap_size(dp));
    } catch (const std::bad_alloc&) {
        fail(Msg::no_memory_for_bitmap, Exit::failed);
    }
}

namespace {

// --list-format and --recursive, as the host options gave them.
RecordOptions record_options() {
    const host::HostState& host = host::host_state();
    RecordOptions options;
    if (host.list_format == host::HostOptions::ListFormat::Tsv)
        options.format = RecordFormat::tsv;
    else if (host.list_format == host::HostOptions::ListFormat::Json)
        options.format = RecordFormat::json;
    options.recursive = host.recursive_records;
    options.grade = host.grade;
    return options;
}

}  // namespace

// The drive made ready for the scan: the target resolved and the directory
// found, the drive's parameters read, the medium claimed for writing when
// the run may write, the directory's start cluster, the cluster bitmap.
// False when the run cannot go on, its message printed.
bool prepare_drive(char* target, PreparedDrive& drive, Scan& scan, FileWriter& writer) {
    RunWords& words = scan.words;
    char* const canonical_path = drive.canonical_path;
    drive.name_part = resolve_target(target, drive.directory, scan.options.manual_mode != ManualMode::off,
                                     scan.options.bare_path_arg);
    words.dir_path = drive.directory;
    if (drive.name_part[0] != 0 && !equals_dummy(drive.name_part))
        scan.options.list_mode = ListMode::recovery;
    // Records are a listing's; a run that names a file writes no record.
    if (scan.options.list_mode == ListMode::recovery && scan.records.on()) {
        host::console_write_native(host::Stream::Err,
                                   "tarvix: --list-format: lists a directory; the target names a file\n");
        end_run(Exit::host_failure);
    }

    canonical_path[0] = 0;
    dos_canonical_path(words.dir_path, canonical_path);
    if (canonical_path[0] == 0)
        std::strcpy(canonical_path, words.dir_path);
    const auto letter = static_cast<uint8_t>(canonical_path[0]);
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) || canonical_path[1] != ':') {
        print_message(Msg::wrong_drive);
        return false;
    }
    if (check_dir_exists(words.dir_path, canonical_path) != 0)
        return false;

    const auto drive_number = static_cast<uint8_t>(cp932::upcase_ascii(letter) - 0x40);
    FreeSpace space = dos_free_space(drive_number);
    words.disk_free_bytes = space.bytes;
    words.linked_free_clusters = std::move(space.linked_free);
    const std::optional<DriveParams> params = read_drive_params(drive_number);
    if (!params) {
        print_message(Msg::wrong_drive);
        return false;
    }
    // The FAT of the drive's kind, whose chain marks are the kind's
    // (fat_chain_end, fat_end_mark).
    scan.drive.take(*params);
    scan.drive.fat().keep_reads(scan.options.recovery());
    // A run that may write claims what its writes go to now, before the
    // first question (the medium, or the host directory files are copied
    // out into): one that cannot be written ends the run here, with nothing
    // asked in vain and no undo journal made.
    if (scan.options.list_mode == ListMode::recovery && !writer.claim(static_cast<int>(drive_number - 1)))
        end_run(Exit::host_failure);
    if (scan.options.manual_mode != ManualMode::off)
        canonical_path[3] = 0;  // the new entry goes into the drive's root

    const std::optional<Cluster> dir_start =
        find_dir_start_cluster(words.dir_path, canonical_path, scan.options.bare_path_arg, params->fat32);
    if (!dir_start) {
        print_message(Msg::no_start_cluster);
        return false;
    }
    words.dir_start_cluster = *dir_start;

    scan.collected.cluster_bitmap = allocate_cluster_bitmap(scan.drive.params());
    return true;
}

namespace {

// Choosing the files of the scan, sector by sector: the search for the next
// deleted entry that matches, the collection of its clusters, its first
// character, and the check that nothing it would overwrite has changed on
// the disk since it was read.
class FileChoice {
  public:
    // in_place: the chosen files are written back into the volume.
    FileChoice(const PreparedDrive& drive, Scan& scan, bool in_place)
        : drive_(drive), scan_(scan), in_place_(in_place) {}

    // The next sector of the directory, kept as read when the run may write
    // it. The wanted name is formed once the first sector is in.
    std::vector<uint8_t>& next_sector() {
        const bool first_sector = !scan_.cursor.more();
        const uint32_t sector_before = dir_sector();
        std::vector<uint8_t>& sector = scan_.cursor.read(scan_.words.dir_start_cluster);
        // A run that may write this sector keeps what it read of it, for the
        // check before the write; the sector before it is done with.
        if (scan_.options.list_mode == ListMode::recovery && in_place_) {
            if (!first_sector)
                host::drop_read_bytes(scan_.drive.params().drive_index, sector_before);
            host::keep_read_bytes(scan_.drive.params().drive_index, dir_sector(), sector.data());
        }
        if (!name_ready_)
            form_wanted_name();
        scan_.ask_first_char = false;
        if (scan_.options.manual_mode != ManualMode::off)
            check_name_chars(wanted_name_, true);
        return sector;
    }

    // The next file of this sector that is to be written, or none when the
    // sector has no more. At the end of the directory the scan closes.
    std::optional<ChosenFile> next_file(std::vector<uint8_t>& sector) {
        for (;;) {
            uint8_t* entry = scan_.search.find(sector.data(), dir_sector(), wanted_name_);
            if (entry == nullptr) {
                if (!scan_.cursor.more())
                    close_scan(scan_);
                if (scan_.words.entry_pending == 2)
                    scan_.words.entry_pending = 1;
                return std::nullopt;
            }
            const uint32_t offered_size = DirEntry{entry}.size();
            if (collect_clusters(scan_, entry) != 0) {
                // Refused; the search goes on after it. The entry keeps the
                // size it has on the disk, should the sector be written for
                // another entry.
                if (scan_.options.manual_mode == ManualMode::off)
                    DirEntry{entry}.set_size(scan_.search.entry_old_size());
                continue;
            }

            // A directory's size field stays 0, but its chain takes clusters
            // that a later file of the run cannot have.
            const bool is_directory = (DirEntry{entry}.attr() & kAttrDirectory) != 0;
            account_size(scan_.drive.params(), scan_.words,
                         is_directory ? scan_.collected.bytes_collected : DirEntry{entry}.size());
            // The first-character restore asks DOS whether a file of the name
            // exists. A look-up that cannot read a sector of the directory
            // answers "no" without knowing, and writing on that answer could
            // give the directory two entries of one name: the run ends as at
            // any directory sector that cannot be read, with nothing written.
            const uint32_t failures_before = host::failed_transfer_count();
            restore_first_char(scan_, entry, drive_.name_part, drive_.canonical_path);
            if (host::failed_transfer_count() != failures_before) {
                host::report_last_failure();
                fail(Msg::directory_unreadable, Exit::unreadable);
            }
            if (in_place_)
                refuse_if_changed_since_read(scan_.drive, drive_.canonical_path,
                                             scan_.words.dir_start_cluster, dir_sector(),
                                             scan_.collected.cluster_bitmap);
            return chosen(sector, entry, offered_size, is_directory);
        }
    }

  private:
    // The directory sector the search is walking and the writer puts back.
    uint32_t dir_sector() const { return scan_.cursor.sector(scan_.words.dir_start_cluster); }

    void form_wanted_name() {
        const char* name_part = drive_.name_part;
        // More than 12 bytes cannot be an 8.3 name; refused before the copy
        // into the 13-byte work buffer.
        if (std::strlen(name_part) > 12)
            fail(Msg::invalid_file_name, Exit::failed);
        char work[13];
        char formed[12];
        std::strcpy(work, name_part);
        char* short_form = upcase_name(form_short_name(work, formed));
        std::memcpy(wanted_name_, short_form, 11);
        wanted_name_[11] = 0;
        name_ready_ = true;
        // The typed name's first character is the one a rebuilt entry is
        // first given. A blank there makes a short name that fsck.fat
        // reports as bad and other tools do not list.
        if (scan_.options.list_mode == ListMode::recovery && scan_.options.manual_mode == ManualMode::off &&
            name_part[0] == ' ')
            fail(Msg::invalid_file_name, Exit::failed);
    }

    // What the collection and the restore decided, as the writer takes it.
    ChosenFile chosen(std::vector<uint8_t>& sector, uint8_t* entry, uint32_t offered_size,
                      bool is_directory) const {
        const DirEntry e{entry};
        ChosenFile file;
        file.sector = &sector;
        file.index = static_cast<uint16_t>((entry - sector.data()) / kDirEntrySize);
        file.dir_cluster = scan_.words.dir_start_cluster;
        file.dir_sector = dir_sector();
        file.clusters = chain_clusters(scan_.collected.cluster_bitmap, scan_.collected.file_first_cluster);
        file.size = size_to_write(entry, scan_, offered_size);
        std::memcpy(file.name.data(), entry + kDirName, file.name.size());
        file.time = e.time();
        file.date = e.date();
        file.is_directory = is_directory;
        file.manual = scan_.options.manual();
        file.viewing = scan_.options.viewing();
        file.words = &scan_.words;
        file.drive = &scan_.drive;
        return file;
    }

    const PreparedDrive& drive_;
    Scan& scan_;
    bool in_place_;
    char wanted_name_[12] = {};
    bool name_ready_ = false;
};

}  // namespace

int16_t recover_directory(char* target, const RunOptions& options, FileWriter& writer) {
    if (host::host_state().all_files || host::host_state().whole_tree)
        return recover_batch(target, options, writer);
    PreparedDrive drive;
    // The scan of this run: its parts and words, handed down by reference.
    // Its dir_path points into the buffer of drive, which goes with it.
    Scan scan(options);
    scan.records.set_options(record_options());
    if (!prepare_drive(target, drive, scan, writer))
        return -1;
    if (scan.options.list_mode != ListMode::recovery && scan.records.on()) {
        scan.records.begin(scan.drive, drive.canonical_path, scan.words);
        scan.search.write_records_to(&scan.records);
    }
    FileChoice choice(drive, scan, writer.writes_volume());
    for (;;) {
        std::vector<uint8_t>& sector = choice.next_sector();
        while (const std::optional<ChosenFile> file = choice.next_file(sector)) {
            if (!writer.write(*file))
                return -1;
            ++scan.words.files_made;
            // A file copied out has been allocated nothing: its writer has
            // said where it went. Its clusters are the run's all the same.
            if (writer.writes_volume())
                print_message(Msg::clusters_allocated);
            else
                keep_copied_clusters_taken(scan.words, file->clusters);
            say_chain_steps(scan, scan.words.dir_start_cluster,
                            writer.writes_volume() ? nullptr : file->entry());
            scan.collected.cluster_bitmap.clear();
        }
    }
}

int16_t recover_directory(char* target, const RunOptions& options) {
    if (const std::string& to = host::host_state().copy_out_dir; !to.empty()) {
        CopyOutWriter writer(to);
        return recover_directory(target, options, writer);
    }
    InPlaceWriter writer;
    return recover_directory(target, options, writer);
}

}  // namespace tarvix
