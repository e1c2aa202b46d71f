#include "names/path.h"

#include <cstring>

#include "base/cp932.h"
#include "base/exit.h"
#include "dos/dos_services.h"

namespace tarvix {

namespace {

// Every working text of the resolution is a 128-byte buffer: 127 bytes and
// the terminating zero.
constexpr size_t kPathBuffer = 128;
constexpr size_t kPathMax = kPathBuffer - 1;

// A path that cannot be held in the working buffers is refused like any
// other malformed path, before anything is copied.
[[noreturn]] void refuse_too_long() {
    fail(Msg::wrong_path, Exit::aborted);
}

}  // namespace

const char* resolve_target(const char* target, char* output, bool manual, bool bare_path_arg) {
    // The check walk: only single-byte characters count. A double-byte
    // character is passed over whole, so the 0x5C of 表 never reads as a
    // backslash.
    bool has_backslash = false;
    for (size_t i = 0; target[i] != 0; ++i) {
        const auto b = static_cast<uint8_t>(target[i]);
        if (cp932::is_lead(b)) {
            if (target[i + 1] == 0)
                break;
            ++i;
            continue;
        }
        if (b == '\\') {
            if (target[i + 1] == '\\')
                fail(Msg::wrong_path, Exit::aborted);
            has_backslash = true;
        }
    }
    if (manual && has_backslash)
        fail(Msg::file_name_only, Exit::aborted);

    char directory[kPathBuffer] = {};
    const char* name_part = target;
    if (has_backslash || std::strchr(target, ':') != nullptr) {
        name_part = split_last_component(directory, target, bare_path_arg);
    } else {
        dos_current_dir(dos_current_drive(), directory);
    }
    if (name_part[0] == '.')
        fail(Msg::wrong_path, Exit::failed);

    char letter;
    const char* rest;
    if (directory[0] != 0 && directory[1] == ':') {
        letter = static_cast<char>(cp932::upcase_ascii(static_cast<uint8_t>(directory[0])));
        rest = directory + 2;
    } else {
        letter = dos_current_drive();
        rest = directory;
    }
    output[0] = letter;
    output[1] = ':';

    if (manual) {
        output[2] = '\\';
        output[3] = 0;
        return name_part;
    }

    char normalized[kPathBuffer];
    if (rest[0] == '\\') {
        normalize_path(rest, normalized);
    } else {
        char joined[kPathBuffer];
        if (dos_current_dir(letter, joined) == -1)
            fail(Msg::wrong_drive, Exit::failed);
        size_t length = std::strlen(joined);
        const bool separator = length > 1 && rest[0] != 0;
        if (length + (separator ? 1 : 0) + std::strlen(rest) > kPathMax)
            refuse_too_long();
        if (separator)
            joined[length++] = '\\';
        std::strcpy(joined + length, rest);
        normalize_path(joined, normalized);
    }
    // The drive letter and the colon come first in the output.
    if (std::strlen(normalized) > kPathMax - 2)
        refuse_too_long();
    std::strcpy(output + 2, normalized);
    return name_part;
}

const char* split_last_component(char* directory, const char* path, bool bare_path_arg) {
    const size_t separator = cp932::find_last_single(path, "\\:");
    const bool found = separator != cp932::kNotFound;
    if (found && path[separator + 1] == 0 && !bare_path_arg)
        fail(Msg::wrong_path, Exit::aborted);

    // The head (the path up to and including the separator) and the
    // directory output (the bytes before the separator and one more) must
    // both fit their buffers.
    const size_t head_length = found ? separator + 1 : 0;
    if (head_length + 1 > kPathBuffer)
        refuse_too_long();

    // A drive's colon can only be the second byte, and only once.
    const void* colon = std::memchr(path, ':', head_length);
    if (colon != nullptr) {
        const auto at = static_cast<size_t>(static_cast<const char*>(colon) - path);
        if (at != 1 || std::memchr(path + 2, ':', head_length - 2) != nullptr)
            fail(Msg::wrong_path, Exit::aborted);
    }
    if (!found)
        fail(Msg::wrong_path, Exit::aborted);
    if (std::memchr(path, '*', head_length) != nullptr || std::memchr(path, '?', head_length) != nullptr) {
        fail(Msg::wrong_path, Exit::aborted);
    }

    if (separator == 0) {
        std::strcpy(directory, "\\");
    } else {
        std::memcpy(directory, path, separator);
        size_t length = separator;
        if (path[separator] == ':') {
            directory[length++] = ':';
        } else if (path[separator - 1] == ':') {
            directory[length++] = '\\';
        }
        directory[length] = 0;
    }
    return path + separator + 1;
}

void normalize_path(const char* source, char* destination) {
    destination[0] = 0;
    size_t length = 0;
    int count = 0;
    while (*source != 0) {
        char component[kPathBuffer];
        take_component(source, component);
        const size_t taken = std::strlen(component);
        source += taken;
        if (std::strcmp(component, "\\..") == 0) {
            if (count == 0 && *source == 0)
                fail(Msg::wrong_path, Exit::failed);
            if (length == 0)
                fail(Msg::wrong_path, Exit::aborted);
            length = cp932::find_last_single(destination, "\\");
            destination[length] = 0;
        } else if (std::strcmp(component, "\\.") != 0) {
            std::memcpy(destination + length, component, taken + 1);
            length += taken;
        }
        ++count;
    }
    if (length == 0)
        std::strcpy(destination, "\\");
}

void take_component(const char* source, char* destination) {
    destination[0] = '\\';
    size_t out = 1;
    const auto* s = reinterpret_cast<const uint8_t*>(source) + 1;
    while (*s != 0 && *s != '\\') {
        if (cp932::is_lead(s[0]) && cp932::is_trail(s[1])) {
            destination[out++] = static_cast<char>(s[0]);
            destination[out++] = static_cast<char>(s[1]);
            s += 2;
        } else {
            destination[out++] = static_cast<char>(cp932::upcase_ascii(*s));
            ++s;
        }
    }
    destination[out] = 0;
}

}  // namespace tarvix
