// Image files and block devices as the media of volumes.
#pragma once

#include <memory>
#include <string>

#include "host/storage.h"

namespace tarvix::host {

// The file a medium reads and writes, shared by every drive mounted from it.
class OpenFile;

// Opens PATH (an image file or a block device) as a medium. A file this run
// has open already (another partition of the same disk) is shared, with its
// lock and its descriptor for writing. False with *error set to "PATH:
// reason"; a device in use is opened with *warning set.
bool open_medium(const std::string& path, std::unique_ptr<BlockStore>* medium, std::string* error,
                 std::string* warning);

}  // namespace tarvix::host
