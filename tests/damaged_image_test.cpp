// Damaged images are outside input: whatever bytes a disk holds, a scan of it
// ends with a message and an exit code, never with a crash, a hang or an
// access outside a buffer (the sanitizer build runs this too), and it writes
// only where it may: a listing nothing at all, a recovery FAT sectors and
// single directory sectors, each change of the image one the write log holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "disk/volume.h"
#include "frame/driver.h"
#include "image_builder.h"
#include "in_process.h"

namespace tarvix::test {
namespace {

// Where the sectors of the logged writes lie: every changed byte of the
// image inside one of them, and each of them FAT sectors (between the
// reserved sectors and the root directory) or one sector further on. Empty
// when all is well.
std::string unexpected_writes(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                              const std::vector<host::WriteRecord>& log) {
    const host::Volume* v = host::volume_at(0);
    if (v == nullptr)
        return "drive A: is gone";
    const DriveParams& p = v->params;
    for (const host::WriteRecord& w : log) {
        const bool fat = w.first >= p.first_fat_sector && w.first + w.count <= p.first_root_sector;
        if (!fat && !(w.count == 1 && w.first >= p.first_root_sector))
            return "a write of " + std::to_string(w.count) + " sectors at sector " + std::to_string(w.first);
    }
    // Sector by sector, with memcmp: the images are up to 32 MiB.
    const uint32_t bps = p.bytes_per_sector;
    for (uint64_t at = v->offset; at < before.size(); at += bps) {
        const size_t n = std::min<size_t>(bps, before.size() - at);
        if (std::memcmp(before.data() + at, after.data() + at, n) == 0)
            continue;
        const uint64_t sector = (at - v->offset) / bps;
        bool logged = false;
        for (const host::WriteRecord& w : log)
            logged = logged || (sector >= w.first && sector < w.first + w.count);
        if (!logged)
            return "sector " + std::to_string(sector) + " changed without a write";
    }
    return {};
}

ImageBuilder sample_volume(bool fat16) {
    Geometry g;
    if (fat16)
        g = Geometry::fat16_32m();
    ImageBuilder b(g);
    const uint16_t sub = b.add_dir(0, "SUB", {});
    for (int i = 0; i < 6; ++i) {
        b.delete_entry(sub, b.add_file(sub, std::string("F") + std::to_string(i) + ".TXT",
                                       std::string(700 + 300 * i, 'f')));
    }
    b.delete_entry(0, b.add_file(0, "ROOT.TXT", std::string(2000, 'r')));
    b.add_file(0, "LIVE.TXT", "live");
    return b;
}

TEST(DamagedImage, EveryScanOfARandomlyDamagedVolumeEndsCleanly) {
    for (bool fat16 : {false, true}) {
        const ImageBuilder clean = sample_volume(fat16);
        // The damage falls on the boot sector, the FATs, the root directory
        // and the first clusters, where the program's decisions are read from.
        const size_t span =
            static_cast<size_t>(clean.first_data_sector() + 8) * clean.geometry().bytes_per_sector;
        std::vector<uint8_t> before;
        for (unsigned seed = 1; seed <= 150; ++seed) {
            std::mt19937 rng(seed);
            auto bytes = clean.shared_bytes();
            const int flips = 1 + static_cast<int>(rng() % 24);
            for (int i = 0; i < flips; ++i) (*bytes)[rng() % span] = static_cast<uint8_t>(rng());
            // The image before each run; assigned, not constructed, so that
            // its 32 MiB are allocated once.
            before.assign(bytes->begin(), bytes->end());
            for (const char* target : {"A:\\", "A:\\SUB\\", "A:\\SUB\\X0.TXT", "A:\\XOOT.TXT"}) {
                InProcess p;
                try {
                    p.mount('A', bytes);
                } catch (const std::runtime_error&) {
                    break;  // refused at mount, as it should be for a broken boot sector
                }
                p.keys({"", "y", "1\r", "y", "1\r"});
                std::string t = target;
                int16_t result = 0;
                host::write_log_start();
                const int code = p.run([&] { result = recover_directory(t.data(), RunOptions{}); });
                const std::vector<host::WriteRecord> log = host::write_log_take();
                if (t.back() == '\\') {
                    EXPECT_TRUE(log.empty()) << "seed " << seed << " " << target;
                    EXPECT_TRUE(*bytes == before) << "seed " << seed << " " << target;
                }
                EXPECT_EQ(unexpected_writes(before, *bytes, log), "") << "seed " << seed << " " << target;
                if (!log.empty())
                    before.assign(bytes->begin(), bytes->end());
                // The driver returns only after a failure it reported (-1);
                // every other end is one of the program's exit codes.
                if (code == InProcess::kReturned) {
                    EXPECT_EQ(result, -1) << "seed " << seed << " " << target;
                } else {
                    EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 3 || code == 5)
                        << "seed " << seed << " " << target << " exit " << code;
                }
            }
        }
    }
}

// Targets are outside input too: any bytes typed as the target, however long
// or odd (separators, dots, wildcards, lead bytes with or without their trail
// byte), end the run with a message and an exit code.
TEST(DamagedInput, RandomTargetsEndCleanly) {
    const ImageBuilder image = sample_volume(false);
    const std::string alphabet[] = {"\\",  ":",        ".",    "..",   "*", "?", "A", "a",
                                    "SUB", "\x95\x5C", "\x81", "\xE5", "/", " ", "X"};
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        std::string target;
        const size_t pieces = rng() % (i % 10 == 0 ? 120 : 12);
        for (size_t k = 0; k < pieces; ++k) target += alphabet[rng() % std::size(alphabet)];
        InProcess p;
        p.mount('A', image.shared_bytes());
        RunOptions options;
        options.manual_mode = rng() % 3 == 0 ? ManualMode::search : ManualMode::off;
        options.bare_path_arg = rng() % 2 == 0;
        options.list_mode = options.bare_path_arg ? ListMode::requested : ListMode::recovery;
        p.keys({"", "\x1b"});
        int16_t result = 0;
        const int code = p.run([&] { result = recover_directory(target.data(), options); });
        // As above: the driver's -1 (exit code 255), or one of the exit
        // codes a scan ends with; 4 is the host's, before any scan.
        if (code == InProcess::kReturned) {
            EXPECT_EQ(result, -1) << target;
        } else {
            EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 3 || code == 5)
                << target << " exit " << code;
        }
    }
}

}  // namespace
}  // namespace tarvix::test
