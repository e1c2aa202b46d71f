// The code page 932 tables the program carries, checked entry by entry
// against the C library's CP932 converter, which they were made from; and the
// catalogue made when the program is built, against the same converter.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "base/cp932.h"
#include "base/cp932_text.h"
#include "console/messages.h"
#include "harness.h"
#include "host/encoding.h"
#include "in_process.h"

namespace tarvix {
namespace {

// An iconv descriptor for the length of a test.
class Converter {
  public:
    // iconv_open takes the target encoding first and the source second, so the arguments read "to,
    // from". An unknown name does not throw; ok() turns false, and the tests assert it before they
    // convert anything.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // All of in, or false.
    bool convert(const std::string& in, std::string* out) {
        // Puts the descriptor back in its initial state, so that a conversion that failed halfway
        // cannot affect the next text.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Four output bytes for each input byte cover the widest case, one UTF-32 unit for a
        // single byte; the 8 more leave room for the flush and for an empty input.
        std::string buf(in.size() * 4 + 8, '\0');
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        char* dst = buf.data();
        size_t dst_left = buf.size();
        // iconv stops with -1 at an invalid or cut-off sequence. Output made before that point is
        // dropped, and *out keeps its old value.
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0)
            return false;
        // A call without input writes out what the converter still holds back; without it the end
        // of a text could be lost.
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1))
            return false;
        buf.resize(buf.size() - dst_left);
        *out = std::move(buf);
        return true;
    }

  private:
    iconv_t cd_;
};

// Encodes one code point by its range: U+20AC takes the three-byte branch and gives E2 82 AC.
// Surrogates are not refused here, so the caller has to skip them.
std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Typed text as the C library would take it: converted, and kept only when it
// reads back unchanged.
struct LibraryReference {
    Converter to_cp932{"CP932", "UTF-8"};
    Converter to_utf8{"UTF-8", "CP932"};
    bool convert(const std::string& in, std::string* out) {
        std::string code;
        std::string back;
        // The way back matters because CP932 holds some characters under two codes and a converter
        // may substitute a similar one; a text that returns changed counts as not convertible.
        // *out is set only on success.
        if (!to_cp932.convert(in, &code) || !to_utf8.convert(code, &back) || back != in)
            return false;
        *out = code;
        return true;
    }
};

TEST(Cp932Tables, EveryPairHasTheCharacterTheLibraryGivesIt) {
    Converter library("UTF-32LE", "CP932");
    ASSERT_TRUE(library.ok());
    int pairs = 0;
    for (int lead = 0; lead < 0x100; ++lead) {
        for (int trail = 0; trail < 0x100; ++trail) {
            const auto l = static_cast<uint8_t>(lead);
            const auto t = static_cast<uint8_t>(trail);
            // Stays 0 for bytes that form no pair and for pairs the library does not convert, so
            // both lookups must return 0 there.
            char32_t expected = 0;
            std::string out;
            if (cp932::is_lead(l) && cp932::is_trail(t)) {
                ++pairs;
                // Four bytes are exactly one UTF-32 unit; a result of another length leaves
                // expected at 0.
                if (library.convert(std::string{static_cast<char>(l), static_cast<char>(t)}, &out) &&
                    out.size() == 4) {
                    // Joins the little-endian bytes: the pair 82 A0 comes out as 42 30 00 00,
                    // which gives 0x3042. The top byte is widened to char32_t first, so that its
                    // shift by 24 is not done in a signed int.
                    expected = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
                               static_cast<uint8_t>(out[2]) << 16 |
                               static_cast<char32_t>(static_cast<uint8_t>(out[3])) << 24;
                }
            }
            ASSERT_EQ(cp932::pair_char(l, t), expected) << std::hex << lead << " " << trail;
            ASSERT_EQ(host::cp932_pair_char(l, t), expected) << std::hex << lead << " " << trail;
        }
    }
    // 11,280 pairs. Without this count, an is_lead or is_trail that accepts too little would go
    // unnoticed, since expected would simply be 0.
    EXPECT_EQ(pairs, 60 * 188);
}

TEST(Cp932Tables, EveryCharacterConvertsAsTheLibraryConvertsIt) {
    LibraryReference library;
    ASSERT_TRUE(library.to_cp932.ok() && library.to_utf8.ok());
    int present = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string in = utf8_of(c);
        std::string expected;
        const bool converts = library.convert(in, &expected);
        // A marker that shows whether a refused conversion left the output alone.
        std::string out = "unchanged";
        ASSERT_EQ(host::utf8_to_cp932(in, &out), converts) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(out, converts ? expected : "unchanged") << std::hex << static_cast<uint32_t>(c);
        present += converts ? 1 : 0;
    }
    // ASCII, the half-width katakana and the double-byte characters.
    EXPECT_EQ(present, 128 + cp932::kFromUnicodeCount);
}

TEST(Cp932Tables, MalformedUtf8IsRefusedAsTheLibraryRefusesIt) {
    LibraryReference library;
    ASSERT_TRUE(library.to_cp932.ok() && library.to_utf8.ok());
    // Every one- and two-byte text, every three-byte text on the lead bytes
    // whose second byte is restricted (E0 overlongs, ED surrogates) or not
    // (E3), and four-byte texts around U+10FFFF.
    std::vector<std::string> texts;
    for (int a = 0; a < 0x100; ++a) {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 0x100; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    // Second and third bytes run from 70 to CF, past both ends of the continuation range 80 to BF.
    for (int a : {0xE0, 0xE3, 0xED, 0xEF}) {
        for (int b = 0x70; b < 0xD0; ++b) {
            for (int c = 0x70; c < 0xD0; ++c)
                texts.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        }
    }
    // F0 needs a second byte from 90 up and F4 one up to 8F, so the values sit on both sides of
    // each limit; F5, F8 and FC never start a valid character.
    for (int a : {0xF0, 0xF4, 0xF5, 0xF8, 0xFC}) {
        for (int b : {0x80, 0x8F, 0x90, 0xBF, 0xC0})
            texts.push_back({static_cast<char>(a), static_cast<char>(b), '\x80', '\x80'});
    }
    // Well-formed texts are among these too, so acceptance is compared as well as refusal.
    for (const std::string& in : texts) {
        std::string expected;
        const bool converts = library.convert(in, &expected);
        std::string out = "unchanged";
        ASSERT_EQ(host::utf8_to_cp932(in, &out), converts) << testing::PrintToString(in);
        ASSERT_EQ(out, converts ? expected : "unchanged") << testing::PrintToString(in);
    }
}

TEST(Cp932Tables, TheUtf8ConsoleShowsEveryPairAsTheLibraryDoes) {
    Converter library("UTF-8", "CP932");
    ASSERT_TRUE(library.ok());
    // U+FFFD in UTF-8, expected once for a whole pair the library cannot convert, not once per
    // byte.
    const std::string replacement = "\xEF\xBF\xBD";
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!cp932::is_lead(static_cast<uint8_t>(lead)))
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!cp932::is_trail(static_cast<uint8_t>(trail)))
                continue;
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            std::string expected;
            if (!library.convert(pair, &expected))
                expected = replacement;
            // A new converter for each pair, so that nothing is carried over from the one before.
            host::Cp932ToUtf8 console;
            std::string shown;
            console.convert(pair.data(), pair.size(), &shown);
            ASSERT_EQ(shown, expected) << std::hex << lead << " " << trail;
        }
    }
}

TEST(Cp932Tables, TheCatalogueMadeAtBuildTimeIsTheLibrarysConversion) {
    for (int n = 0; n < kMessageCount; ++n) {
        // Made anew for each message, so that err is compared with one message at a time.
        test::InProcess ip;
        print_message(static_cast<Msg>(n));
        EXPECT_EQ(ip.output().err, test::message_cp932(n)) << "message " << n;
    }
}

}  // namespace
}  // namespace tarvix
