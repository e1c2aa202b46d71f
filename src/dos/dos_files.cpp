// The DOS look-ups of drives, directories and names, answered by the host
// namespace from the mounted volumes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/fat_codec.h"
#include "disk/volume.h"
#include "dos/dos_services.h"
#include "drives/drives.h"
#include "drives/namespace.h"
#include "host/console.h"
#include "host/host_state.h"

namespace tarvix {

namespace {

// Offsets in the 43-byte find buffer of the search by path.
constexpr int kFindAttr = 21;
constexpr int kFindTime = 22;
constexpr int kFindDate = 24;
constexpr int kFindSize = 26;
constexpr int kFindName = 30;

// The letter of a DOS drive number (0 = the default drive, 1 = A:), or 0.
char drive_letter(uint8_t drive) {
    if (drive == 0)
        return host::current_drive();
    if (drive > 26)
        return 0;
    return static_cast<char>('A' + drive - 1);
}

uint8_t drive_number(char letter) {
    return static_cast<uint8_t>(letter - 'A' + 1);
}

// An entry's name as "NAME.EXT": blanks dropped, the dot only before an
// extension, the 0x05 stand-in given back as 0xE5.
void pack_name(const uint8_t* entry, char* out) {
    size_t n = 0;
    size_t name_end = 8;
    while (name_end > 0 && entry[name_end - 1] == ' ') --name_end;
    for (size_t i = 0; i < name_end; ++i) out[n++] = static_cast<char>(entry[i]);
    if (n > 0 && static_cast<uint8_t>(out[0]) == kE5StandIn)
        out[0] = static_cast<char>(kDeletedMark);
    size_t ext_end = 11;
    while (ext_end > 8 && entry[ext_end - 1] == ' ') --ext_end;
    if (ext_end > 8) {
        out[n++] = '.';
        for (size_t i = 8; i < ext_end; ++i) out[n++] = static_cast<char>(entry[i]);
    }
    out[n] = 0;
}

}  // namespace

std::optional<FcbFindResult> dos_fcb_find_first(const uint8_t* fcb) {
    // An extended FCB carries a 7-byte header (flag, reserved, search
    // attribute) in front of the drive byte; a plain FCB searches for
    // normal entries only.
    const bool extended = fcb[0] == 0xFF;
    const uint8_t* plain = extended ? fcb + 7 : fcb;
    const uint8_t attr = extended ? fcb[6] : 0;
    const char letter = drive_letter(plain[0]);
    host::DosPath cwd, physical;
    if (letter == 0 || !host::current_dir(letter, &cwd) ||
        host::resolve_physical(cwd, &physical) != host::PathResult::Ok) {
        return std::nullopt;
    }
    uint8_t entry[kDirEntrySize];
    if (host::find_in_dir(physical, plain + 1, attr, entry) != host::PathResult::Ok)
        return std::nullopt;

    FcbFindResult result{};
    uint8_t* out = result.data();
    if (extended) {
        out[0] = 0xFF;
        std::memset(out + 1, 0, 5);
        out[6] = attr;
        out += 7;
    }
    out[0] = drive_number(letter);
    std::memcpy(out + 1, entry, kDirEntrySize);
    if (out[1] == kE5StandIn)
        out[1] = kDeletedMark;
    return result;
}

unsigned dos_parse_fcb_name(uint8_t* fcb, const char* text) {
    // Parse control 0: leading separators are not skipped, and the drive,
    // name and extension are always set.
    bool bad_drive = false;
    fcb[0] = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    if (p[0] != 0 && p[1] == ':') {
        const uint8_t letter = cp932::upcase_ascii(p[0]);
        if (letter >= 'A' && letter <= 'Z')
            fcb[0] = drive_number(static_cast<char>(letter));
        bad_drive = !host::drive_known(static_cast<char>(letter));
        p += 2;
    }
    bool wildcards = false;
    host::parse_name_fields(reinterpret_cast<const char*>(p), fcb + 1, &wildcards);
    if (bad_drive)
        return 0xFF;
    return wildcards ? 1 : 0;
}

void dos_canonical_path(const char* source, char* destination) {
    std::string canonical;
    const host::PathResult r = host::canonicalize(source, &canonical);
    if (r == host::PathResult::UnknownDrive)
        host::hint_no_drive_mounted();
    if (r != host::PathResult::Ok)
        return;
    std::memcpy(destination, canonical.c_str(), canonical.size() + 1);
}

namespace {

// A cluster number as the program's lines show it: three hex digits on a
// 12-bit FAT, four on a 16-bit one, eight on a 32-bit one.
std::string cluster_text(const DriveParams& dp, Cluster cluster) {
    const FatKind kind = fat_kind_of(dp);
    char text[12];
    std::snprintf(text, sizeof text,
                  kind == FatKind::fat32   ? "%08x"
                  : kind == FatKind::fat16 ? "%04x"
                                           : "%03x",
                  cluster);
    return text;
}

// The damage the FAT pass found, one line each, before any question: the
// user should know before anything is written that fsck.fat has work here.
void say_fat_facts(const host::Volume& volume, const host::FatPassFacts& facts) {
    const std::string check = ": check the volume with fsck.fat";
    if (facts.dirty || facts.hard_errors) {
        std::string what;
        if (facts.dirty)
            what = "the volume's dirty bit is set (it was not cleanly unmounted)";
        if (facts.hard_errors)
            what += facts.dirty ? " and it is marked as having met disk errors"
                                : "the volume is marked as having met disk errors";
        host::console_write_native(host::Stream::Err, "tarvix: " + volume.name + ": " + what + check + "\n");
    }
    const size_t n = facts.linked_free.size();
    if (n == 0)
        return;
    const std::string first = cluster_text(volume.params, facts.linked_free.front());
    std::string what;
    if (n == 1) {
        what = "1 cluster marked free in the FAT is linked from a chain in use (cluster " + first +
               "); it is treated as in use";
    } else {
        what = std::to_string(n) +
               " clusters marked free in the FAT are linked from chains in use (the first " + first +
               "); they are treated as in use";
    }
    host::console_write_native(host::Stream::Err, "tarvix: " + volume.name + ": " + what + check + "\n");
}

}  // namespace

FreeSpace dos_free_space(uint8_t drive) {
    FreeSpace space;
    const char letter = host::physical_drive(drive_letter(drive));
    const host::Volume* volume = letter != 0 ? host::volume_letter(letter) : nullptr;
    uint32_t available = 0;
    host::FatPassFacts facts;
    if (volume == nullptr || !host::count_free_clusters(letter, &available, &facts))
        return space;
    say_fat_facts(*volume, facts);
    // A free cluster that a chain runs into is not free space.
    available -= std::min<uint32_t>(available, static_cast<uint32_t>(facts.linked_free.size()));
    space.linked_free = std::move(facts.linked_free);
    const uint32_t bytes_per_sector = volume->params.bytes_per_sector;
    const uint32_t sectors_per_cluster = static_cast<uint32_t>(volume->params.cluster_mask) + 1;
    // Like DOS 7, the cluster count is capped so that the product never
    // wraps past 32 bits.
    const uint64_t cluster_bytes = static_cast<uint64_t>(bytes_per_sector) * sectors_per_cluster;
    if (static_cast<uint64_t>(available) * cluster_bytes > 0xFFFFFFFFull) {
        available = static_cast<uint32_t>(0xFFFFFFFFull / cluster_bytes);
    }
    space.bytes = available * bytes_per_sector * sectors_per_cluster;
    return space;
}

bool dos_directory_entries(uint16_t drive_index, Cluster dir_cluster, std::vector<uint8_t>* entries) {
    entries->clear();
    const char letter = static_cast<char>('A' + drive_index);
    return host::directory_entries_at(letter, dir_cluster, entries);
}

char dos_current_drive() {
    return host::current_drive();
}

int dos_current_dir(char letter, char* buffer) {
    buffer[0] = '\\';
    buffer[1] = 0;
    // The drive number DOS is asked for: 0 for the NUL letter (the default
    // drive), else the upper-cased letter - 0x40, which DOS rejects unless it
    // names a drive it knows.
    uint8_t number = 0;
    if (letter != 0)
        number = static_cast<uint8_t>(cp932::upcase_ascii(static_cast<uint8_t>(letter)) - 0x40);
    host::DosPath dir;
    const char drive = drive_letter(number);
    if (drive == 0 || !host::current_dir(drive, &dir)) {
        host::hint_no_drive_mounted();
        return -1;
    }
    size_t n = 1;
    for (size_t i = 0; i < dir.components.size(); ++i) {
        if (i > 0)
            buffer[n++] = '\\';
        std::memcpy(buffer + n, dir.components[i].data(), dir.components[i].size());
        n += dir.components[i].size();
    }
    buffer[n] = 0;
    return 0;
}

std::optional<std::string> dos_drive_cwd(uint8_t drive) {
    // Its caller changes directories and searches before it changes back
    // with this text, so the text is the caller's own copy.
    char buffer[128];
    buffer[0] = static_cast<char>(0x40 + drive);
    buffer[1] = ':';
    if (dos_current_dir(buffer[0], buffer + 2) == -1)
        return std::nullopt;
    return std::string(buffer);
}

int dos_change_dir(const char* path) {
    return host::change_dir(path) == host::PathResult::Ok ? 0 : -1;
}

std::optional<FindBuffer> dos_find_first(const char* path, uint16_t attribute_mask) {
    const auto mask = static_cast<uint8_t>(attribute_mask);
    uint8_t entry[kDirEntrySize];
    if (host::find_path(path, mask, entry) != host::PathResult::Ok)
        return std::nullopt;
    // The first 21 bytes are DOS's own, kept for a find-next that the
    // program never asks for; they stay 0.
    FindBuffer found{};
    uint8_t* out = found.data();
    out[kFindAttr] = entry[kDirAttr];
    std::memcpy(out + kFindTime, entry + kDirTime, 2);
    std::memcpy(out + kFindDate, entry + kDirDate, 2);
    std::memcpy(out + kFindSize, entry + kDirSize, 4);
    char name[13];
    pack_name(entry, name);
    std::memcpy(out + kFindName, name, std::strlen(name) + 1);
    return found;
}

}  // namespace tarvix
