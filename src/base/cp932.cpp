#include "base/cp932.h"

#include <cstring>

namespace tarvix::cp932 {

ByteType byte_type_at(const char* text, size_t pos) {
    ByteType type = ByteType::Invalid;
    bool after_lead = false;
    for (size_t i = 0; i <= pos; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b == 0)
            return ByteType::Invalid;
        if (after_lead) {
            type = is_trail(b) ? ByteType::Trail : ByteType::Invalid;
            after_lead = false;
        } else if (is_lead(b)) {
            type = ByteType::Lead;
            after_lead = true;
        } else {
            type = ByteType::Single;
        }
    }
    return type;
}

size_t find_last_single(const char* text, const char* chars) {
    size_t found = kNotFound;
    for (size_t i = 0; text[i] != 0; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (is_lead(b)) {
            // The byte after a lead byte is its trail byte or invalid; either
            // way it is no single-byte character.
            if (text[i + 1] == 0)
                break;
            ++i;
        } else if (std::strchr(chars, b) != nullptr) {
            found = i;
        }
    }
    return found;
}

namespace {
// The terminating zero of the set strings is no member.
bool in_set(const char* set, size_t size, uint8_t b) {
    return b != 0 && std::memchr(set, b, size - 1) != nullptr;
}
}  // namespace

bool is_forbidden_name_char(uint8_t b) {
    return in_set(kForbiddenNameChars, sizeof kForbiddenNameChars, b);
}

bool is_second_byte_char(uint8_t b) {
    return in_set(kSecondByteChars, sizeof kSecondByteChars, b);
}

}  // namespace tarvix::cp932
