// The fuzz target's runs inside the test suite (and so under the sanitizers):
// every input kept in tests/fuzz/regression is replayed through the same
// entry as the fuzzer uses, and a few built inputs show that the harness
// really reaches the listing, the recovery's writes and manual mode.
//
// The directory keeps every input that found a fault, and small inputs the
// fuzzer made that end the run in each of its ways (a rebuilt file, a manual
// file, each failing exit code, a medium refused at mount). A file named
// NAME-exitN.bin must end with exit code N.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "files.h"
#include "fuzz_input.h"
#include "harness.h"
#include "image_builder.h"

namespace tarvix::fuzz {
namespace {

using test::ImageBuilder;
using test::message_cp932;
using test::read_bytes;

TEST(FuzzRegression, EveryKeptInputEndsCleanly) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(TARVIX_FUZZ_REGRESSION_DIR)) {
        if (entry.path().extension() == ".bin")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no inputs in " << TARVIX_FUZZ_REGRESSION_DIR;
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> input = read_bytes(path);
        const Outcome o = run_input(input.data(), input.size());
        EXPECT_EQ(o.fault, "");
        std::smatch m;
        const std::string name = path.filename().string();
        if (std::regex_search(name, m, std::regex(R"(-exit(\d+)\.bin$)"))) {
            EXPECT_TRUE(o.mounted);
            EXPECT_EQ(o.code, std::stoi(m[1])) << o.err;
        }
    }
}

// LETTER.TXT, deleted, had 3 clusters.
ImageBuilder floppy_with_deleted_letter() {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", std::string(1300, 'l')));
    b.add_file(0, "KEEP.TXT", "keep", {20});
    return b;
}

TEST(FuzzHarness, RunsListingsRecoveriesAndManualModeThroughTheProgramsEntry) {
    const ImageBuilder b = floppy_with_deleted_letter();
    struct Case {
        const char* name;
        uint8_t run;
        uint16_t n1;
        uint32_t n2;
        std::string target;
        std::string keys;
        int code;
        bool writes;
        std::string err_end;
    };
    const Case cases[] = {
        {"listing", 0x00, 0, 0, "A:\\", "", 0, false, message_cp932(26) + message_cp932(40)},
        {"recovery", 0x00, 0, 0, "A:\\LETTER.TXT",
         "\xFFy\xFF"
         "3\r",
         0, true, message_cp932(22) + message_cp932(17)},
        {"recovery, keys run out", 0x00, 0, 0, "A:\\LETTER.TXT", "", 2, false, message_cp932(27)},
        {"records", 0xC0, 0, 0, "A:\\", "", 0, false, ""},
        {"records of a tree", 0xD0, 0, 0, "A:\\", "", 0, false, ""},
        {"records of a file", 0xC0, 0, 0, "A:\\LETTER.TXT", "", 4, false,
         "tarvix: --list-format: lists a directory; the target names a file\n"},
        {"manual, -m/30/2", 0x80, 0x30, 2, "NEW.TXT", "", 0, true, message_cp932(22)},
        {"copy-out", 0xE0, 0, 0, "A:\\LETTER.TXT",
         "\xFFy\xFF"
         "3\r",
         0, false, "/LETTER.TXT (1300 bytes)\n" + message_cp932(17)},
        {"copy-out, manual, -m//2", 0xE0, 2, 2, "NEW.TXT", "", 0, false, "/NEW.TXT (1024 bytes)\n"},
        {"view mode, ESC at the first cluster", 0x10, 0, 0, "A:\\LETTER.TXT",
         "\xFFy\xFF"
         "3\r\xFF\x1b",
         1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> input = encode_input(b.bytes(), c.run, c.n1, c.n2, c.target, c.keys);
        const Outcome o = run_input(input.data(), input.size());
        EXPECT_EQ(o.fault, "");
        EXPECT_TRUE(o.mounted);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_EQ(o.writes != 0, c.writes) << o.writes;
        ASSERT_GE(o.err.size(), c.err_end.size()) << o.err;
        EXPECT_EQ(o.err.substr(o.err.size() - c.err_end.size()), c.err_end);
    }
}

}  // namespace
}  // namespace tarvix::fuzz
