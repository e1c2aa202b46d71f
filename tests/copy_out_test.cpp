// Files copied out with --to DIR on volumes made by mkfs.fat and filled and
// emptied by mtools: each file comes out byte for byte under its long or
// restored 8.3 name in UTF-8, with the entry's time, never over another
// file, and the image stays byte for byte as it was. Names a crafted disk
// holds never lead outside DIR; a DIR that cannot be written ends the run
// before its first question, and a write that fails leaves nothing.
#include "recover/copy_out.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

// The names in a directory, sorted.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Every path under root, files and directories, relative to it.
std::set<std::string> tree_of(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.insert(fs::relative(e.path(), root).string());
    return paths;
}

// Runs tarvix as an ordinary user: root writes any file whatever its mode.
RunResult run_unprivileged(std::vector<std::string> args, const std::string& keys,
                           SessionOptions options = {}) {
    if (geteuid() == 0) {
        options.program = "/usr/bin/setpriv";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", tarvix_binary()});
    }
    return run_tarvix(args, keys, options);
}

bool can_drop_root() {
    return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
}

// A volume made by mkfs.fat ("12": a 1.44 MB floppy of 512-byte clusters,
// "16": 16 MiB of 2 KiB clusters), mtools on it in the time zone the runs
// use, so that a file's time on the host, on the volume and back agree.
class CopyOut : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mdeltree", "fsck.fat");
        must("printf 'mtools_skip_check=1\\n' > " + d_ +
             "/rc; printf 'mtools_skip_check=1\\ndefault_codepage=932\\n' > " + d_ + "/rc932");
        const bool fat12 = std::string(GetParam()) == "12";
        must(std::string("mkfs.fat -F ") + GetParam() + " --invariant -C " + img_ +
             (fat12 ? " 1440" : " 16384") + " >/dev/null");
        cluster_bytes_ = fat12 ? 512 : 2048;
        fs::create_directory(out_);
    }

    std::string m(const std::string& command, bool jp = false) {
        return std::string(jp ? "LC_ALL=C.UTF-8 LANG=C.UTF-8 " : "") + "TZ=" + kZone + " MTOOLSRC=" + d_ +
               (jp ? "/rc932 " : "/rc ") + command + " -i " + img_ + " ";
    }
    // Copies bytes onto the volume as name, with the modification time given.
    void put(const std::string& name, const std::string& bytes, bool jp = false) {
        write_file(d_ + "/in", bytes);
        must("TZ=" + std::string(kZone) + " touch -d '2001-02-03 04:05:06' " + d_ + "/in");
        must(m("mcopy -m", jp) + d_ + "/in '::" + name + "'");
    }
    std::string count_for(size_t size) const {
        return std::to_string((size + cluster_bytes_ - 1) / cluster_bytes_);
    }
    RunResult copy_out(std::vector<std::string> args, const std::string& keys, const std::string& to = "") {
        SessionOptions options;
        options.env = {std::string("TZ=") + kZone};
        std::vector<std::string> all = {"--console=cp932", "--to", to.empty() ? out_ : to, "--drive",
                                        "A=" + img_};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvix(all, keys, options);
    }
    std::string written(const std::string& name, size_t bytes) const {
        return "tarvix: written to " + out_ + "/" + name + " (" + std::to_string(bytes) + " bytes)\n";
    }

    static constexpr const char* kZone = "JST-9";
    TempDir dir_;
    std::string d_ = dir_.path();
    std::string img_ = dir_.file("img");
    std::string out_ = dir_.file("out");
    uint32_t cluster_bytes_ = 0;
};

TEST_P(CopyOut, FilesComeOutUnderTheirNamesWithTheirTimesAndTheImageStaysAsItWas) {
    const size_t u = cluster_bytes_;
    const std::string plain = random_bytes(3 * u + 100, 1), long_named = random_bytes(2 * u + 3, 2),
                      jp = random_bytes(u + 9, 3), keep = random_bytes(40, 4);
    put("PLAIN.BIN", plain);
    put("Long File Name.txt", long_named);
    // mtools keeps as many bytes of a converted short name as the name has
    // characters: the short name of this one is 日本語.TXT, with no long name.
    put("日本語XYZ.TXT", jp, true);
    put("KEEP.TXT", keep);
    must(m("mdel") + "::PLAIN.BIN '::Long File Name.txt'");
    must(m("mdel", true) + "::日本語.TXT");
    const std::string before = read_file(img_);

    {
        // The umask of the shell that runs it: mode 0644 less 027.
        SessionOptions options;
        options.env = {std::string("TZ=") + kZone};
        options.program = "/bin/sh";
        const RunResult r =
            run_tarvix({"-c", "umask 027; exec \"$0\" \"$@\"", tarvix_binary(), "--console=cp932", "--to",
                        out_, "--drive", "A=" + img_, "A:\\PLAIN.BIN"},
                       "y" + count_for(plain.size()) + "\r", options);
        EXPECT_EQ(r.code, 0) << r.err;
        // Everything before the write as in place; no message of clusters
        // allocated, since none were.
        EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + written("PLAIN.BIN", plain.size()) +
                             message_cp932(17));
        EXPECT_EQ(read_file(out_ + "/PLAIN.BIN"), plain);
        struct stat st {};
        ASSERT_EQ(stat((out_ + "/PLAIN.BIN").c_str(), &st), 0);
        struct stat source {};
        ASSERT_EQ(stat((d_ + "/in").c_str(), &source), 0);
        EXPECT_EQ(st.st_mtime, source.st_mtime);  // 2001-02-03 04:05:06 in the zone of both
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    {
        // By its short name, without --long-names: the long name is the
        // host's name all the same.
        const RunResult r = copy_out({"A:\\LONGFI~1.TXT"}, "y" + count_for(long_named.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(written("Long File Name.txt", long_named.size())), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out_ + "/Long File Name.txt"), long_named);
    }
    {
        // The same again by its long name: the first stays, the second gets
        // a number before its extension.
        const RunResult r =
            copy_out({"--long-names", "A:\\long file name.TXT"}, "y" + count_for(long_named.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(written("Long File Name (2).txt", long_named.size())), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(out_ + "/Long File Name (2).txt"), long_named);
    }
    {
        // A code page 932 short name comes out in UTF-8.
        const RunResult r = copy_out({cp932("A:\\日本語.TXT")}, "y" + count_for(jp.size()) + "\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_file(out_ + "/日本語.TXT"), jp);
    }
    EXPECT_EQ(names_in(out_), (std::set<std::string>{"PLAIN.BIN", "Long File Name.txt",
                                                     "Long File Name (2).txt", "日本語.TXT"}));
    EXPECT_TRUE(read_file(img_) == before) << "the image was written";
}

TEST_P(CopyOut, AFragmentedFileComesOutWithTheClustersChosenInViewMode) {
    const size_t u = cluster_bytes_;
    put("A.BIN", random_bytes(u, 1));
    put("GAP.BIN", random_bytes(2 * u, 2));
    put("B.BIN", random_bytes(u, 3));
    must(m("mdel") + "::GAP.BIN");
    // FRAG.BIN fills the hole GAP.BIN left and goes on after B.BIN; once B.BIN
    // is deleted too, its cluster lies free in the middle of FRAG.BIN's.
    const std::string frag = random_bytes(4 * u - 48, 4);
    put("FRAG.BIN", frag);
    must(m("mdel") + "::B.BIN ::FRAG.BIN");
    const std::string before = read_file(img_);
    // y, the count 4, any key at the first cluster's notice, then: the
    // gap's second cluster yes, B.BIN's no, FRAG.BIN's last two yes.
    const RunResult r = copy_out({"-v", "A:\\FRAG.BIN"}, "y4\rxynyy");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(out_ + "/FRAG.BIN"), frag);
    EXPECT_TRUE(read_file(img_) == before) << "the image was written";
}

TEST_P(CopyOut, ADeletedDirectoryComesOutAsTheTreeItWas) {
    // Enough long-named files that the directory grows past its first
    // cluster, a subdirectory, an empty file; deleted with mdeltree.
    const std::string tree = d_ + "/tree";
    fs::create_directories(tree + "/Work/Sub dir");
    for (int i = 0; i < 12; ++i)
        write_file(tree + "/Work/note number " + std::to_string(i) + ".txt",
                   random_bytes(static_cast<size_t>(i) * 300 + 1, 10 + i));
    write_file(tree + "/Work/Sub dir/deep file.bin", random_bytes(5 * cluster_bytes_ + 1, 30));
    write_file(tree + "/Work/Sub dir/Empty file.txt", "");
    put("KEEP.TXT", "kept");
    must("TZ=" + std::string(kZone) + " touch -d '2001-02-03 04:05:06' " + tree +
         "/Work/Sub\\ dir/deep\\ file.bin");
    must(m("mcopy -s -m") + tree + "/Work ::");
    must(m("mdeltree") + "::Work");
    const std::string before = read_file(img_);

    const RunResult r = copy_out({"A:\\WORK"}, "y");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("tarvix: written to " + out_ + "/Work/\n"), std::string::npos) << r.err;
    const ShellResult diff = shell("diff -r " + tree + " " + out_);
    EXPECT_EQ(diff.status, 0) << diff.output;
    struct stat st {};
    ASSERT_EQ(stat((out_ + "/Work/Sub dir/deep file.bin").c_str(), &st), 0);
    struct stat source {};
    ASSERT_EQ(stat((tree + "/Work/Sub dir/deep file.bin").c_str(), &source), 0);
    EXPECT_EQ(st.st_mtime, source.st_mtime);
    EXPECT_TRUE(read_file(img_) == before) << "the image was written";
}

TEST_P(CopyOut, AManualRunWritesTheChosenFreeClustersIntoOneFile) {
    put("A.BIN", random_bytes(cluster_bytes_, 1));
    const std::string before = read_file(img_);
    const RunResult r = copy_out({"-m//3", "NEW.DAT"}, "");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, written("NEW.DAT", 3 * cluster_bytes_));
    EXPECT_EQ(read_file(out_ + "/NEW.DAT").size(), 3 * cluster_bytes_);
    EXPECT_TRUE(read_file(img_) == before) << "the image was written";
}

TEST_P(CopyOut, ADirectoryThatCannotBeWrittenEndsTheRunBeforeItsFirstQuestion) {
    if (!can_drop_root())
        GTEST_SKIP() << "running as root without setpriv: a mode of 0555 stops nobody";
    put("LOST.TXT", "lost");
    must(m("mdel") + "::LOST.TXT");
    ASSERT_EQ(chmod(d_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(img_.c_str(), 0644), 0);
    ASSERT_EQ(chmod(out_.c_str(), 0555), 0);
    const std::string before = read_file(img_);
    const struct {
        const char* name;
        std::string dir;
        std::string line;
    } cases[] = {
        {"not writable", out_, "tarvix: " + out_ + ": cannot be written: Permission denied\n"},
        {"missing", d_ + "/none", "tarvix: " + d_ + "/none: No such file or directory\n"},
        {"a file", img_, "tarvix: " + img_ + ": Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_unprivileged(
            {"--console=cp932", "--to", c.dir, "--drive", "A=" + img_, "A:\\LOST.TXT"}, "y1\r");
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.line);
    }
    EXPECT_TRUE(names_in(out_).empty());
    EXPECT_TRUE(read_file(img_) == before);
}

TEST_P(CopyOut, AWriteThatFailsLeavesNothingAndSaysWhy) {
    const std::string big = random_bytes(8 * cluster_bytes_, 1);
    put("BIG.BIN", big);
    must(m("mdel") + "::BIG.BIN");
    // A file size limit below the file's size: the kernel refuses the write
    // with EFBIG (SIGXFSZ is ignored, as a shell's trap leaves it).
    SessionOptions options;
    options.program = "/bin/sh";
    options.file_size_limit = cluster_bytes_;
    const RunResult r = run_tarvix({"-c", "trap '' XFSZ; exec \"$0\" \"$@\"", tarvix_binary(),
                                    "--console=cp932", "--to", out_, "--drive", "A=" + img_, "A:\\BIG.BIN"},
                                   "y8\r", options);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + "tarvix: " + out_ +
                         "/BIG.BIN: cannot be written: File too large\n");
    EXPECT_TRUE(names_in(out_).empty());
}

TEST_P(CopyOut, AReadOnlyImageIsCopiedFrom) {
    if (!can_drop_root())
        GTEST_SKIP() << "running as root without setpriv: a mode of 0444 stops nobody";
    const std::string lost = random_bytes(2 * cluster_bytes_, 1);
    put("LOST.TXT", lost);
    must(m("mdel") + "::LOST.TXT");
    ASSERT_EQ(chmod(d_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(img_.c_str(), 0444), 0);
    ASSERT_EQ(chmod(out_.c_str(), 0777), 0);
    const std::string before = read_file(img_);
    // Without --to the same run is refused at once.
    const RunResult refused =
        run_unprivileged({"--console=cp932", "--drive", "A=" + img_, "A:\\LOST.TXT"}, "y2\r");
    EXPECT_EQ(refused.code, 4);
    const RunResult r =
        run_unprivileged({"--console=cp932", "--to", out_, "--drive", "A=" + img_, "A:\\LOST.TXT"}, "y2\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(out_ + "/LOST.TXT"), lost);
    EXPECT_TRUE(read_file(img_) == before);
}

INSTANTIATE_TEST_SUITE_P(Fat, CopyOut, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string("Fat") + i.param;
                         });

// Long names a crafted disk may hold, on deleted files of the root and of a
// deleted directory: every one comes out as one name inside DIR.
TEST(CopyOutNames, CraftedLongNamesNeverLeadOutsideTheDirectory) {
    const struct {
        const char* long_name;
        const char* short_name11;
        const char* target;
        const char* host_name;
    } cases[] = {
        {"..", "DOTDOT  TXT", "A:\\DOTDOT.TXT", "%2E%2E"},
        {".", "DOT     TXT", "A:\\DOT.TXT", "%2E"},
        {"../../x/evil", "EVIL    TXT", "A:\\EVIL.TXT", "..%2F..%2Fx%2Fevil"},
        {"tab\there", "TAB     TXT", "A:\\TAB.TXT", "tab%09here"},
    };
    ImageBuilder b;
    const uint16_t sub = b.add_dir(0, "SUB");
    uint16_t cluster = 10;
    for (const auto& c : cases) {
        for (const uint16_t dir : {uint16_t{0}, sub}) {
            b.add_long_name(dir, c.long_name, c.short_name11);
            const std::string dotted = std::string(c.target).substr(3);
            b.delete_entry(dir, b.add_file(dir, dotted, std::string(100, 'x'), {cluster++}));
        }
    }
    // A live file inside the deleted directory, its long name live too.
    b.add_long_name(sub, "Still Here.txt", "STILLH~1TXT");
    b.add_file(sub, "STILLH~1.TXT", std::string(50, 'l'), {cluster++});
    b.delete_entry(0, 0);  // SUB, the root's first entry
    TempDir dir;
    const std::string img = dir.file("crafted.img");
    b.write_file(img);
    const std::string outer = dir.file("outer");
    const std::string out = outer + "/out";
    fs::create_directories(out);
    const std::string before = read_file(img);
    std::set<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.long_name);
        const RunResult r = run_tarvix({"--to", out, "--drive", "A=" + img, c.target}, "y1\r");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_file(out + "/" + c.host_name), std::string(100, 'x'));
        expected.insert(c.host_name);
    }
    const RunResult r = run_tarvix({"--to", out, "--drive", "A=" + img, "A:\\SUB"}, "y");
    EXPECT_EQ(r.code, 0) << r.err;
    for (const auto& c : cases)
        EXPECT_EQ(read_file(out + "/SUB/" + std::string(c.host_name)), std::string(100, 'x'));
    EXPECT_EQ(read_file(out + "/SUB/Still Here.txt"), std::string(50, 'l'));
    expected.insert("SUB");
    EXPECT_EQ(names_in(out), expected);
    EXPECT_EQ(names_in(outer), std::set<std::string>{"out"});
    EXPECT_EQ(tree_of(out).size(), 2 * std::size(cases) + 2);
    EXPECT_TRUE(read_file(img) == before);
}

// Symbolic links planted in DIR under the names a run will use are names
// that exist: they are neither followed nor replaced.
TEST(CopyOutNames, LinksUnderTheNamesInDirAreNotFollowed) {
    ImageBuilder b;
    const uint16_t sub = b.add_dir(0, "SUB", {30});
    b.delete_entry(sub, b.add_file(sub, "INNER.TXT", std::string(20, 'i'), {31}));
    b.delete_entry(0, 0);
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", std::string(30, 'x'), {40}));
    TempDir dir;
    const std::string img = dir.file("a.img");
    b.write_file(img);
    const std::string out = dir.file("out");
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    write_file(dir.file("victim"), "victim");
    fs::create_symlink(dir.file("victim"), out + "/LETTER.TXT");
    fs::create_directory_symlink(elsewhere, out + "/SUB");
    const RunResult file = run_tarvix({"--to", out, "--drive", "A=" + img, "A:\\LETTER.TXT"}, "y1\r");
    EXPECT_EQ(file.code, 0) << file.err;
    const RunResult tree = run_tarvix({"--to", out, "--drive", "A=" + img, "A:\\SUB"}, "y");
    EXPECT_EQ(tree.code, 0) << tree.err;
    EXPECT_EQ(read_file(dir.file("victim")), "victim");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(read_file(out + "/LETTER (2).TXT"), std::string(30, 'x'));
    EXPECT_EQ(read_file(out + "/SUB (2)/_NNER.TXT"), std::string(20, 'i'));
    EXPECT_TRUE(fs::is_symlink(out + "/LETTER.TXT"));
    EXPECT_TRUE(fs::is_symlink(out + "/SUB"));
}

// The host names of short and long names, and the numbers a name that
// exists gets.
TEST(CopyOutNames, ShortAndLongNamesBecomeOneHostNameInUtf8) {
    // The name and extension fields, padded with blanks.
    const auto name11 = [](const std::string& name, const std::string& ext) {
        std::array<uint8_t, 11> n{};
        n.fill(' ');
        for (size_t i = 0; i < name.size() && i < 8; ++i) n[i] = static_cast<uint8_t>(name[i]);
        for (size_t i = 0; i < ext.size() && i < 3; ++i) n[8 + i] = static_cast<uint8_t>(ext[i]);
        return n;
    };
    const struct {
        const char* why;
        std::u32string long_name;
        std::string name;
        std::string ext;
        uint8_t case_flags;
        std::string host;
    } cases[] = {
        {"plain", U"", "LETTER", "TXT", 0, "LETTER.TXT"},
        {"no extension", U"", "README", "", 0, "README"},
        {"code page 932", U"", "\x93\xFA\x96\x7B\x8C\xEA", "TXT", 0, "日本語.TXT"},
        {"half-width katakana", U"", "\xB6\xC5", "TXT", 0, "ｶﾅ.TXT"},
        {"0x05 stands for 0xE5, a lead byte", U"", "\x05\x40", "TXT", 0, "蕁.TXT"},
        {"bytes that are no character", U"", "\x80\xFD\x81 A", "TXT", 0, "%80%FD%81 A.TXT"},
        {"a lead byte at the end of the name field", U"", "ABCDEFG\x81", "TXT", 0, "ABCDEFG%81.TXT"},
        {"control bytes and a slash", U"", "A\x01/B", "TXT", 0, "A%01%2FB.TXT"},
        {"small letters by the case flags", U"", "EMPTY", "TXT", 0x18, "empty.txt"},
        {"only the extension small", U"", "EMPTY", "TXT", 0x10, "EMPTY.txt"},
        {"a trail byte is no letter", U"", "\x83\x41", "TXT", 0x08, "ア.TXT"},
        {"all blanks", U"", "", "", 0, "%20"},
        {"a long name wins", U"Long Name.txt", "LONGNA~1", "TXT", 0, "Long Name.txt"},
        {"a long name with a slash and a control", U"a/b\x7F", "AB", "TXT", 0, "a%2Fb%7F"},
        {"a long name of a dot", U".", "DOT", "TXT", 0, "%2E"},
        {"three dots are a name", U"...", "DOTS", "TXT", 0, "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(host_file_name(c.long_name, name11(c.name, c.ext), c.case_flags), c.host);
    }
    EXPECT_EQ(numbered_name("LETTER.TXT", 1), "LETTER.TXT");
    EXPECT_EQ(numbered_name("LETTER.TXT", 2), "LETTER (2).TXT");
    EXPECT_EQ(numbered_name("a.tar.gz", 3), "a.tar (3).gz");
    EXPECT_EQ(numbered_name(".profile", 2), ".profile (2)");
    EXPECT_EQ(numbered_name("README", 12), "README (12)");
    // 255 bytes at most, cut between characters: 100 three-byte characters.
    std::string long_jp;
    for (int i = 0; i < 100; ++i) long_jp += "語";
    const std::string cut = numbered_name(long_jp + ".txt", 2);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut, long_jp.substr(0, 3 * 82) + " (2).txt");
}

// Several files in one run (deleted names that differ only in the lost
// first character): each one's clusters count as taken for the rest of the
// run, as they would once written in place, so a later file is neither
// offered a first cluster nor given clusters that an earlier one took.
TEST(CopyOutNames, ALaterFileOfTheRunTakesNoClusterOfAnEarlierOne) {
    // AETTER.TXT had 2-3; BETTER.TXT starts in 3, AETTER.TXT's second
    // cluster; CETTER.TXT had 6-7 around the live 5, and with a count of 3 it
    // runs on into 8.
    ImageBuilder b;
    const uint32_t cb = b.cluster_bytes();
    b.delete_entry(0, b.add_file(0, "AETTER.TXT", pattern(2 * cb, 'a'), {2, 3}));
    const int second = b.add_file(0, "BETTER.TXT", pattern(2 * cb, 'b'), {4, 8});
    b.delete_entry(0, second);
    b.add_file(0, "LIVE.TXT", pattern(cb, 'l'), {5});
    b.delete_entry(0, b.add_file(0, "CETTER.TXT", pattern(2 * cb, 'c'), {6, 7}));
    std::string entry = b.entry_bytes(0, second);
    entry[26] = 3;
    b.set_entry_bytes(0, second, entry);
    TempDir dir;
    const std::string img = dir.file("a.img");
    const std::string out = dir.file("out");
    fs::create_directory(out);
    b.write_file(img);
    const std::string before = read_file(img);
    const RunResult r = run_tarvix({"--to", out, "--drive", "A=" + img, "A:\\LETTER.TXT"}, "y2\ry3\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(img), before);
    // The second is not offered, as in place: its first cluster is in use.
    size_t offers = 0;
    for (size_t at = r.err.find(message_cp932(24)); at != std::string::npos;
         at = r.err.find(message_cp932(24), at + 1))
        ++offers;
    EXPECT_EQ(offers, 2u) << r.err;
    EXPECT_EQ(read_file(out + "/LETTER.TXT"), pattern(2 * cb, 'a'));
    // 6, 7, then 8: not 2 or 3, which the first file took.
    EXPECT_EQ(read_file(out + "/LETTER (2).TXT"), pattern(2 * cb, 'c') + pattern(2 * cb, 'b').substr(cb));
    EXPECT_EQ(names_in(out), (std::set<std::string>{"LETTER.TXT", "LETTER (2).TXT"}));
}

// A Japanese run says where a file went in Japanese.
TEST(CopyOutNames, AJapaneseRunSaysWhereTheFileWentInJapanese) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", std::string(30, 'x'), {40}));
    TempDir dir;
    const std::string img = dir.file("a.img");
    b.write_file(img);
    const RunResult r = run_tarvix(
        {"--messages=ja", "--console=utf-8", "--to", dir.path(), "--drive", "A=" + img, "A:\\LETTER.TXT"},
        "y1\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("tarvix: " + dir.path() + "/LETTER.TXT に書き込みました (30 バイト)\n"),
              std::string::npos)
        << r.err;
}

// Host options that do not go with --to.
TEST(CopyOutNames, DryRunAndUndoAreRefused) {
    TempDir dir;
    ImageBuilder b;
    const std::string img = dir.file("a.img");
    b.write_file(img);
    const RunResult dry = run_tarvix({"--to", dir.path(), "--dry-run", "--drive", "A=" + img, "A:\\X.TXT"});
    EXPECT_EQ(dry.code, 4);
    EXPECT_EQ(dry.err, "tarvix: --to: not with --dry-run (a run with --to writes nothing to the volume)\n");
    const RunResult undo = run_tarvix({"--to", dir.path(), "--undo", img});
    EXPECT_EQ(undo.code, 4);
    EXPECT_EQ(undo.err, "tarvix: --to: not with --undo\n");
    const RunResult list = run_tarvix({"--to", dir.path(), "--undo-list"});
    EXPECT_EQ(list.code, 4);
    EXPECT_EQ(list.err, "tarvix: --to: not with --undo-list\n");
    const RunResult bare = run_tarvix({"--to"});
    EXPECT_EQ(bare.code, 4);
    EXPECT_EQ(bare.err, "tarvix: --to: expects a directory\n");
}

}  // namespace
}  // namespace tarvix::test
