// Giving a rebuilt entry its first character back. Deleting a file overwrote
// the first byte of its short name with 0xE5; the rest of the name is still
// in the entry. The typed name's first character is tried first; when a file
// of that name exists already, or the character cannot begin this name, the
// user is asked for one.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/keys.h"
#include "base/run_codes.h"
#include "console/messages.h"
#include "console/print.h"
#include "console/prompts.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "names/name_chars.h"
#include "recover/collect.h"
#include "recover/scan.h"

namespace tarvix {

namespace {

// Every kind of entry: a file, a directory or a volume label of that name
// makes the name taken.
constexpr uint16_t kAnyEntry = 0x3F;

// The candidate name from its second character on, into out: the name bytes after the lost
// one and the extension, blanks left out, a dot before a non-blank extension.
void build_rest_of_name(const uint8_t* entry, char* out) {
    size_t n = 1;
    for (int i = 1; i < 8; ++i) {
        if (entry[kDirName + i] != ' ')
            out[n++] = static_cast<char>(entry[kDirName + i]);
    }
    const size_t dot = n;
    out[n++] = '.';
    for (int i = 0; i < 3; ++i) {
        if (entry[kDirExt + i] != ' ')
            out[n++] = static_cast<char>(entry[kDirExt + i]);
    }
    if (n == dot + 1)
        n = dot;
    out[n] = 0;
}

bool is_drive_root(const char* path) {
    return path[0] != 0 && path[1] == ':' && path[2] == '\\' && path[3] == 0;
}

// Ctrl-C at the question: nothing has been written for this file yet, and
// nothing will be. With a 16-bit FAT the collection is shown once more under
// recovery-mode rules before the run ends.
[[noreturn]] void break_off(Scan& scan, uint8_t* entry) {
    const ScanDrive& drive = scan.drive;
    if (drive.fat().kind() == FatKind::fat16) {
        if (scan.options.manual())
            scan.options.manual_mode = ManualMode::off;
        drive.fat().start_at(DirEntry{entry}.first_cluster(drive.params().fat32));
        // The clusters chosen the first time are still marked; the walk would
        // take them for clusters of its own and pass them over.
        scan.collected.cluster_bitmap.clear();
        collect_clusters(scan, entry);
    }
    fail(Msg::forced_end, Exit::aborted);
}

}  // namespace

void restore_first_char(Scan& scan, uint8_t* entry, const char* name_part, const char* canonical_path) {
    // The name tried: the first character, then the rest of the entry's.
    char candidate_name[13] = {};
    build_rest_of_name(entry, candidate_name);
    const char* directory = scan.options.manual() ? canonical_path : scan.words.dir_path;

    for (;;) {
        uint8_t first;
        if (!scan.ask_first_char) {
            first = static_cast<uint8_t>(name_part[0]);
        } else {
            print_message(Msg::ask_first_char);
            const unsigned key = dos_read_key();
            if (key == kCtrlC)
                break_off(scan, entry);
            // A double-byte character typed through the input method arrives
            // as two keys; only its lead byte stands for the lost byte, the
            // trail byte is still in the entry.
            drain_keys();
            // A blank cannot begin a short name (fsck.fat reports such an
            // entry as bad): the question is asked again.
            if (key == ' ')
                continue;
            first = static_cast<uint8_t>(key);
            if ((first >= 0x21 && first <= 0x7E) || cp932::is_kana(first))
                out_char(first);
        }
        first = cp932::upcase_ascii(first);
        candidate_name[0] = static_cast<char>(first);

        std::string path = directory;
        if (!is_drive_root(directory))
            path += '\\';
        path += candidate_name;
        if (dos_find_first(path.c_str(), kAnyEntry)) {
            err_printf("\n\"%s\" ", printable_name(candidate_name).c_str());
            print_message(Msg::already_exists);
            scan.ask_first_char = true;
            continue;
        }

        const int16_t kind =
            classify_name_char(first, static_cast<uint8_t>(candidate_name[1]), scan.options.manual());
        if (kind >= 0) {
            // A name that really begins with the byte 0xE5 (a Shift-JIS lead
            // byte) is stored with 0x05 in its place, as DOS stores it;
            // otherwise the rebuilt file would still read as deleted.
            entry[kDirName] = first == kDeletedMark ? kE5StandIn : first;
            return;
        }
        print_message(kind == -1 ? Msg::ask_double_byte_char : Msg::first_char_not_usable);
        scan.ask_first_char = true;
    }
}

}  // namespace tarvix
