#include "base/cp932.h"

namespace tarvix::cp932 {

ByteType byte_type_at(const char* text, size_t pos) {
    ByteType type = ByteType::Invalid;
    bool after_lead = false;
    for (size_t i = 0; i <= pos; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b == 0) return ByteType::Invalid;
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

}  // namespace tarvix::cp932
