/*
 * Applies the host's drive options and returns the host to its idle state. Both option functions
 * check the syntax and the drive letter first, then let the path functions judge the directory,
 * and change the drive state only once those checks pass. A failure comes back as false, with
 * *error holding the option as given and the cause. The hints write to standard error and leave
 * the drives alone.
 */
#include "drives/drives.h"

#include "disk/disk_state.h"
#include "disk/volume.h"
#include "drives/namespace.h"
#include "host/console.h"
#include "host/host_state.h"
#include "host/signals.h"
#include "host/terminal.h"

namespace tarvix::host {

namespace {

std::string reason(PathResult r) {
    switch (r) {
        case PathResult::TooLong:
            return "path too long";
        case PathResult::NotDirectory:
            return "not a directory";
        default:
            return "no such directory";
    }
}

// A path shorter than two characters yields '\0', which fails the letter test, so path[1] is read
// only when it exists: "C" is rejected, "C:" accepted.
bool names_drive(const std::string& path) {
    const char c = path.size() >= 2 ? path[0] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
}

}  // namespace

bool set_current_dir_option(const std::string& dos_path, std::string* error) {
    const std::string what = "--cd " + dos_path;
    if (!names_drive(dos_path)) {
        *error = what + ": expects L:\\DIR";
        return false;
    }
    const char letter = upper(dos_path[0]);
    if (!drive_known(letter)) {
        *error = what + ": drive " + std::string(1, letter) + " is not mounted";
        return false;
    }
    // The directory is changed before the current drive, so a path that fails leaves the current
    // drive as it was.
    const PathResult r = change_dir(dos_path.c_str());
    if (r != PathResult::Ok) {
        *error = what + ": " + reason(r);
        return false;
    }
    set_current_drive(letter);
    return true;
}

bool add_subst_option(char letter, const std::string& target, std::string* error) {
    letter = upper(letter);
    const std::string what = "--subst " + std::string(1, letter) + "=" + target;
    if (letter < 'A' || letter > 'Z' || !names_drive(target)) {
        *error = what + ": expects L=M:\\DIR";
        return false;
    }
    // As with SUBST, a letter that already names a drive cannot stand for a
    // directory as well.
    if (drive_known(letter)) {
        *error = what + ": drive " + std::string(1, letter) + " is already in use";
        return false;
    }
    DosPath logical, physical;
    // An unknown drive is handled here because reason() would report it as "no such directory".
    PathResult r = resolve_logical(target.c_str(), &logical);
    if (r == PathResult::UnknownDrive) {
        *error = what + ": drive " + std::string(1, upper(target[0])) + " is not mounted";
        return false;
    }
    // Each later step runs only while r is Ok, so r keeps the first failure for the message.
    if (r == PathResult::Ok)
        r = resolve_physical(logical, &physical);
    if (r == PathResult::Ok)
        r = check_directory(physical);
    // The limit applies to the resolved path, not the typed one: 127 characters pass, 128 become
    // TooLong.
    if (r == PathResult::Ok && format_path(physical).size() > 127)
        r = PathResult::TooLong;
    if (r != PathResult::Ok) {
        *error = what + ": " + reason(r);
        return false;
    }
    set_subst(letter, physical);
    return true;
}

void reset_drive_table() {
    reset_table();
}

void clear_substs() {
    remove_substs();
}

void reset_host_state() {
    console_flush();
    terminal_restore();
    release_all_signals();
    // The volumes go first, while the console they may still write to is
    // as the run left it.
    reset_disk_state();
    reset_os_state();
    clear_substs();
    reset_drive_table();
}

void hint_no_drive_mounted() {
    HostState& state = host_state();
    if (state.no_drive_hinted)
        return;
    // Indexes 0 to 25 stand for A: to Z:. One mounted volume ends the search without setting the
    // flag, so a later call looks again.
    for (int drive = 0; drive < 26; ++drive) {
        if (volume_at(drive) != nullptr)
            return;
    }
    state.no_drive_hinted = true;
    console_write_native(Stream::Err,
                         "tarvix: no drive is mounted: name a disk image or device with --drive L=PATH\n");
}

void hint_usage_error() {
    console_write_native(Stream::Err, "tarvix: host options such as --drive come first; see tarvix --help\n");
}

}  // namespace tarvix::host
