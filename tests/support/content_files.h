// Small files of real formats built for the content checks: a JPEG of one
// scan, a PNG of stored (uncompressed) image data, a ZIP of one stored member.
#pragma once

#include <cstdint>
#include <string>

namespace tarvix::test {

std::string le32_bytes(uint32_t v);
std::string tiny_jpeg();
// A PNG whose IDAT holds raw (its bytes as a grey image's rows, stored).
std::string tiny_png(const std::string& raw);
std::string tiny_zip(const std::string& name, const std::string& data);

}  // namespace tarvix::test
