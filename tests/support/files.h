// Whole files of the tests: images, journals and the contents compared with
// what the tools read back. Each call fails loudly (throws, failing the test)
// when the file cannot be read or written, so that a missing file never
// passes for an empty one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::test {

std::string read_file(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);

// Creates or truncates path.
void write_file(const std::string& path, std::string_view bytes);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tarvix::test
