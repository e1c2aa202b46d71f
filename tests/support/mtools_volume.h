// A FAT12 or FAT16 volume made by mkfs.fat, the test's parameter ("12": a
// 1.44 MB floppy of 512-byte clusters, "16": 16 MiB of 2 KiB clusters),
// filled and read back by mtools, and Tarvix run on it to bring files back.
// Plain names go through mtools' default code page; code page 932 names
// (written in UTF-8) through a second rc file and a UTF-8 locale.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "temp_dir.h"

namespace tarvix::test {

class MtoolsVolume : public ::testing::TestWithParam<const char*> {
  protected:
    // Makes the volume and reads its layout from the boot sector. Call it in
    // SetUp once the tools the test needs are known to be there.
    void make_volume();

    // The start of an mtools command on the volume: "... mcopy -i IMG ".
    std::string m(const std::string& command) const;
    std::string m932(const std::string& command) const;
    // Copies bytes onto the volume as name.
    void put(const std::string& name, const std::string& bytes, bool jp = false);
    // The file's bytes as mtools reads them.
    std::string get(const std::string& name, bool jp = false);
    // How many clusters a file of size bytes takes, as the count typed.
    std::string count_for(size_t size) const;

    // A run that brings target back, keys typed ahead: --console=cp932, the
    // volume as drive A, then host and target. Its undo journal goes to a
    // directory of the run alone; the journal lines are checked and taken out
    // of standard error, and the journal's path is kept in journal_.
    RunResult bring_back(const std::string& target, const std::string& keys,
                         const std::vector<std::string>& host = {});
    // fsck.fat -n finds nothing.
    void expect_clean() const;

    TempDir dir_;
    std::string d_ = dir_.path();
    std::string img_ = dir_.file("img");
    bool fat12_ = true;
    size_t cluster_bytes_ = 0;
    uint64_t data_start_ = 0;  // the byte offset of cluster 2
    std::string journal_;      // the last run's journal, "" when it made none
    int runs_ = 0;
};

}  // namespace tarvix::test
