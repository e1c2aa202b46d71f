// Runs that once ended wrongly, each with its reproducer, through the real
// binary with the keys on standard input: a file that took the last free
// cluster, manual runs that made no file, a count declined at the shrink
// question, the size of a declined entry, a blank as a first character; and
// targets written with '/' for '\'. Standard output, standard error and the
// exit code are compared byte for byte; where a file was made, fsck.fat -n
// and mtools judge the image.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "built_image.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::string m(int n) {
    return message_cp932(n);
}

// A 40-sector FAT12 volume of 512-byte clusters 2 to 37 and a root of 16
// slots: small enough to fill.
Geometry tiny() {
    Geometry g;
    g.total_sectors = 40;
    g.root_entries = 16;
    return g;
}

// LIVE.TXT in every cluster from first to the last, 37.
void add_live_from(ImageBuilder& b, uint16_t first) {
    std::vector<uint16_t> live;
    for (uint16_t c = first; c <= 37; ++c) live.push_back(c);
    b.add_file(0, "LIVE.TXT", pattern(live.size() * 512, 'L'), live);
}

// Clusters 2 to 6 hold FOO.TXT (2,500 bytes), deleted; LIVE.TXT fills 7 to
// 37, so the five clusters of FOO.TXT are all the free space there is.
ImageBuilder last_free_clusters() {
    ImageBuilder b(tiny());
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2500, 'f'), {2, 3, 4, 5, 6}));
    add_live_from(b, 7);
    return b;
}

// Two deleted FOO.TXT: the first (2,500 bytes, clusters 2 to 6) asks more
// than the six free clusters, the second (400 bytes) had cluster 7.
ImageBuilder two_foos() {
    ImageBuilder b(tiny());
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2500, 'f'), {2, 3, 4, 5, 6}));
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(400, 'g'), {7}));
    add_live_from(b, 8);
    return b;
}

// A root of free slots and free clusters 4 to 37; LIVE.TXT has 2 and 3.
ImageBuilder manual_disk() {
    ImageBuilder b(tiny());
    b.add_file(0, "LIVE.TXT", pattern(1024, 'L'), {2, 3});
    return b;
}

// Runs with the host's options (by default code page 932), then the
// program's.
class Mends : public BuiltImage {
  protected:
    RunResult run(const ImageBuilder& b, std::vector<std::string> program_args, const std::string& keys,
                  std::vector<std::string> host_args = {}) {
        if (host_args.empty())
            host_args = {"--console=cp932"};
        host_args.insert(host_args.end(), program_args.begin(), program_args.end());
        return run_on(b, host_args, keys);
    }
    // fsck.fat -n finds nothing, and mtools reads name as contents.
    void expect_judged(const std::string& name, const std::string& contents) const {
        expect_clean();
        if (judge_present("mtype")) {
            const ShellResult r = shell("MTOOLS_SKIP_CHECK=1 mtype -i " + path_ + " ::" + name);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(r.output == contents) << name << ": " << r.output.size() << " bytes";
        }
    }
};

const std::string kFooLine = "\r?OO      TXT     2500  94-05-17   10:30   002     5 cluster(s)  !\n";
const std::string kSmallFooLine = "\r?OO      TXT      400  94-05-17   10:30   007     1 cluster(s)  !\n";

struct Mend {
    const char* name;
    ImageBuilder image;
    std::vector<std::string> args;
    std::string keys;
    int code;
    std::string out, err;
    // The file made and what mtools reads in it ("": nothing is written).
    std::string made;
    std::string contents;
    // Further checks of the image afterwards.
    std::function<void(const ImageBuilder& before, const ImageBuilder& after)> check;
};

TEST_F(Mends, EachRunEndsAsItsOutcomeIs) {
    const std::string foo = pattern(2500, 'f');
    const std::string all_free_of_foo = foo + std::string(2560 - 2500, '\0');
    // What manual mode links from cluster 4 upward: the bytes already there,
    // zeros on a built image.
    const auto zeros = [](size_t clusters) { return std::string(clusters * 512, '\0'); };

    const Mend cases[] = {
        // --- A file that took the last free cluster ends the run as any other.
        {"count using the last free space",
         last_free_clusters(),
         {"A:\\FOO.TXT"},
         "y5\r",
         0,
         kFooLine + "y5\n",
         m(24) + m(33) + m(22) + m(17),
         "FOO.TXT",
         foo,
         nullptr},
        {"shrink yes",
         last_free_clusters(),
         {"A:\\FOO.TXT"},
         "y6\ry",
         0,
         kFooLine + "y6\ny",
         m(24) + m(33) + m(28) + m(29) + m(22) + m(17),
         "FOO.TXT",
         all_free_of_foo,
         nullptr},
        {"-m covering all free space",
         manual_disk(),
         {"-m", "NEW.TXT"},
         "",
         0,
         "",
         m(22),
         "NEW.TXT",
         zeros(34),
         nullptr},
        {"-m/n1 covering all free space",
         manual_disk(),
         {"-m/4", "NEW.TXT"},
         "",
         0,
         "",
         m(22),
         "NEW.TXT",
         zeros(34),
         nullptr},
        {"-m//n2 covering all free space",
         manual_disk(),
         {"-m//34", "NEW.TXT"},
         "",
         0,
         "",
         m(22),
         "NEW.TXT",
         zeros(34),
         nullptr},
        // --- Manual mode that made no file fails, its message unchanged.
        {"-m/n1 in use", manual_disk(), {"-m/2", "NEW.TXT"}, "", 5, "", m(6), "", "", nullptr},
        {"-m/0", manual_disk(), {"-m/0", "NEW.TXT"}, "", 5, "", m(6), "", "", nullptr},
        {"-m/1", manual_disk(), {"-m/1", "NEW.TXT"}, "", 5, "", m(6), "", "", nullptr},
        {"-m, no at the shrink question",
         manual_disk(),
         {"-m//35", "NEW.TXT"},
         "n",
         5,
         "",
         m(28) + m(29),
         "",
         "",
         nullptr},
        // --- Every entry offered is asked its own count: the 400-byte file
        // gets the one cluster typed for it, not the nine declined before.
        {"count asked anew after no at the shrink question",
         two_foos(),
         {"A:\\FOO.TXT"},
         "y9\rny1\r",
         0,
         kFooLine + "y9\n" + kSmallFooLine + "y1\n",
         m(24) + m(33) + m(28) + m(29) + m(24) + m(33) + m(22) + m(17),
         "FOO.TXT",
         pattern(400, 'g'),
         [](const ImageBuilder&, const ImageBuilder& a) {
             EXPECT_EQ(a.chain(7), (std::vector<uint16_t>{7}));
             EXPECT_EQ(size_of(a, 0, 1), 400u);
             for (uint16_t c = 2; c <= 6; ++c) EXPECT_EQ(a.fat(c), 0u) << c;
         }},
        // --- The entry declined at the shrink question keeps the size it has
        // on the disk when the sector is written for the next one.
        {"declined entry keeps its size",
         two_foos(),
         {"A:\\FOO.TXT"},
         "y20\rny1\r",
         0,
         kFooLine + "y20\n" + kSmallFooLine + "y1\n",
         m(24) + m(33) + m(28) + m(29) + m(24) + m(33) + m(22) + m(17),
         "FOO.TXT",
         pattern(400, 'g'),
         [](const ImageBuilder& b, const ImageBuilder& a) {
             EXPECT_EQ(a.entry_bytes(0, 0), b.entry_bytes(0, 0));
             EXPECT_EQ(size_of(a, 0, 0), 2500u);
         }},
        // --- A blank cannot begin a name.
        {"blank at the first-character question",
         [] {
             ImageBuilder b(tiny());
             b.add_file(0, "FOO.TXT", "live", {2});
             b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(400, 'g'), {3}));
             return b;
         }(),
         {"A:\\FOO.TXT"},
         "y1\r G",
         0,
         "\r?OO      TXT      400  94-05-17   10:30   003     1 cluster(s)  !\ny1\nG",
         m(24) + m(33) + "\n\"FOO.TXT\" " + m(23) + m(18) + m(18) + m(22) + m(17),
         "GOO.TXT",
         pattern(400, 'g'),
         nullptr},
        {"blank as the target's first byte",
         two_foos(),
         {"A:\\ OO.TXT"},
         "y1\r",
         1,
         "",
         m(10),
         "",
         "",
         nullptr},
        {"blank as the first byte of a manual-mode name",
         manual_disk(),
         {"-m", " NEW.TXT"},
         "",
         2,
         "",
         m(10),
         "",
         "",
         nullptr},
    };
    for (const Mend& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.image, c.args, c.keys);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.made.empty()) {
            EXPECT_TRUE(unchanged());
            continue;
        }
        expect_judged(c.made, c.contents);
        if (c.check)
            c.check(c.image, after(c.image));
    }
}

// A damaged FAT whose reserved entry 1 reads as free lets the search offer an
// entry that names cluster 1; the collection refuses it (message 6). The
// refused entry keeps its size on the disk when the sector is written for the
// next entry.
TEST_F(Mends, ARefusedEntryKeepsItsSize) {
    ImageBuilder b = two_foos();
    b.set_entry_bytes(0, 0, [&] {
        std::string e = b.entry_bytes(0, 0);
        e[26] = 1;
        e[27] = 0;
        return e;
    }());
    b.set_fat(1, 0);
    const RunResult r = run(b, {"A:\\FOO.TXT"}, "y5\ry1\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "\r?OO      TXT     2500  94-05-17   10:30   001     5 cluster(s)  !\ny5\n" +
                         kSmallFooLine + "y1\n");
    EXPECT_EQ(r.err, m(24) + m(33) + m(6) + m(24) + m(33) + m(22) + m(17));
    const ImageBuilder a = after(b);
    EXPECT_EQ(a.entry_bytes(0, 0), b.entry_bytes(0, 0));
    EXPECT_EQ(size_of(a, 0, 1), 400u);
}

// '/' in a target is read as '\': each form lists, and brings back, exactly
// as the backslash form does.
TEST_F(Mends, SlashesInTargetsReadAsBackslashes) {
    ImageBuilder b(tiny());
    const uint16_t docs = b.add_dir(0, "DOCS");
    const int foo = b.add_file(docs, "FOO.TXT", pattern(400, 'g'));
    b.delete_entry(0, b.add_file(0, "ROOT.TXT", pattern(10, 'r')));
    b.delete_entry(docs, foo);
    // 表 (0x95 0x5C) ends in the byte of '\': a directory of that name shows
    // that the double-byte character stays whole (on an image of its own, as
    // fsck.fat takes the byte for a backslash).
    ImageBuilder t(tiny());
    const uint16_t table = t.add_dir(0, "\x95\x5C");
    t.delete_entry(table, t.add_file(table, "BAR.TXT", pattern(100, 'b')));

    const std::string docs_line = "\r?OO      TXT      400  94-05-17   10:30   003     1 cluster(s)  !\n";
    const std::string summary_out = "\n       1    !   1 ";
    const std::string summary_err = m(26) + m(40);
    struct Form {
        const char* name;
        const ImageBuilder* image;
        std::vector<std::string> host_args;
        std::vector<std::string> forms;  // the first one is the backslash form
        std::string keys;
        int code;
        std::string out, err;
    };
    const std::string cp932 = "--console=cp932";
    const Form groups[] = {
        {"listing",
         &b,
         {cp932},
         {"A:\\DOCS\\", "A:/DOCS/", "A:\\DOCS/", "A:/DOCS\\", "a:/docs/"},
         "",
         0,
         docs_line + summary_out,
         m(21) + "  A:\\DOCS    \n\n" + summary_err},
        {"listing the root",
         &b,
         {cp932},
         {"A:\\", "A:/"},
         "",
         0,
         "\r?OOT     TXT       10  94-05-17   10:30   004     1 cluster(s)  !\n" + summary_out,
         m(21) + "  A:\\    \n\n" + summary_err},
        {"listing from --cd",
         &b,
         {cp932, "--cd", "A:/DOCS"},
         {"A:", "A:./", "A:../DOCS/"},
         "",
         0,
         docs_line + summary_out,
         m(21) + "  A:\\DOCS    \n\n" + summary_err},
        {"listing a double-byte directory",
         &t,
         {"--console=utf-8"},
         {"A:\\表\\", "A:/表/"},
         "",
         0,
         "\r?AR      TXT      100  94-05-17   10:30   003     1 cluster(s)  !\n" + summary_out,
         utf8(m(21)) + "  A:\\表    \n\n" + utf8(summary_err)},
        {"recovery",
         &b,
         {cp932},
         {"A:\\DOCS\\FOO.TXT", "A:/DOCS/FOO.TXT", "A:\\DOCS/FOO.TXT", "/DOCS/FOO.TXT"},
         "y1\r",
         0,
         docs_line + "y1\n",
         m(24) + m(33) + m(22) + m(17)},
        {"a path that is no path",
         &b,
         {cp932},
         {"A:\\DOCS\\\\FOO.TXT", "A://DOCS/FOO.TXT"},
         "",
         2,
         "",
         m(31)},
    };
    for (const Form& g : groups) {
        SCOPED_TRACE(g.name);
        std::vector<uint8_t> image_after;
        for (const std::string& form : g.forms) {
            SCOPED_TRACE(form);
            const RunResult r = run(*g.image, {form}, g.keys, g.host_args);
            EXPECT_EQ(r.code, g.code) << r.err;
            EXPECT_EQ(r.out, g.out);
            EXPECT_EQ(r.err, g.err);
            const std::vector<uint8_t> now = read_bytes(path_);
            if (&form == &g.forms.front()) {
                image_after = now;
            } else {
                EXPECT_TRUE(now == image_after);
            }
        }
        if (g.keys.empty()) {
            EXPECT_TRUE(unchanged());
        } else {
            expect_judged("DOCS/FOO.TXT", pattern(400, 'g'));
        }
    }
}

// The same on a floppy made by mkfs.fat and filled by mtools: a file brought
// back by a target written with '/' takes the last free clusters, and the run
// ends as with space left.
TEST_F(Mends, AMtoolsFloppysLastFreeClustersThroughASlashTarget) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mmd", "mcopy", "mdel", "mtype", "fsck.fat");
    const std::string d = dir_.path();
    const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
    const std::string foo = pattern(3 * 512, 'f');
    std::ofstream(d + "/foo", std::ios::binary) << foo;
    // mkfs.fat gives a 1.44 MB floppy 2,847 clusters: DOCS takes one, FOO.TXT
    // three, FILL the rest.
    std::ofstream(d + "/fill", std::ios::binary) << std::string((2847 - 4) * 512, 'F');
    must("touch -d '1994-05-17 10:30' " + d + "/foo && mkfs.fat -C " + path_ + " 1440 >/dev/null && " + mt +
         "mmd -i " + path_ + " ::DOCS && " + mt + "mcopy -m -i " + path_ + " " + d +
         "/foo ::DOCS/FOO.TXT && " + mt + "mcopy -i " + path_ + " " + d + "/fill ::FILL && " + mt +
         "mdel -i " + path_ + " ::DOCS/FOO.TXT");
    const std::string undo = dir_.file("undo-mtools");
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + undo};
    RunResult r =
        run_tarvix({"--console=cp932", "--drive", "A=" + path_, "A:/DOCS/FOO.TXT"}, "y3\r", options);
    take_journal_lines(&r, undo);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "\r?OO      TXT     1536  94-05-17   10:30   003     3 cluster(s)  !\ny3\n");
    EXPECT_EQ(r.err, m(24) + m(33) + m(22) + m(17));
    expect_judged("DOCS/FOO.TXT", foo);
}

}  // namespace
}  // namespace tarvix::test
