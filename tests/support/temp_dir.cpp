/*
 * Ties a uniquely named directory's lifetime to an object.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace tarvix::test {

TempDir::TempDir() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/tarvix-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarvix::test
