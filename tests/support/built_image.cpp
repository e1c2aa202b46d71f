/*
 * Runs the program against a freshly written image and judges what it left behind. run_on has to
 * come first: it writes the file and takes the snapshot that unchanged() compares with. after()
 * rereads the file, so size_of and first_of can decode directory entries as the run left them.
 */
#include "built_image.h"

#include "base/bytes.h"
#include "files.h"
#include "journal_lines.h"
#include "shell.h"

namespace tarvix::test {

RunResult BuiltImage::run_on(const ImageBuilder& b, const std::vector<std::string>& args,
                             const std::string& keys) {
    b.write_file(path_);
    before_ = read_bytes(path_);
    std::vector<std::string> all = {"--drive", "A=" + path_};
    all.insert(all.end(), args.begin(), args.end());
    // The counter gives each run of a test its own directory (undo1, then undo2), so journals of
    // an earlier run cannot mix in.
    const std::string undo = dir_.file("undo" + std::to_string(++runs_));
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + undo};
    RunResult r = run_tarvix(all, keys, options);
    take_journal_lines(&r, undo);
    return r;
}

bool BuiltImage::unchanged() const {
    return read_bytes(path_) == before_;
}

ImageBuilder BuiltImage::after(const ImageBuilder& b) const {
    ImageBuilder a = b;
    a.bytes() = read_bytes(path_);
    return a;
}

void BuiltImage::expect_clean() const {
    if (!judge_present("fsck.fat"))
        return;
    const ShellResult r = shell("fsck.fat -n " + path_);
    EXPECT_EQ(r.status, 0) << r.output;
}

uint32_t BuiltImage::size_of(const ImageBuilder& a, uint16_t dir, int index) {
    return load_le32(reinterpret_cast<const uint8_t*>(a.entry_bytes(dir, index).data()) + 28);
}

uint16_t BuiltImage::first_of(const ImageBuilder& a, uint16_t dir, int index) {
    return load_le16(reinterpret_cast<const uint8_t*>(a.entry_bytes(dir, index).data()) + 26);
}

}  // namespace tarvix::test
