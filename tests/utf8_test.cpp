// The UTF-8 codec: the edges of each length, and every form that is no
// character (overlong, surrogate, past U+10FFFF, cut short, a stray or a
// missing continuation byte).
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarvix {
namespace {

struct Decoded {
    std::string_view bytes;
    size_t length;  // 0: no character
    char32_t c;
};

constexpr Decoded kDecoded[] = {
    {{"A", 1}, 1, 0x41},
    {{"\0", 1}, 1, 0x00},
    {{"\x7F", 1}, 1, 0x7F},
    {{"AB", 2}, 1, 0x41},  // only the first character
    {{"\xC2\x80", 2}, 2, 0x80},
    {{"\xC3\xA9!", 3}, 2, 0xE9},
    {{"\xDF\xBF", 2}, 2, 0x7FF},
    {{"\xE0\xA0\x80", 3}, 3, 0x800},
    {{"\xE3\x81\x82", 3}, 3, 0x3042},
    {{"\xED\x9F\xBF", 3}, 3, 0xD7FF},  // just below the surrogates
    {{"\xEE\x80\x80", 3}, 3, 0xE000},  // just above them
    {{"\xEF\xBF\xBF", 3}, 3, 0xFFFF},
    {{"\xF0\x90\x80\x80", 4}, 4, 0x10000},
    {{"\xF4\x8F\xBF\xBF", 4}, 4, 0x10FFFF},
    // Overlong forms, '/' among them.
    {{"\xC0\xAF", 2}, 0, 0},
    {{"\xC1\xBF", 2}, 0, 0},
    {{"\xE0\x80\xAF", 3}, 0, 0},
    {{"\xE0\x9F\xBF", 3}, 0, 0},
    {{"\xF0\x80\x80\xAF", 4}, 0, 0},
    {{"\xF0\x8F\xBF\xBF", 4}, 0, 0},
    // Surrogates, a pair's two halves one after the other included.
    {{"\xED\xA0\x80", 3}, 0, 0},
    {{"\xED\xBF\xBF", 3}, 0, 0},
    {{"\xED\xA0\xBD\xED\xB8\x80", 6}, 0, 0},
    // Past U+10FFFF, and the lead bytes of the old five- and six-byte forms.
    {{"\xF4\x90\x80\x80", 4}, 0, 0},
    {{"\xF5\x80\x80\x80", 4}, 0, 0},
    {{"\xF8\x88\x80\x80\x80", 5}, 0, 0},
    {{"\xFC\x84\x80\x80\x80\x80", 6}, 0, 0},
    {{"\xFF", 1}, 0, 0},
    // Cut short.
    {{"", 0}, 0, 0},
    {{"\xC3", 1}, 0, 0},
    {{"\xE3\x81", 2}, 0, 0},
    {{"\xF0\x9F\x98", 3}, 0, 0},
    // A continuation byte alone, or missing inside a character.
    {{"\x80", 1}, 0, 0},
    {{"\xBF\x41", 2}, 0, 0},
    {{"\xC3\x41", 2}, 0, 0},
    {{"\xE3\x81\x41", 3}, 0, 0},
    {{"\xE3\xC1\x81", 3}, 0, 0},
    {{"\xF0\x9F\x98\xC0", 4}, 0, 0},
};

TEST(Utf8, DecodesEachWellFormedCharacterAndNothingElse) {
    for (const Decoded& d : kDecoded) {
        SCOPED_TRACE(testing::PrintToString(std::string(d.bytes)));
        char32_t c = 0xABCD;
        EXPECT_EQ(utf8::decode(d.bytes, &c), d.length);
        EXPECT_EQ(c, d.length != 0 ? d.c : 0xABCD) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(Utf8, EncodesTheEdgesOfEachLengthAndNoCharacterAsTheReplacement) {
    const struct {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& t : cases) {
        std::string out = "x";
        utf8::append(t.c, &out);
        EXPECT_EQ(out, "x" + t.bytes) << std::hex << static_cast<uint32_t>(t.c);
    }
}

TEST(Utf8, EveryCharacterReadsBackAsItselfAndNotWhenCutShort) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        char bytes[utf8::kMaxLength] = {};
        const size_t n = utf8::encode(c, bytes);
        ASSERT_EQ(n, utf8::sequence_length(static_cast<uint8_t>(bytes[0])))
            << std::hex << static_cast<uint32_t>(c);
        char32_t back = 0;
        ASSERT_EQ(utf8::decode(std::string_view(bytes, n), &back), n) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(back, c);
        // Cut short, the character is none.
        ASSERT_EQ(utf8::decode(std::string_view(bytes, n - 1), &back), 0u)
            << std::hex << static_cast<uint32_t>(c);
    }
}

}  // namespace
}  // namespace tarvix
