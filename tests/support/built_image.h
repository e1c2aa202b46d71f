// The image file of one test, written from an ImageBuilder: Tarvix run on it
// as drive A with the keys typed ahead, the bytes read back and judged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "image_builder.h"
#include "temp_dir.h"

namespace tarvix::test {

class BuiltImage : public ::testing::Test {
  protected:
    // Writes b to the image file, keeps its bytes for unchanged(), and runs
    // the program with "--drive A=IMAGE" and then args. Its undo journals go
    // to a directory of the run alone; the journal lines are checked and
    // taken out of standard error.
    RunResult run_on(const ImageBuilder& b, const std::vector<std::string>& args, const std::string& keys);
    // Whether the image holds what the last run was given.
    bool unchanged() const;
    // The builder b with the image file's bytes as they are now.
    ImageBuilder after(const ImageBuilder& b) const;
    // fsck.fat -n finds nothing (when fsck.fat is there, or a failure when
    // the judges are required).
    void expect_clean() const;

    // The size and the first cluster of entry index of directory dir.
    static uint32_t size_of(const ImageBuilder& a, uint16_t dir, int index);
    static uint16_t first_of(const ImageBuilder& a, uint16_t dir, int index);

    TempDir dir_;
    std::string path_ = dir_.file("disk.img");
    std::vector<uint8_t> before_;
    int runs_ = 0;
};

}  // namespace tarvix::test
