// What the deleted directories among a directory's deleted entries claim.
// Deleting a directory frees its whole chain and everything below it: the
// clusters it grew into, and the clusters of every file and directory it
// held, are as free as its first cluster and as much another file's. A file
// of the directory that was written around such a tree is rebuilt right only
// by a walk that leaves the whole tree its clusters.
#pragma once

#include <vector>

#include "base/cluster.h"
#include "fat/scan_drive.h"
#include "recover/claims.h"

namespace tarvix {

class DeletedDirectoryChains;
struct RunWords;

// How deep the claims follow deleted directories below the directory: as deep
// as a tree is brought back, and a bound on a crafted disk.
inline constexpr unsigned kClaimsDepth = 64;

// Adds to claims what each deleted directory among them reaches: the
// clusters its chain grew into (found by chains, as a recovery finds them),
// and every entry on its chain whose first cluster is free, a file claiming
// as the directory's own deleted files do, a directory reaching on down to
// kClaimsDepth. own is the first cluster of the directory the claims are of
// (0 when not known); a directory met a second time, through a loop or a
// cross-link of a damaged disk, is not read again. A cluster that cannot be
// read ends what its directory claims there. The directories lie on drive.
void add_claims_below(const ScanDrive& drive, const RunWords& words, Cluster own,
                      DeletedDirectoryChains& chains, std::vector<DeletedClaim>* claims);

}  // namespace tarvix
