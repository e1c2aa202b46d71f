#include "dos/disk.h"

#include "base/exit.h"
#include "disk/fsinfo.h"
#include "disk/volume.h"
#include "host/console.h"
#include "volume/reader.h"

namespace tarvix {

std::optional<DriveParams> read_drive_params(uint8_t drive) {
    if (drive < 1 || drive > 26)
        return std::nullopt;
    const host::Volume* volume = host::volume_at(drive - 1);
    if (volume == nullptr)
        return std::nullopt;
    return volume->params;
}

int absolute_disk_io(int interrupt, uint16_t drive_index, uint8_t* buffer, uint32_t first_sector,
                     uint16_t count) {
    // The host always reports DOS 6.20, so the large-partition form is the only
    // one: the whole 32-bit sector number reaches the transfer.
    const host::SectorResult r = interrupt == kAbsWrite
                                     ? host::write_sectors(drive_index, first_sector, count, buffer)
                                     : host::read_sectors(drive_index, first_sector, count, buffer);
    // Every caller of the program ends with its own message on a failure;
    // the sector and the system's reason come first, which DOS never told.
    host::report_transfer_failure(r);
    return r.ok() ? 0 : 1;
}

void fsinfo_after_file(uint16_t drive_index, uint32_t clusters) {
    const host::SectorResult r = host::fsinfo_clusters_taken(drive_index, clusters);
    if (r.ok())
        return;
    host::report_transfer_failure(r);
    const host::Volume* v = host::volume_at(drive_index);
    host::console_write_native(host::Stream::Err, "tarvix: " + (v != nullptr ? v->name : std::string()) +
                                                      ": the FSInfo sector's free count was not updated; "
                                                      "fsck.fat corrects it\n");
}

uint32_t cluster_to_sector(const DriveParams& dp, Cluster cluster) {
    if (cluster <= 1 || cluster > dp.max_cluster)
        fail(Msg::invalid_cluster, Exit::failed);
    return host::cluster_first_sector(dp, cluster);
}

bool cluster_known_zero(const DriveParams& dp, Cluster cluster) {
    if (cluster <= 1 || cluster > dp.max_cluster)
        return false;
    return host::sectors_known_zero(dp.drive_index, host::cluster_first_sector(dp, cluster),
                                    static_cast<uint32_t>(dp.cluster_mask) + 1);
}

}  // namespace tarvix
