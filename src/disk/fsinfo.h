// The FSInfo sector of a FAT32 volume, kept right as files are brought back.
#pragma once

#include <cstdint>

#include "disk/sinks.h"

namespace tarvix::host {

struct Volume;

// The count of free clusters made from the FAT, kept as the count the
// volume had when the run began: the first one made is kept.
void note_free_count(Volume& v, uint32_t free_clusters);

// After a file's chain and entry are written: clusters more are taken. On a
// FAT32 volume whose FSInfo sector holds a count, the count becomes the one
// made from the FAT less every cluster the run has taken (so a count that was
// wrong becomes right); a count marked unknown stays so, and a sector
// without the FSInfo signatures is left alone. The failed transfer, if any.
SectorResult fsinfo_clusters_taken(int drive_index, uint32_t clusters);

}  // namespace tarvix::host
