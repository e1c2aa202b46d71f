// Which code page 932 bytes may stand in a short name, upper-casing, and the
// 8.3 form of a typed name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/print.h"
#include "harness.h"
#include "in_process.h"
#include "names/name_chars.h"
#include "names/short_name.h"

namespace tarvix {
namespace {

using test::InProcess;

TEST(ClassifyNameChar, FollowsTheByteAfterUnlessInManualMode) {
    struct Case {
        uint8_t first, next;
        int16_t normal, manual;
    };
    const std::vector<Case> cases = {
        {'A', 0, 0, 0},       {'A', '.', 0, 0},     {'A', 'B', 0, 0},     {'A', 'b', -1, 0},
        {'A', 0x5C, -1, 0},   {'A', '[', -1, 0},    {'A', '|', -1, 0},    {'A', 0x82, -2, 0},
        {'A', 0x7F, -2, 0},   {'A', 0x80, -2, 0},   {'A', 0xA0, -2, 0},   {'A', 0xE0, -2, 0},
        {'A', 0x1F, -2, 0},   {0x95, 0x5C, 1, 1},   {0x81, 0x20, -2, -2}, {0xFC, 0xFC, 1, 1},
        {0xE0, 0x7F, -2, -2}, {'*', 'x', -1, -1},   {'*', 'X', -2, -2},   {0xA0, 'X', -2, -2},
        {0xB1, 'X', 0, 0},    {0xDF, 0xA1, 0, 0},   {0x20, 'X', 0, 0},    {0x20, 0, 0, 0},
        {0xFD, 'a', -1, -1},  {0x80, 0x5C, -1, -1}, {'.', 'Z', -2, -2},   {'+', 0, -2, -2},
    };
    InProcess ip;
    for (const Case& c : cases) {
        EXPECT_EQ(classify_name_char(c.first, c.next, false), c.normal)
            << std::hex << +c.first << " " << +c.next;
        EXPECT_EQ(classify_name_char(c.first, c.next, true), c.manual)
            << std::hex << +c.first << " " << +c.next;
    }
}

TEST(CheckNameChars, AcceptsValidNamesAndRefusesWithMessage10) {
    InProcess ip;
    for (const std::string name : {"AB      TXT", "ABCDEFGHI\x95\x5C",
                                   "\x95\x5C"
                                   "a       x",
                                   "A B     TXT"}) {
        EXPECT_EQ(ip.run([&] { check_name_chars(name.c_str(), true); }), InProcess::kReturned) << name;
    }
    EXPECT_EQ(ip.output().err, "");
    // A forbidden character, the dot that X.Y.Z leaves in its 11-byte form,
    // a lead byte whose trail byte would be the terminating zero, and a blank
    // as the first byte (an empty name is all blanks).
    for (const std::string name :
         {"A+B        ", "X       Y.Z", "ABCDEFGHIJ\x95", " AB     TXT", "           "}) {
        EXPECT_EQ(ip.run([&] { check_name_chars(name.c_str(), true); }), 2) << name;
        EXPECT_EQ(ip.output().err, test::message_cp932(10)) << name;
    }
}

TEST(UpcaseName, ChangesOnlySingleByteLetters) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"abc     txt", "ABC     TXT"},
        // The trail byte 0x61 of 0x82 0x61 is a letter code and stays.
        {"\x82\x61"
         "b      x\x82\x61",
         "\x82\x61"
         "B      X\x82\x61"},
        {"\xB1\xB2z        ", "\xB1\xB2Z        "},
        // A lead byte before the terminator ends the walk.
        {"a\x95", "A\x95"},
    };
    for (const Case& c : cases) {
        std::string name = c.in;
        EXPECT_EQ(upcase_name(name.data()), name.data());
        EXPECT_EQ(name, c.out);
    }
}

TEST(FormShortName, PadsNameAndExtensionOrRefusesWithMessage10) {
    struct Case {
        std::string typed, formed;  // formed empty: refused, exit code 1
    };
    const std::string nichi = "\x93\xFA";  // 日
    const std::string hyo = "\x95\x5C";    // 表
    const std::vector<Case> cases = {
        {"FOO.TXT", "FOO     TXT"},
        {"README", "README     "},
        {"ABCDEFGH.XYZ", "ABCDEFGHXYZ"},
        {"", "           "},
        {"FOO.", "FOO        "},
        {"X.Y.Z", "X       Y.Z"},
        {"foo.txt", "foo     txt"},
        {"ABCDEFGHI", ""},
        {"ABCDEFGHI.X", ""},
        {"A.XYZW", ""},
        {nichi + hyo + nichi + hyo + ".TXT", nichi + hyo + nichi + hyo + "TXT"},
        {nichi + hyo + nichi + hyo, nichi + hyo + nichi + hyo + "   "},
        {nichi + hyo + nichi + hyo + nichi, ""},
        {nichi + hyo + nichi + hyo + nichi + ".T", ""},
        {"A." + hyo, "A       " + hyo + " "},
        // 0x81 0x2E is no dot: the byte after a lead byte never separates.
        {"\x81.TXT", "\x81.TXT      "},
    };
    InProcess ip;
    for (const Case& c : cases) {
        char work[13] = {};
        char output[12] = {};
        std::memcpy(work, c.typed.data(), c.typed.size());
        const char* formed = nullptr;
        const int code = ip.run([&] { formed = form_short_name(work, output); });
        const std::string err = ip.output().err;
        if (c.formed.empty()) {
            EXPECT_EQ(code, 1) << c.typed;
            EXPECT_EQ(err, test::message_cp932(10)) << c.typed;
        } else {
            ASSERT_EQ(code, InProcess::kReturned) << c.typed;
            EXPECT_EQ(std::string(formed), c.formed) << c.typed;
        }
    }
}

}  // namespace
}  // namespace tarvix
