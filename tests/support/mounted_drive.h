// An image mounted as drive A: in process, with the run state prepared as the
// recovery driver prepares it before the first directory sector: the drive
// parameters read, the FAT kind settled and the cluster bitmap allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fat/chain.h"
#include "image_builder.h"
#include "in_process.h"

namespace tarvix::test {

struct MountedDrive {
    MountedDrive(InProcess& proc, ImageBuilder& builder);

    // One sector of the image as the program left it.
    std::vector<uint8_t> sector(uint32_t s) const;
    // The builder's view of the image as the program left it.
    ImageBuilder& reread();

    ImageBuilder& b;
    std::shared_ptr<std::vector<uint8_t>> image;
    MemoryStore* store = nullptr;
    ClusterBitmap bitmap;  // the drive's cluster bitmap, all clear
};

}  // namespace tarvix::test
