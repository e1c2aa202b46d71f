/*
 * Reads and writes whole files, as strings or byte vectors. Both readers share one template and
 * both writers end in one function; a failed open, read or write throws with the path and the
 * errno text.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tarvix::test {

namespace {

[[noreturn]] void refused(const char* what, const std::string& path) {
    throw std::runtime_error(std::string("cannot ") + what + " " + path + ": " + std::strerror(errno));
}

// The whole file, in large reads: images are up to 32 MiB.
template <typename Bytes>
Bytes read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refused("read", path);
    Bytes bytes;
    char chunk[65536];
    // A last, short read sets the fail state but still delivers bytes, which gcount() lets in:
    // 70000 bytes arrive as 65536 and then 4464.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (in.bad())
        refused("read", path);
    return bytes;
}

}  // namespace

std::string read_file(const std::string& path) {
    return read_whole<std::string>(path);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    return read_whole<std::vector<uint8_t>>(path);
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        refused("write", path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a write error may show only after it.
    out.close();
    if (!out)
        refused("write", path);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarvix::test
