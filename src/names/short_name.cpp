#include "names/short_name.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/cp932.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "console/messages.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "names/path.h"

namespace tarvix {

namespace {

// Offsets in the extended FCB and in the area its search fills.
constexpr int kFcbFlag = 0;
constexpr int kFcbAttr = 6;
constexpr int kFcbDrive = 7;
constexpr int kFcbName = 8;
constexpr int kFoundEntry = 8;

// The search attribute of the checks: hidden directories count as well, and
// a normal entry always matches.
constexpr uint8_t kDirSearchAttr = 0x12;
constexpr int kFindAttr = 21;

// "X:\" and nothing more: a drive root, which has no entry of its own.
bool is_drive_root(const char* path) {
    return std::strlen(path) == 3 && path[1] == ':' && path[2] == '\\';
}

// A drive substituted for a directory is a root by its own name, but its
// entry is found under its canonical name.
const char* path_to_search(const char* dir_path, const char* canonical_path) {
    return is_drive_root(dir_path) ? canonical_path : dir_path;
}

}  // namespace

char* form_short_name(char* work, char* output) {
    const size_t length = std::strlen(work);
    // Only a single-byte '.' separates the extension; later dots belong to it.
    const char* first_dot = std::strchr(work, '.');
    const bool has_dot =
        first_dot != nullptr &&
        cp932::byte_type_at(work, static_cast<size_t>(first_dot - work)) == cp932::ByteType::Single;
    if (!has_dot) {
        if (length > 8)
            fail(Msg::invalid_file_name, Exit::failed);
        std::memset(work + length, ' ', 11 - length);
        work[11] = 0;
        return work;
    }
    const auto name_length = static_cast<size_t>(first_dot - work);
    const size_t ext_length = length - name_length - 1;
    if (length > 12 || ext_length > 3 || name_length > 8)
        fail(Msg::invalid_file_name, Exit::failed);

    std::memcpy(output, work, name_length);
    std::memset(output + name_length, ' ', 8 - name_length);
    output[8] = 0;
    // The extension is padded in place; it ends at most at the 13th byte of
    // the work buffer.
    char* ext = work + name_length + 1;
    std::memset(ext + ext_length, ' ', 3 - ext_length);
    ext[3] = 0;
    std::memcpy(output + 8, ext, 4);
    return output;
}

void init_ext_fcb(uint8_t* fcb) {
    std::memset(fcb, 0, kExtFcbSize);
    fcb[kFcbFlag] = 0xFF;
    fcb[kFcbAttr] = kDirSearchAttr;
}

int16_t check_dir_exists(const char* dir_path, const char* canonical_path) {
    if (is_drive_root(canonical_path))
        return 0;
    const std::optional<FindBuffer> found =
        dos_find_first(path_to_search(dir_path, canonical_path), kDirSearchAttr);
    const bool is_directory = found && ((*found)[kFindAttr] & kAttrDirectory) != 0;
    if (is_directory)
        return 0;
    // The message completes the line that begins with the quoted path; the
    // path shown is always the one the user's target named.
    err_printf("\n\"%s\"", dir_path);
    print_message(Msg::no_such_directory);
    return -1;
}

std::optional<Cluster> find_dir_start_cluster(const char* dir_path, const char* canonical_path,
                                              bool bare_path_arg, bool fat32) {
    if (is_drive_root(canonical_path))
        return 0;
    const char* path = path_to_search(dir_path, canonical_path);

    char parent[128];
    const char* component = split_last_component(parent, path, bare_path_arg);
    const auto drive = static_cast<uint8_t>(cp932::upcase_ascii(static_cast<uint8_t>(path[0])) - 0x40);

    uint8_t fcb[kExtFcbSize];
    init_ext_fcb(fcb);
    if (dos_parse_fcb_name(fcb + kFcbDrive, component) == 0xFF)
        return std::nullopt;
    if (fcb[kFcbName] == ' ')
        return std::nullopt;
    fcb[kFcbDrive] = drive;

    // The FCB search looks in the current directory of its drive, so the
    // parent becomes current for the search and the user's directory is put
    // back afterwards.
    const std::optional<std::string> saved = dos_drive_cwd(drive);
    if (dos_change_dir(parent) != 0)
        return std::nullopt;
    const std::optional<FcbFindResult> found = dos_fcb_find_first(fcb);
    if (saved)
        dos_change_dir(saved->c_str());
    if (!found)
        return std::nullopt;
    // 0xFFFF is an end mark on a 12- or 16-bit FAT, never the first cluster
    // of a directory: such an entry is taken as no directory at all. On
    // FAT32 the high word counts too, and no cluster lies past the marks.
    const Cluster first = entry_first_cluster(found->data() + kFoundEntry, fat32);
    if (fat32 ? first >= kFat32ChainEnd : first == 0xFFFF)
        return std::nullopt;
    return first;
}

}  // namespace tarvix
