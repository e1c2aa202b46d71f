// The clusters of a deleted directory. Deleting a directory frees its whole
// chain, so only its first cluster is known from its entry; the rest is found
// again from what a growing directory leaves on the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/cluster.h"
#include "base/drive_params.h"
#include "fat/scan_drive.h"

namespace tarvix {

class ClusterDialogues;
struct RunWords;
struct Scan;

// Whether the deleted directory of entry still holds its own first cluster:
// that cluster begins with its "." and ".." entries. When it does not, one
// "tarvix:" line says why the entry is not offered. A cluster that cannot be
// read ends the run (message 9, exit code 3). The entry lies on the drive dp.
bool deleted_directory_intact(const DriveParams& dp, const uint8_t* entry);

// The chain of the deleted directory of entry, marked in the cluster bitmap:
// its first cluster, then each cluster it grew into, found as the directory
// grows (at the next free cluster when it is full). bytes_collected becomes
// the bytes of the clusters taken; the entry's size stays 0. In view and dump
// mode every cluster is shown and confirmed through dialogues. Returns 0, as collect_clusters
// does for a file; a dialogue broken off ends the run with exit code 1, a
// cluster that cannot be read with exit code 3, nothing written.
int16_t collect_directory_clusters(Scan& scan, uint8_t* entry, ClusterDialogues& dialogues);

// The chains of the deleted directories a listing meets, each found as a
// recovery without dialogues would find it, without a line and without
// marking anything: the FAT's free clusters are read once for all of them,
// and a chain asked for twice is found once.
class DeletedDirectoryChains {
  public:
    DeletedDirectoryChains();
    ~DeletedDirectoryChains();
    DeletedDirectoryChains(const DeletedDirectoryChains&) = delete;
    DeletedDirectoryChains& operator=(const DeletedDirectoryChains&) = delete;

    // The clusters, in the order of the chain, of the deleted directory
    // whose first cluster is first; empty when that cluster is in use, out
    // of range or no longer begins with the directory's "." and ".."
    // entries. A cluster that cannot be read ends the chain before it, or
    // leaves it empty when it is the first.
    // The clusters a chain in use runs into are in use: words tells them.
    // The directory lies on drive.
    const std::vector<Cluster>& chain(const ScanDrive& drive, Cluster first, const RunWords& words);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The same chain found without dialogues, for a deleted directory met inside
// one being copied out: first, then each cluster it grew into, passing over
// the clusters for which taken (indexed by cluster number) is true, as well as
// those in use. Empty when first is out of range or no longer begins with the
// directory's "." and ".." entries. A cluster that cannot be read ends the
// chain there. The directory lies on drive.
std::vector<Cluster> deleted_directory_chain(const ScanDrive& drive, const RunWords& words, Cluster first,
                                             const std::vector<bool>& taken);

}  // namespace tarvix
