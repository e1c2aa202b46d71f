/*
 * Mounts a builder's image and readies the drive for tests that call the program's FAT code
 * directly. The image must be mounted before its parameters are read, and the bitmap is sized from
 * those parameters.
 */
#include "mounted_drive.h"

#include <optional>
#include <stdexcept>

#include "dos/disk.h"
#include "frame/driver.h"

namespace tarvix::test {

MountedDrive::MountedDrive(InProcess& proc, ImageBuilder& builder)
    : b(builder), image(builder.shared_bytes()) {
    store = proc.mount('A', image);
    const std::optional<DriveParams> params = read_drive_params(1);
    if (!params)
        throw std::runtime_error("drive A: has no parameters");
    scan_drive.take(*params);
    bitmap = allocate_cluster_bitmap(scan_drive.params());
}

std::vector<uint8_t> MountedDrive::sector(uint32_t s) const {
    const size_t size = b.geometry().bytes_per_sector;
    const auto at = image->begin() + static_cast<std::ptrdiff_t>(b.volume_offset() + s * size);
    return std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(size));
}

ImageBuilder& MountedDrive::reread() {
    // Copies the whole image, so writes made later need another call.
    b.bytes() = *image;
    return b;
}

}  // namespace tarvix::test
