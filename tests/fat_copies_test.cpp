// A volume with more than two FAT copies (mkfs.fat -f 3 makes one): a
// recovery writes the new chain into every copy, in order, before the
// directory sector, so that the copies stay equal and fsck.fat finds nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/volume.h"
#include "fat/fat_window.h"
#include "files.h"
#include "frame/driver.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "recover/file_writer.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// The in-place writer, keeping where the drive's FAT window lay once the
// file's writes were done.
class WindowAfterWrite final : public FileWriter {
  public:
    bool claim(int drive_index) override { return in_place_.claim(drive_index); }
    bool write(const ChosenFile& file) override {
        const bool written = in_place_.write(file);
        window = file.drive->fat().main_window().span();
        return written;
    }
    FatWindowSpan window;

  private:
    InPlaceWriter in_place_;
};

TEST(FatCopies, ARecoveryWritesEveryCopyInOrderThenTheDirectorySector) {
    for (bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
        Geometry g = fat16 ? Geometry::fat16_32m() : Geometry::floppy_1440k();
        g.fat_count = 3;
        ImageBuilder b(g);
        b.delete_entry(0, b.add_file(0, "FOO.TXT", std::string(3 * b.cluster_bytes() - 7, 'f')));
        b.add_file(0, "KEEP.TXT", "keep", {10});
        InProcess p;
        auto bytes = b.shared_bytes();
        p.mount('A', bytes);
        const RunOptions options{.list_mode = ListMode::requested, .bare_path_arg = true};
        p.keys({"", "y", "3\r"});
        host::write_log_start();
        char target[] = "A:\\FOO.TXT";
        WindowAfterWrite writer;
        ASSERT_EQ(p.run([&] { recover_directory(target, options, writer); }), 0) << p.output().err;

        // The chain's entries lie in the window's first sector: that one
        // sector changes, and only it is written, to each copy.
        const FatWindowSpan& window = writer.window;
        const uint32_t first = window.first_sector;
        ASSERT_GT(window.sector_count, 1u);
        const uint32_t spf = b.sectors_per_fat();
        const std::vector<host::WriteRecord> expected = {{'A', first, 1, 0},
                                                         {'A', first + spf, 1, 0},
                                                         {'A', first + 2 * spf, 1, 0},
                                                         {'A', b.first_root_sector(), 1, 0}};
        EXPECT_EQ(host::write_log_take(), expected);
        ImageBuilder after = b;
        after.bytes() = *bytes;
        for (int copy = 0; copy < 3; ++copy) {
            EXPECT_EQ(after.fat_copy(copy, 2), 3) << "copy " << copy;
            EXPECT_EQ(after.fat_copy(copy, 4), after.end_mark()) << "copy " << copy;
        }
    }
}

// fsck.fat 4.2 checks volumes of one or two FATs only ("Currently, only 1 or
// 2 FATs are supported, not 3."). What it can judge is the same volume with
// the first copy and one other: the boot sector says 2 FATs, the copy not
// kept is cut out and the volume is that much shorter, so the root directory
// and every cluster keep their contents.
std::string two_fat_view(const std::string& image, uint32_t bps, uint32_t reserved, uint32_t spf,
                         int other_copy) {
    std::string view = image.substr(0, (reserved + spf) * bps) +
                       image.substr((reserved + other_copy * spf) * bps, spf * bps) +
                       image.substr((reserved + 3 * spf) * bps);
    view[16] = 2;
    const auto field = [&](int at, int width, uint32_t value) {
        for (int i = 0; i < width; ++i) view[at + i] = static_cast<char>(value >> (8 * i));
    };
    const auto u8 = [&](int at) { return static_cast<uint32_t>(static_cast<uint8_t>(view[at])); };
    const uint32_t total16 = u8(19) | u8(20) << 8;
    if (total16 != 0)
        field(19, 2, total16 - spf);
    else
        field(32, 4, (u8(32) | u8(33) << 8 | u8(34) << 16 | u8(35) << 24) - spf);
    return view;
}

// Through the real binary on volumes that mkfs.fat made with three FATs and
// mtools filled: afterwards the three copies are byte for byte the same,
// fsck.fat finds nothing in the volume seen with the first copy and either
// other one, and the file reads back.
TEST(FatCopies, AThreeFatVolumeMadeByMkfsIsCleanAfterARecovery) {
    TARVIX_NEED_TOOLS("mkfs.fat", "fsck.fat", "mcopy", "mdel");
    struct Case {
        const char* fat;
        const char* size_kib;
    };
    for (const Case& c : {Case{"12", "1440"}, Case{"16", "16384"}}) {
        SCOPED_TRACE(std::string("FAT") + c.fat);
        TempDir dir;
        const std::string img = dir.file("img");
        const std::string m = "MTOOLSRC=" + dir.file("rc") + " ";
        ASSERT_EQ(shell("printf 'mtools_skip_check=1\\n' > " + dir.file("rc")).status, 0);
        ASSERT_EQ(shell(std::string("mkfs.fat -F ") + c.fat + " -f 3 --invariant -C " + img + " " +
                        c.size_kib + " >/dev/null")
                      .status,
                  0);
        std::string contents;
        for (int i = 0; i < 900; ++i) contents += "line " + std::to_string(i) + "\n";
        write_file(dir.file("in"), contents);
        ASSERT_EQ(shell(m + "mcopy -i " + img + " " + dir.file("in") + " ::LETTER.TXT").status, 0);
        ASSERT_EQ(shell(m + "mcopy -i " + img + " " + dir.file("in") + " ::KEEP.TXT").status, 0);
        ASSERT_EQ(shell(m + "mdel -i " + img + " ::LETTER.TXT").status, 0);

        const std::string boot = read_file(img).substr(0, 32);
        const auto u8 = [&](int at) { return static_cast<uint32_t>(static_cast<uint8_t>(boot[at])); };
        ASSERT_EQ(u8(16), 3u);
        const uint32_t bps = u8(11) | u8(12) << 8, reserved = u8(14) | u8(15) << 8,
                       spf = u8(22) | u8(23) << 8;
        const uint32_t cluster = bps * u8(13);
        const std::string count = std::to_string((contents.size() + cluster - 1) / cluster);

        const RunResult r =
            run_tarvix({"--console=cp932", "--drive", "A=" + img, "A:\\LETTER.TXT"}, "y" + count + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(message_cp932(22)), std::string::npos) << r.err;

        const std::string after = read_file(img);
        const std::string copy1 = after.substr(reserved * bps, spf * bps);
        EXPECT_EQ(after.substr((reserved + spf) * bps, spf * bps), copy1);
        EXPECT_EQ(after.substr((reserved + 2 * spf) * bps, spf * bps), copy1);
        for (int other : {1, 2}) {
            write_file(dir.file("view"), two_fat_view(after, bps, reserved, spf, other));
            const ShellResult check = shell("fsck.fat -n " + dir.file("view"));
            EXPECT_EQ(check.status, 0) << "copies 1 and " << other + 1 << "\n" << check.output;
        }
        ASSERT_EQ(shell(m + "mcopy -n -i " + img + " ::LETTER.TXT " + dir.file("out")).status, 0);
        EXPECT_EQ(read_file(dir.file("out")), contents);
        ASSERT_EQ(shell(m + "mcopy -n -i " + img + " ::KEEP.TXT " + dir.file("keep")).status, 0);
        EXPECT_EQ(read_file(dir.file("keep")), contents);
    }
}

}  // namespace
}  // namespace tarvix::test
