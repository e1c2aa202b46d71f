// The seam between choosing a file and writing it: the driver hands each file
// chosen to a FileWriter as a value, and a writer that is not the in-place one
// gets everything it needs to put the file elsewhere while the volume stays
// exactly as it was.
#include "recover/file_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/driver.h"
#include "image_builder.h"
#include "in_process.h"

namespace tarvix::test {
namespace {

// What the driver handed over, copied while the sector buffer still holds it.
struct Handed {
    ChosenFile file;
    std::string entry;
};

class RecordingWriter final : public FileWriter {
  public:
    bool write(const ChosenFile& file) override {
        handed.push_back({file, std::string(reinterpret_cast<const char*>(file.entry()), 32)});
        return true;
    }
    std::vector<Handed> handed;
};

TEST(FileWriterSeam, TheChosenFileReachesTheWriterAndTheVolumeIsNotWritten) {
    struct Case {
        const char* name;
        bool fat16;
        bool in_subdir;
    };
    for (const Case& c : {Case{"FAT12, root, chain wrapped past the highest cluster", false, false},
                          Case{"FAT16, subdirectory", true, true}}) {
        SCOPED_TRACE(c.name);
        ImageBuilder b(c.fat16 ? Geometry::fat16_32m() : Geometry::floppy_1440k());
        const uint16_t top = b.max_cluster();
        uint16_t dir = 0;
        if (c.in_subdir)
            dir = b.add_dir(0, "DOCS", {20});
        b.add_file(dir, "LOW.BIN", std::string(2 * b.cluster_bytes(), 'l'), {2, 3});
        const std::string contents(3 * b.cluster_bytes() - 7, 'f');
        const int slot = b.add_file(dir, "FOO.TXT", contents, {uint16_t(top - 1), top, 4},
                                    dos_date(2001, 2, 3), dos_time(4, 5, 6));
        b.delete_entry(dir, slot);
        const std::vector<uint8_t> image = b.bytes();

        InProcess p;
        auto bytes = b.shared_bytes();
        p.mount('A', bytes);
        const RunOptions options{.list_mode = ListMode::requested, .bare_path_arg = true};
        p.keys({"", "y", "3\r"});
        RecordingWriter writer;
        std::string target = c.in_subdir ? "A:\\DOCS\\FOO.TXT" : "A:\\FOO.TXT";
        ASSERT_EQ(p.run([&] { recover_directory(target.data(), options, writer); }), 0) << p.output().err;

        ASSERT_EQ(writer.handed.size(), 1u);
        const ChosenFile& f = writer.handed[0].file;
        // Upward from the first cluster, round past the highest, on from the
        // lowest free one: the order of the file's bytes.
        EXPECT_EQ(f.clusters, (std::vector<Cluster>{Cluster(top - 1), top, 4}));
        EXPECT_EQ(f.size, contents.size());  // the clusters its old size needs: the old size
        EXPECT_EQ(std::string(f.name.begin(), f.name.end()), "FOO     TXT");
        EXPECT_EQ(f.date, dos_date(2001, 2, 3));
        EXPECT_EQ(f.time, dos_time(4, 5, 6));
        EXPECT_FALSE(f.is_directory);
        EXPECT_EQ(f.dir_cluster, dir);
        // Sixteen entries to a 512-byte sector; the subdirectory has one cluster.
        const uint32_t dir_first = c.in_subdir ? b.first_data_sector() + (dir - 2) * (b.cluster_bytes() / 512)
                                               : b.first_root_sector();
        EXPECT_EQ(f.dir_sector, dir_first + static_cast<uint32_t>(slot / 16));
        EXPECT_EQ(f.index, slot % 16);
        // The entry in the sector is the restored one; its size field is the
        // in-place writer's to set.
        EXPECT_EQ(writer.handed[0].entry.substr(0, 11), "FOO     TXT");
        EXPECT_TRUE(*bytes == image) << "the volume was written";
    }
}

}  // namespace
}  // namespace tarvix::test
