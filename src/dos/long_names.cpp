// Long names of deleted files: the host shows them only when the user asked
// for long names (and counts them otherwise), and brings them back unless the
// user said not to; the program runs as without them.
#include "drives/long_names.h"

#include "dos/dos_services.h"

namespace tarvix {

namespace {

// The directory sector the search is walking and the driver writes back, of
// the directory that starts at dir_cluster on drive drive_index.
host::DirPlace current_place(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number) {
    host::DirPlace place;
    place.drive_index = drive_index;
    place.dir_cluster = dir_cluster;
    place.sector = sector_number;
    return place;
}

}  // namespace

void dos_long_name_listed(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number,
                          const uint8_t* sector, uint16_t index, bool listing) {
    // A recovery's lines show long names only when asked; a listing counts
    // them too, for its last line.
    if (host::long_names() || listing)
        host::show_long_name(current_place(drive_index, dir_cluster, sector_number), sector, index);
}

bool dos_long_name_of(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number,
                      const uint8_t* sector, uint16_t index, std::u32string* name) {
    return host::listed_long_name(current_place(drive_index, dir_cluster, sector_number), sector, index,
                                  name);
}

void dos_long_names_listed_end() {
    host::hint_long_names_not_shown();
}

void dos_long_name_restored(uint16_t drive_index, Cluster dir_cluster, uint32_t sector_number,
                            uint8_t* sector, uint16_t index, bool manual) {
    // A new file of manual mode takes a free slot; the deleted long-name
    // entries in front of it belong to some other file.
    if (host::keep_long_names() && !manual)
        host::restore_long_name(current_place(drive_index, dir_cluster, sector_number), sector, index);
}

}  // namespace tarvix
