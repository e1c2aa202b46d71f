// What a run says about clusters it must not trust, on volumes made by
// mkfs.fat and filled by mcopy and mdel: a chain in use that runs into a
// cluster the FAT marks free (the damage fsck.fat repairs; the cluster is
// never taken), a volume marked dirty, and a rebuilt chain that stepped over
// clusters in use or took the first cluster of another deleted file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "mtools_volume.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// n bytes of a file from offset on, and bytes written over a file at offset:
// the images are 16 MiB, read and written only where a test looks.
std::string read_at(const std::string& path, size_t offset, size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(n, 0);
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

void write_at(const std::string& path, size_t offset, const std::string& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint32_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

// A volume made by mkfs.fat ("12": a 1.44 MB floppy of 512-byte clusters,
// "16": 16 MiB of 2 KiB clusters), filled with mtools.
class MadeDisk : public MtoolsVolume {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mmd", "mshowfat", "fsck.fat");
        img_ = dir_.file("disk.img");
        make_volume();
        fat16_ = !fat12_;
        const std::string boot = read_at(img_, 0, 512);
        bps_ = le16(boot, 11);
        fat_at_ = le16(boot, 14) * bps_;
        fat_bytes_ = le16(boot, 22) * bps_;
    }

    std::string chain_of(const std::string& name) const { return must(m("mshowfat") + "'::" + name + "'"); }
    // A cluster number as the program shows it.
    std::string hex(unsigned cluster) const {
        char text[8];
        std::snprintf(text, sizeof text, fat16_ ? "%04x" : "%03x", cluster);
        return text;
    }
    // Sets a FAT entry in both copies, as a damaged FAT has it.
    void set_fat(unsigned cluster, unsigned value) {
        for (size_t copy = 0; copy < 2; ++copy) {
            const size_t at = fat_at_ + copy * fat_bytes_ + (fat16_ ? 2 * cluster : cluster + cluster / 2);
            uint32_t word = le16(read_at(img_, at, 2), 0);
            if (fat16_)
                word = value;
            else
                word = (cluster & 1) != 0 ? (word & 0x000F) | (value << 4) : (word & 0xF000) | value;
            write_at(img_, at, std::string{static_cast<char>(word), static_cast<char>(word >> 8)});
        }
    }
    // Whether the image holds what the copy `saved` made of it holds.
    bool unchanged_since_saved() const { return shell("cmp -s " + img_ + " " + d_ + "/saved").status == 0; }
    void save() const { must("cp " + img_ + " " + d_ + "/saved"); }
    RunResult tarvix(const std::vector<std::string>& args, const std::string& keys = "") const {
        std::vector<std::string> all = {"--console=cp932", "--no-undo", "--drive", "A=" + img_};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvix(all, keys);
    }
    // What a listing of the root writes to standard error: its heading,
    // the deleted files' count and, when one is recoverable, that count.
    static std::string listing_messages(bool recoverable) {
        return message_cp932(21) + "  A:\\    \n\n" + message_cp932(26) +
               (recoverable ? message_cp932(40) : "");
    }

    bool fat16_ = false;
    uint32_t bps_ = 0, fat_at_ = 0, fat_bytes_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Fat, MadeDisk, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string("Fat") + p.param;
                         });

// --- A chain in use that runs into a free cluster ---------------------------

// LIVE.BIN holds clusters 2 and 3, DEAD.BIN was deleted from 4 and 5. The
// damage links LIVE.BIN's last cluster to a cluster of DEAD.BIN whose entry
// stays 0: to DEAD.BIN's first cluster, which is then in use and DEAD.BIN not
// recoverable; or to its second, which its rebuilt chain steps over. Neither
// a recovery nor a manual-mode file takes it: fsck.fat -n afterwards finds
// the one damage it found before, and no cross-link.
TEST_P(MadeDisk, AFreeClusterAChainRunsIntoIsNeverTaken) {
    struct Case {
        const char* name;
        unsigned linked;                      // where LIVE.BIN's chain runs on to
        std::string recovery_err;             // after the mount line
        std::vector<std::string> dead_chain;  // mshowfat's view of DEAD.BIN afterwards, "" when not made
    };
    const std::string line =
        "tarvix: " + img_ + ": 1 cluster marked free in the FAT is linked from a chain in use (cluster ";
    const Case cases[] = {
        {"into the deleted file's first cluster", 4, message_cp932(42), {}},
        {"into the deleted file's second cluster",
         5,
         message_cp932(24) + message_cp932(33) + message_cp932(22) +
             "tarvix: the chain stepped over 1 cluster in use (" + hex(5) +
             ") inside its old size; from byte " + std::to_string(cluster_bytes_) +
             " on, the file's content may belong to another file\n" + message_cp932(17),
         {"::/DEAD.BIN <4> <6>\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        must("rm -f " + img_);
        make_volume();
        put("LIVE.BIN", random_bytes(2 * cluster_bytes_, 1));
        put("DEAD.BIN", random_bytes(2 * cluster_bytes_ - 10, 2));
        must(m("mdel") + "::DEAD.BIN");
        set_fat(3, c.linked);
        const std::string mount_line =
            line + hex(c.linked) + "); it is treated as in use: check the volume with fsck.fat\n";
        const std::string damage =
            "/LIVE.BIN\n  Contains a free cluster (" + std::to_string(c.linked) + "). Assuming EOF.\n";
        {
            const ShellResult fsck = shell("fsck.fat -n " + img_);
            EXPECT_EQ(fsck.status, 1);
            EXPECT_NE(fsck.output.find(damage), std::string::npos) << fsck.output;
        }
        save();

        // The listing: the line, and no '!' when the first cluster is the one.
        const RunResult list = tarvix({"A:\\"});
        EXPECT_EQ(list.code, 0);
        EXPECT_EQ(list.err, mount_line + listing_messages(c.linked != 4));
        EXPECT_NE(list.out.find(std::string("004     2 cluster(s)  ") + (c.linked == 4 ? " \n" : "!\n")),
                  std::string::npos)
            << list.out;
        EXPECT_TRUE(unchanged_since_saved());

        const RunResult recovery = tarvix({"A:\\DEAD.BIN"}, "y2\r");
        EXPECT_EQ(recovery.code, 0) << recovery.err;
        EXPECT_EQ(recovery.err, mount_line + c.recovery_err);
        if (c.dead_chain.empty()) {
            EXPECT_TRUE(unchanged_since_saved());
        } else {
            EXPECT_EQ(chain_of("DEAD.BIN"), c.dead_chain[0]);
        }

        // A manual-mode file of every cluster that is left up to 8: never the
        // linked one.
        const RunResult manual = tarvix({"-m//2", "NEW.BIN"});
        EXPECT_EQ(manual.code, 0) << manual.err;
        EXPECT_EQ(manual.err, mount_line + message_cp932(22));
        const std::string made = chain_of("NEW.BIN");
        EXPECT_EQ(made, c.linked == 4 ? "::/NEW.BIN <5-6>\n" : "::/NEW.BIN <7-8>\n");

        // fsck.fat finds the damage it found before and nothing more.
        const ShellResult fsck = shell("fsck.fat -n " + img_);
        EXPECT_EQ(fsck.status, 1);
        EXPECT_NE(fsck.output.find(damage), std::string::npos) << fsck.output;
        EXPECT_EQ(fsck.output.find("ross-linked"), std::string::npos) << fsck.output;
        EXPECT_EQ(fsck.output.find("Contains a free cluster", fsck.output.find(damage) + damage.size()),
                  std::string::npos)
            << fsck.output;
    }
}

// --- The dirty bit -----------------------------------------------------------

// One line for a volume marked as not cleanly unmounted, by the boot sector's
// state byte (Linux) or a 16-bit FAT's entry 1 (DOS, Windows); fsck.fat -n
// reports the same. The listing itself stays as it was.
TEST_P(MadeDisk, AVolumeMarkedDirtyGetsOneLine) {
    put("KEEP.TXT", "keep");
    put("GONE.TXT", "gone");
    must(m("mdel") + "::GONE.TXT");
    save();
    const RunResult undamaged = tarvix({"A:\\"});
    ASSERT_EQ(undamaged.code, 0);
    ASSERT_EQ(undamaged.err, listing_messages(true));

    const std::string check = ": check the volume with fsck.fat\n";
    const std::string dirty =
        "tarvix: " + img_ + ": the volume's dirty bit is set (it was not cleanly unmounted)";
    struct Case {
        const char* name;
        bool fat16_only;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // offsets from the FAT's start when at_fat
        bool at_fat;
        std::string err;
        bool fsck_dirty;
    };
    const Case cases[] = {
        {"state byte bit 0", false, {{0x25, 0x01}}, false, dirty + check, true},
        // Without the extended boot signature the byte is boot code.
        {"state byte without the signature", false, {{0x25, 0x01}, {0x26, 0x00}}, false, "", true},
        {"clean-shutdown flag cleared", true, {{3, 0x7F}}, true, dirty + check, true},
        {"hard-error flag cleared",
         true,
         {{3, 0xBF}},
         true,
         "tarvix: " + img_ + ": the volume is marked as having met disk errors" + check,
         false},
        {"both flags cleared",
         true,
         {{3, 0x3F}},
         true,
         dirty + " and it is marked as having met disk errors" + check,
         true},
    };
    for (const Case& c : cases) {
        if (c.fat16_only && !fat16_)
            continue;
        SCOPED_TRACE(c.name);
        must("cp " + d_ + "/saved " + img_);
        for (const auto& [at, value] : c.bytes) {
            const std::string byte(1, static_cast<char>(value));
            if (c.at_fat) {
                write_at(img_, fat_at_ + at, byte);
                write_at(img_, fat_at_ + fat_bytes_ + at, byte);
            } else {
                write_at(img_, at, byte);
            }
        }
        const RunResult r = tarvix({"A:\\"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, c.err + undamaged.err);
        EXPECT_EQ(r.out, undamaged.out);
        const ShellResult fsck = shell("fsck.fat -n " + img_);
        EXPECT_EQ(fsck.output.find("Dirty bit is set") != std::string::npos, c.fsck_dirty) << fsck.output;
    }
}

// --- A rebuilt chain that took what may be another file's --------------------

// ALPHA.BIN had 4 clusters from 3 (D's directory holds 2). P.BIN, written
// into D after the delete, took 3 and 4; W.BIN took 5; P.BIN was deleted
// again. ALPHA.BIN comes back on 3, 4, 6 and 7, and the line says that from
// its third cluster on the content may be another file's.
TEST_P(MadeDisk, AChainThatSteppedOverClustersInUseIsSaid) {
    must(m("mmd") + "::D");
    const std::string alpha = random_bytes(4 * cluster_bytes_ - 48, 3);
    put("ALPHA.BIN", alpha);
    must(m("mdel") + "::ALPHA.BIN");
    put("D/P.BIN", random_bytes(2 * cluster_bytes_, 4));
    put("D/W.BIN", random_bytes(100, 5));
    must(m("mdel") + "::D/P.BIN");
    ASSERT_EQ(chain_of("D/W.BIN"), "::/D/W.BIN <5>\n");
    const RunResult r = tarvix({"A:\\ALPHA.BIN"}, "y" + count_for(alpha.size()) + "\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + message_cp932(22) +
                         "tarvix: the chain stepped over 1 cluster in use (" + hex(5) +
                         ") inside its old size; from byte " + std::to_string(2 * cluster_bytes_) +
                         " on, the file's content may belong to another file\n" + message_cp932(17));
    EXPECT_EQ(chain_of("ALPHA.BIN"), "::/ALPHA.BIN <3-4> <6-7>\n");
    const ShellResult fsck = shell("fsck.fat -n " + img_);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// FIRST.BIN and SECOND.BIN were written into each other's gaps (FIRST.BIN
// on 2 and 4, SECOND.BIN on 3 and 5), then both deleted. FIRST.BIN's walk
// takes 2 and 3, and 3 is SECOND.BIN's first cluster: the line names it as
// its listing line does. SECOND.BIN, no longer recoverable, is then not
// offered. A file that took neither (the last case) gets no line.
TEST_P(MadeDisk, AChainThatTookAnotherDeletedFilesFirstClusterNamesIt) {
    // Names that differ after the first character, which a deleted entry
    // has lost.
    for (const char* n : {"AX", "BY", "CZ", "DW"}) put(n, random_bytes(100, 6));
    must(m("mdel") + "::AX ::CZ");
    const std::string first = random_bytes(2 * cluster_bytes_ - 7, 7);
    put("FIRST.BIN", first);
    must(m("mdel") + "::BY ::DW");
    put("SECOND.BIN", random_bytes(2 * cluster_bytes_ - 9, 8));
    ASSERT_EQ(chain_of("FIRST.BIN"), "::/FIRST.BIN <2> <4>\n");
    ASSERT_EQ(chain_of("SECOND.BIN"), "::/SECOND.BIN <3> <5>\n");
    must(m("mdel") + "::FIRST.BIN ::SECOND.BIN");

    const std::string opening = message_cp932(24) + message_cp932(33) + message_cp932(22);
    const RunResult r = tarvix({"A:\\FIRST.BIN"}, "y2\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, opening + "tarvix: the chain took cluster " + hex(3) +
                         ", the first cluster of the deleted entry \"?ECOND   BIN\"; from byte " +
                         std::to_string(cluster_bytes_) +
                         " on, the file's content may belong to that file\n" + message_cp932(17));
    EXPECT_EQ(chain_of("FIRST.BIN"), "::/FIRST.BIN <2-3>\n");

    // DW's deleted entry (first cluster 5) is brought back on 5 alone: no line.
    const RunResult plain = tarvix({"A:\\DW"}, "y1\r");
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, opening + message_cp932(17));
    const ShellResult fsck = shell("fsck.fat -n " + img_);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// The other entry is named as its listing line shows it, in the console's
// encoding: in UTF-8 mode its code page 932 bytes become UTF-8.
TEST(ChainLines, TheOtherEntryIsNamedInTheConsolesEncoding) {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "FIRST.TXT", std::string(900, 'f'), {2, 4}));
    b.delete_entry(0, b.add_file(0, cp932("A日本.TXT"), std::string(900, 'j'), {3, 5}));
    TempDir dir;
    const std::string path = dir.file("disk.img");
    b.write_file(path);
    for (const bool utf8_console : {false, true}) {
        SCOPED_TRACE(utf8_console ? "utf8" : "cp932");
        b.write_file(path);
        const RunResult r = run_tarvix({utf8_console ? "--console=utf8" : "--console=cp932", "--no-undo",
                                        "--drive", "A=" + path, "A:\\FIRST.TXT"},
                                       "y2\r");
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string line = cp932(
            "tarvix: the chain took cluster 003, the first cluster of the deleted entry \"?日本    TXT\"; "
            "from byte "
            "512 on, the file's content may belong to that file\n");
        EXPECT_NE(r.err.find(utf8_console ? utf8(line) : line), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tarvix::test
