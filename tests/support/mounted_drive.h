// An image mounted as drive A: in process, with the drive prepared as the
// recovery driver prepares it before the first directory sector: the drive
// parameters read, the FAT of their kind made and the cluster bitmap
// allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fat/chain.h"
#include "fat/scan_drive.h"
#include "image_builder.h"
#include "in_process.h"

namespace tarvix::test {

struct MountedDrive {
    MountedDrive(InProcess& proc, ImageBuilder& builder);

    // One sector of the image as the program left it.
    std::vector<uint8_t> sector(uint32_t s) const;
    // The builder's view of the image as the program left it.
    ImageBuilder& reread();

    // The drive as a scan holds it: its parameters and its FAT.
    const DriveParams& params() const { return scan_drive.params(); }
    Fat& fat() const { return scan_drive.fat(); }

    ImageBuilder& b;
    std::shared_ptr<std::vector<uint8_t>> image;
    MemoryStore* store = nullptr;
    ScanDrive scan_drive;
    ClusterBitmap bitmap;  // the drive's cluster bitmap, all clear
};

}  // namespace tarvix::test
