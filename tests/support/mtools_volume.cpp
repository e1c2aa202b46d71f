/*
 * Builds a FAT volume with mkfs.fat, moves files through mtools and runs Tarvix on the same image
 * file. make_volume() must come first, as it writes the rc files the mtools commands name and sets
 * the cluster size.
 */
#include "mtools_volume.h"

#include <cstdio>

#include "files.h"
#include "journal_lines.h"
#include "shell.h"

namespace tarvix::test {

namespace {

uint32_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

}  // namespace

void MtoolsVolume::make_volume() {
    must("printf 'mtools_skip_check=1\\n' > " + d_ +
         "/rc; printf 'mtools_skip_check=1\\ndefault_codepage=932\\n' > " + d_ + "/rc932");
    fat12_ = std::string(GetParam()) == "12";
    must(std::string("mkfs.fat -F ") + GetParam() + " --invariant -C " + img_ +
         (fat12_ ? " 1440" : " 16384") + " >/dev/null");
    const std::string boot = read_file(img_).substr(0, 24);
    const uint32_t bps = le16(boot, 11);
    cluster_bytes_ = bps * static_cast<uint8_t>(boot[13]);
    // Reserved sectors plus all FATs, in bytes, then 32 bytes for each root entry. With 1 reserved
    // sector, 2 FATs of 9 sectors, 512-byte sectors and 224 root entries this is 19 * 512 + 7168 =
    // 16896.
    data_start_ = (le16(boot, 14) + static_cast<uint8_t>(boot[16]) * le16(boot, 22)) * uint64_t{bps} +
                  le16(boot, 17) * 32u;
}

std::string MtoolsVolume::m(const std::string& command) const {
    return "MTOOLSRC=" + d_ + "/rc " + command + " -i " + img_ + " ";
}

std::string MtoolsVolume::m932(const std::string& command) const {
    return "LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC=" + d_ + "/rc932 " + command + " -i " + img_ + " ";
}

void MtoolsVolume::put(const std::string& name, const std::string& bytes, bool jp) {
    write_file(d_ + "/in", bytes);
    // The name stands in single quotes for the shell, so it must not contain one.
    must((jp ? m932("mcopy") : m("mcopy")) + d_ + "/in '::" + name + "'");
}

std::string MtoolsVolume::get(const std::string& name, bool jp) {
    // Removes the previous copy, so that a failed mcopy cannot pass off old bytes as this file's.
    std::remove((d_ + "/out").c_str());
    must((jp ? m932("mcopy") : m("mcopy")) + "-n '::" + name + "' " + d_ + "/out");
    return read_file(d_ + "/out");
}

std::string MtoolsVolume::count_for(size_t size) const {
    // Rounds up: with 512-byte clusters, 513 bytes take 2 and an empty file takes 0.
    return std::to_string((size + cluster_bytes_ - 1) / cluster_bytes_);
}

RunResult MtoolsVolume::bring_back(const std::string& target, const std::string& keys,
                                   const std::vector<std::string>& host) {
    // A new number for each run keeps earlier journals out of the check, which accepts at most
    // one.
    const std::string undo = d_ + "/undo" + std::to_string(++runs_);
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + undo};
    std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + img_};
    args.insert(args.end(), host.begin(), host.end());
    args.push_back(target);
    RunResult r = run_tarvix(args, keys, options);
    journal_ = take_journal_lines(&r, undo);
    return r;
}

void MtoolsVolume::expect_clean() const {
    const ShellResult r = shell("fsck.fat -n " + img_);
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace tarvix::test
