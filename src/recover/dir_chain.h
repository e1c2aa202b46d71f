// The clusters of a deleted directory. Deleting a directory frees its whole
// chain, so only its first cluster is known from its entry; the rest is found
// again from what a growing directory leaves on the disk.
#pragma once

#include <cstdint>

namespace tarvix {

class ClusterDialogues;
struct Scan;

// Whether the deleted directory of entry still holds its own first cluster:
// that cluster begins with its "." and ".." entries. When it does not, one
// "tarvix:" line says why the entry is not offered. A cluster that cannot be
// read ends the run (message 9, exit code 3).
bool deleted_directory_intact(const uint8_t* entry);

// The chain of the deleted directory of entry, marked in the cluster bitmap:
// its first cluster, then each cluster it grew into, found as the directory
// grows (at the next free cluster when it is full). bytes_collected becomes
// the bytes of the clusters taken; the entry's size stays 0. In view and dump
// mode every cluster is shown and confirmed through dialogues. Returns 0, as collect_clusters
// does for a file; a dialogue broken off ends the run with exit code 1, a
// cluster that cannot be read with exit code 3, nothing written.
int16_t collect_directory_clusters(Scan& scan, uint8_t* entry, ClusterDialogues& dialogues);

}  // namespace tarvix
