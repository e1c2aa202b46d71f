// A FAT32 card image for tests: made sparse by mkfs.fat, filled by mcopy and
// emptied by mdel, with its bytes poked and read back, and the lines the
// listing shows for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "harness.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {

// Bytes at offset of a file, little-endian, width 1, 2 or 4.
inline void poke(const std::string& path, uint64_t offset, int width, uint32_t value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    for (int i = 0; i < width; ++i) f.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline uint32_t peek(const std::string& path, uint64_t offset, int width) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(f.get())) << (8 * i);
    return v;
}

// The lines of standard error that Tarvix prints of its own.
inline std::string host_lines(const std::string& err) {
    std::string lines;
    for (size_t at = 0; at < err.size();) {
        const size_t end = err.find('\n', at);
        const std::string one = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (one.rfind("tarvix: ", 0) == 0)
            lines += one;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return lines;
}

// The listing line of a deleted file on FAT32: eight hex digits of the first
// cluster, eight columns of cluster count.
inline std::string line(const std::string& name11, const std::string& size, const std::string& when,
                        uint32_t first, uint32_t clusters, bool free) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", first);
    char count[16];
    std::snprintf(count, sizeof count, "%8u", clusters);
    std::string sized = std::string(9 - size.size(), ' ') + size;
    return "\r?" + name11.substr(1, 7) + " " + name11.substr(8) + sized + "  " + when + "   " + hex + count +
           " cluster(s)  " + (free ? "!" : " ") + "\n";
}

class Fat32Card : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mshowfat", "fsck.fat");
        img_ = dir_.file("card.img");
        m_ = "MTOOLSRC=" + dir_.file("rc") + " ";
        must("printf 'mtools_skip_check=1\\n' > " + dir_.file("rc"));
    }

    // A sparse image of size bytes made FAT32 with the given mkfs.fat options.
    void format(const std::string& size, const std::string& options) {
        must("truncate -s " + size + " " + img_ + " && mkfs.fat -F 32 --invariant " + options + " " + img_ +
             " >/dev/null");
    }
    void put(const std::string& bytes, int count, const std::string& target) {
        must("head -c " + std::to_string(count) + " /dev/" + bytes + " > " + dir_.file("src") +
             " && touch -d " + "'2024-03-05 09:07' " + dir_.file("src") + " && " + m_ + "mcopy -m -i " +
             img_ + " " + dir_.file("src") + " '::" + target + "'");
    }
    uint32_t first_cluster(const std::string& target) {
        std::smatch s;
        const std::string out = must(m_ + "mshowfat -i " + img_ + " '::" + target + "'");
        EXPECT_TRUE(std::regex_search(out, s, std::regex(R"(<(\d+))"))) << out;
        return s.empty() ? 0 : static_cast<uint32_t>(std::stoul(s[1]));
    }
    RunResult list(const std::string& dir) {
        return run_tarvix({"--console=cp932", "--drive", "A=" + img_, dir});
    }
    uint32_t bpb(int offset, int width) { return peek(img_, static_cast<uint64_t>(offset), width); }

    // An 80 MB card of 512-byte clusters whose first 34 MB FILLER.BIN holds,
    // so that the files put next lie past cluster 65,535 (a high word of 1).
    void format_past_64k() {
        format("80M", "-s 1");
        put("zero", 34000000, "FILLER.BIN");
    }
    // count random bytes put at target and deleted with mdel: the file's
    // first cluster. Its source stays for source_md5.
    uint32_t put_deleted(const std::string& target, int count) {
        put("urandom", count, target);
        const uint32_t first = first_cluster(target);
        must(m_ + "mdel -i " + img_ + " '::" + target + "'");
        return first;
    }
    std::string source_md5() { return must("md5sum < " + dir_.file("src")); }

    // The layout in sectors from the BPB: the first sector of FAT copy
    // (0 or 1), of the data area (cluster 2), and the byte offset of the
    // FSInfo sector.
    uint32_t fat_sector(uint32_t copy) { return bpb(0x0E, 2) + copy * bpb(0x24, 4); }
    uint32_t data_sector() { return fat_sector(bpb(0x10, 1)); }
    uint64_t fsinfo_at() { return uint64_t{bpb(0x30, 2)} * bpb(0x0B, 2); }

    TempDir dir_;
    std::string img_;
    std::string m_;
};

}  // namespace tarvix::test
