#include "names/name_chars.h"

#include "base/cp932.h"
#include "base/exit.h"

namespace tarvix {

namespace {

// A byte that, standing after a name character, can only be the trail byte of
// a double-byte character the user meant to type: a-z (never stored in a
// short name) and the forbidden characters that lie in the trail range.
bool only_a_trail_byte(uint8_t b) {
    return cp932::is_lower_ascii(b) || cp932::is_second_byte_char(b);
}

}  // namespace

int16_t classify_name_char(uint8_t first, uint8_t next, bool manual) {
    if (cp932::is_single_name_char(first)) {
        // In manual mode the whole name is the user's and every single-byte
        // character is judged on its own.
        if (next == 0 || manual)
            return 0;
        if (cp932::is_single_range(next) && !only_a_trail_byte(next))
            return 0;
    }
    if (cp932::is_lead(first) && cp932::is_trail(next))
        return 1;
    if (!cp932::is_lead(first) && only_a_trail_byte(next))
        return -1;
    return -2;
}

void check_name_chars(const char* name, bool manual) {
    // A blank may stand inside a name but never begin one: a short name of
    // a blank first byte (or no name at all) is one that fsck.fat reports as
    // bad and other tools do not list.
    if (name[0] == ' ')
        fail(Msg::invalid_file_name, Exit::aborted);
    // The byte after the eleventh is the terminating zero, so a lead byte in
    // the last position has no trail byte and is refused.
    int i = 0;
    while (i < 11) {
        const int16_t r =
            classify_name_char(static_cast<uint8_t>(name[i]), static_cast<uint8_t>(name[i + 1]), manual);
        if (r < 0)
            fail(Msg::invalid_file_name, Exit::aborted);
        i += r == 1 ? 2 : 1;
    }
}

char* upcase_name(char* name) {
    int i = 0;
    for (int chars = 0; chars < 11 && name[i] != 0; ++chars) {
        const auto b = static_cast<uint8_t>(name[i]);
        if (cp932::is_lead(b)) {
            if (name[i + 1] == 0)
                break;
            i += 2;
        } else {
            name[i] = static_cast<char>(cp932::upcase_ascii(b));
            ++i;
        }
    }
    return name;
}

}  // namespace tarvix
