/*
 * Both parsers build a number from left to right, multiplying by the base and adding each digit.
 */
#include "base/numbers.h"

#include "base/cp932.h"
#include "base/exit.h"

namespace tarvix {

uint16_t parse_hex(char* digits) {
    for (char* p = digits; *p; ++p) *p = static_cast<char>(cp932::upcase_ascii(static_cast<uint8_t>(*p)));
    uint16_t value = 0;
    for (const char* p = digits; *p; ++p) {
        // 'A' is 0x41, so taking off 0x37 gives 10; the cast below keeps 16 bits, so 12345 ends as
        // 0x2345.
        const int digit = (*p >= 'A' && *p <= 'F') ? *p - 0x37 : *p - 0x30;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

int32_t parse_decimal(const char* digits) {
    int32_t value = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            fail(Msg::invalid_input, Exit::aborted);
        value = value * 10 + (*p - '0');
    }
    return value;
}

}  // namespace tarvix
