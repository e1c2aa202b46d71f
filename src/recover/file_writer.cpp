#include "recover/file_writer.h"

#include "base/dir_entry.h"
#include "base/exit.h"
#include "console/messages.h"
#include "console/print.h"
#include "disk/volume.h"
#include "dos/disk.h"
#include "dos/dos_services.h"
#include "fat/chain.h"
#include "host/signals.h"
#include "recover/dir_reader.h"

namespace tarvix {

bool InPlaceWriter::claim(int drive_index) {
    return host::claim_for_writing(drive_index);
}

bool InPlaceWriter::write(const ChosenFile& file) {
    // A SIGTERM, SIGHUP or SIGQUIT from here on waits until the directory
    // sector is on the disk, so that a run ended from outside leaves the file
    // either whole or not begun.
    const host::SignalHold hold;
    const auto clusters = static_cast<uint32_t>(file.clusters.size());
    const DriveParams& dp = file.drive->params();
    // The file's writes (the sectors of each FAT copy that change, then the
    // directory sector) go out as one sequence: the undo journal keeps them
    // all, flushed once, before the first reaches the disk.
    host::WriteSequence sequence(dp.drive_index);
    write_chain(file.drive->fat(), file.clusters);
    DirEntry{file.entry()}.set_size(file.size);
    // The FAT copies hold the new chain before the entry that owns it is
    // written: a failure in between leaves lost clusters, never an entry
    // pointing at a chain that is not there.
    if (write_dir_sector(dp, *file.sector, file.dir_sector) != 0) {
        print_message(Msg::directory_write_error);
        return false;
    }
    if (const host::WriteSequence::Outcome out = sequence.release(); !out.result.ok()) {
        host::report_transfer_failure(out.result);
        if (out.failed_first != file.dir_sector)
            fail(Msg::fat_write_error, Exit::failed);
        print_message(Msg::directory_write_error);
        return false;
    }
    dos_disk_reset();
    // Then, on FAT32, the FSInfo count: written before the entry, a crash in
    // between would leave the count too low, which makes mtools refuse to
    // write; after it, at worst too high, which harms no one.
    fsinfo_after_file(dp.drive_index, clusters);
    // Its long name, if the user wants long names, in a write of its own
    // after the entry's: a crash in between leaves the short name.
    dos_long_name_restored(dp.drive_index, file.dir_cluster, file.dir_sector, file.sector->data(), file.index,
                           file.manual);
    dos_disk_reset();
    return true;
}

}  // namespace tarvix
