// Runs cut short on purpose, and what they may leave on a disk. A whole run
// of the program in process over the in-memory medium, which a test has told
// to fail or to lose its power; and the judges of the disk afterwards: the
// real tools find nothing worse than a rebuilt file's chain in the FAT copies
// with its directory entry still deleted (lost clusters), or the second FAT
// copy behind the first, and the files nobody asked for read back unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_builder.h"
#include "memory_store.h"

namespace tarvix::test {

struct FaultRun {
    int code = 0;                // the exit code the run ended with
    bool power_lost = false;     // the medium cut the run off
    std::string out, err;        // the console's two streams
    std::vector<Transfer> log;   // every transfer the medium saw
    std::vector<uint8_t> image;  // the image afterwards
};

// Mounts image as drive A: and runs the program's own command line args
// (without the program name) with keys in batches (see ScriptedKeys); set_up
// tells the medium what to do first.
FaultRun run_with_medium(const std::vector<uint8_t>& image, const std::vector<std::string>& args,
                         const std::vector<std::string>& keys,
                         const std::function<void(MemoryStore&)>& set_up = {});

// A small FAT16 volume (12,000 sectors, 512 root entries).
Geometry fat16_small();

// fsck.fat -n on the image. Empty when it found nothing worse than lost
// clusters and FAT copies that differ; otherwise what it said.
std::string fsck_worse_than_lost_clusters(const std::string& image);
// The same, where a wrong free cluster count (a FAT32 FSInfo sector's) is
// also allowed: fsck.fat corrects it without losing a file.
std::string fsck_worse_than_repairable(const std::string& image);

// The contents of the root directory's file name (8.3, ASCII) as mtype reads
// them, or "<mtype failed: ...>".
std::string mtype(const std::string& image, const std::string& name);

// The first file of files whose contents mtype does not read back unchanged,
// with what it read; empty when every one does.
std::string first_changed_file(const std::string& image,
                               const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tarvix::test
