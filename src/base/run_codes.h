// The numbers a run is told by: the messages of the catalogue and the exit
// codes of the process. Their values are the numbers users and scripts know,
// so they never change.
#pragma once

namespace tarvix {

enum class Msg : int {
    usage = 0,                      // the usage screen
    press_any_key = 1,              // 何かキーを押してください
    bad_option = 2,                 // the option is given wrongly
    no_memory_for_fat = 3,          // no memory to read the FAT into
    fat_unreadable = 4,             // the FAT cannot be read
    invalid_cluster = 5,            // invalid cluster number
    first_cluster_in_use = 6,       // the first cluster is in use
    file_name_only = 7,             // give the file name only
    no_memory_for_directory = 8,    // no memory to read the directory into
    directory_unreadable = 9,       // the directory cannot be read
    invalid_file_name = 10,         // invalid file name
    fat_write_error = 11,           // FAT write error
    no_such_directory = 12,         // (after the quoted path) no such directory
    wrong_drive = 13,               // the drive named is not a usable drive
    no_start_cluster = 14,          // the start cluster number cannot be obtained
    no_matching_file = 15,          // no matching deleted file
    directory_write_error = 16,     // directory write error
    no_further_matching_file = 17,  // no further matching deleted files (covers the question line)
    ask_first_char = 18,            // enter the first character
    ask_double_byte_char = 19,      // please type a double-byte character
    first_char_not_usable = 20,     // the first character typed cannot be used
    directory_is = 21,              // the directory is (the path follows)
    clusters_allocated = 22,        // the clusters have been allocated
    already_exists = 23,            // (after the quoted name) already exists on the disk
    ask_allocate_file = 24,         // allocate clusters to this file? [y/n/ESC]
    first_cluster_used = 25,        // the first cluster will be used [any key]
    deleted_files_found = 26,       // (after the count) deleted files exist
    forced_end = 27,                // forced end
    not_enough_space = 28,          // not enough disk space
    ask_shrink = 29,                // shrink and allocate? [y/n/ESC]
    disk_full = 30,                 // the disk is full
    wrong_path = 31,                // the path typed is not a usable path
    no_deleted_files = 32,          // no deleted files
    ask_cluster_count = 33,         // enter the number of clusters
    zero_cluster_count = 34,        // a cluster count of 0 cannot be given
    invalid_input = 35,             // invalid input
    ask_allocate_cluster = 36,      // allocate this cluster? [y/n/ESC]
    cannot_make_file = 37,          // the file cannot be made
    ask_make_file = 38,             // make a file of the clusters chosen so far? [y/n]
    ask_use_too = 39,               // (after the cluster line) use this one too? [y/n]
    recoverable_found = 40,         // (after '!' and the count) of them can be given clusters
    no_further_recoverable = 41,    // no further matching deleted files that can be given clusters
    no_recoverable_file = 42,       // no matching deleted file that can be given clusters
    no_memory_for_sector = 43,      // no memory to read a sector into
    sector_unreadable = 44,         // the sector cannot be read
    no_further_free_cluster = 45,   // no further unused clusters
    no_memory_for_bitmap = 46,      // no memory for the FAT bookkeeping
};

enum class Exit : int {
    ok = 0,          // the scan ended normally, or ESC at a question
    failed = 1,      // usage, option, file name, disk full, FAT write, invalid cluster, dialogue broken off,
                     // sector dump that cannot read
    aborted = 2,     // Ctrl-C at a question, invalid input, a bad path, an unreadable FAT, no memory
    unreadable = 3,  // a cluster count of 0, a directory or text view that cannot read
    host_failure = 4,  // bad host option, a PATH that cannot be opened, no usable volume
    manual_start = 5,  // manual-mode start cluster out of range, or no cluster taken
};

}  // namespace tarvix
