// Another program writing the disk while a run waits at a question: mtools
// takes no lock, so the run's own lock does not keep it out. Just before a
// file is written, every sector it would overwrite is read again from the
// disk and compared with what the run read; a sector that changed refuses
// that file (exit code 4, one line naming the sector), earlier files of the
// run stay written, and the undo journal keeps the disk's own old bytes. A
// run that wrote nothing leaves no journal and offers no undo.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crash_media.h"
#include "disk/journal.h"
#include "disk/journal_format.h"
#include "fault_runs.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "journal_lines.h"
#include "mtools_volume.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::string line(const std::string& text) {
    return "tarvix: " + text + "\n";
}

// Every old sector a journal keeps holds what the image held before the run.
void expect_old_bytes_are(const std::string& journal, const std::string& before) {
    const std::string bytes = read_file(journal);
    host::ParsedJournal parsed;
    std::string why;
    ASSERT_TRUE(host::parse_journal(std::vector<uint8_t>(bytes.begin(), bytes.end()), &parsed, &why)) << why;
    const size_t bps = parsed.header.bytes_per_sector;
    size_t records = 0;
    for (const host::JournalRecord& rec : parsed.records) {
        if (rec.type != host::RecordType::sectors)
            continue;
        ++records;
        const std::string old_bytes(
            parsed.bytes.begin() + static_cast<std::ptrdiff_t>(rec.old_at),
            parsed.bytes.begin() + static_cast<std::ptrdiff_t>(rec.old_at + rec.count * bps));
        EXPECT_EQ(old_bytes, before.substr(rec.first * bps, rec.count * bps)) << "sector " << rec.first;
    }
    EXPECT_GT(records, 0u);
}

// A volume made by mkfs.fat ("12": a 1.44 MB floppy, "16": 16 MiB) and
// mtools on it.
class RaceDisk : public MtoolsVolume {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mtype", "mren", "mmd", "fsck.fat");
        make_volume();
        const std::string boot = read_file(img_).substr(0, 24);
        const auto u8 = [&](int at) { return static_cast<uint32_t>(static_cast<uint8_t>(boot[at])); };
        const uint32_t bps = u8(11) | u8(12) << 8;
        fat_sector_ = u8(14) | u8(15) << 8;
        root_sector_ = fat_sector_ + u8(16) * (u8(22) | u8(23) << 8);
        data_sector_ = root_sector_ + (u8(17) | u8(18) << 8) * 32 / bps;
    }

    SessionOptions options() const {
        SessionOptions o;
        o.env = {"TARVIX_UNDO_DIR=" + undo_};
        return o;
    }

    std::string undo_ = d_ + "/undo";
    uint32_t fat_sector_ = 0;
    uint32_t root_sector_ = 0;
    uint32_t data_sector_ = 0;
};

TEST_P(RaceDisk, AFileChangedWhileTheCountIsAskedIsNotWritten) {
    const std::string a = random_bytes(3 * cluster_bytes_ + 100, 1);
    const std::string keep = random_bytes(cluster_bytes_ + 7, 2);
    const std::string fresh = random_bytes(2 * cluster_bytes_ + 9, 3);
    struct Case {
        const char* name;
        bool in_docs;  // the file lies in DOCS, made first (cluster 2)
        bool dry_run;
        std::function<void()> change;                            // what the other program does
        std::string sector;                                      // the line's "sector N (what)"
        std::vector<std::pair<std::string, std::string>> after;  // files mtype reads back
    };
    const std::string fat1 = "sector " + std::to_string(fat_sector_) + " (FAT copy 1)";
    const Case cases[] = {
        {"mcopy writes a new file on the deleted file's clusters",
         false,
         false,
         [&] { put("NEW.TXT", fresh); },
         fat1,
         {{"NEW.TXT", fresh}, {"KEEP.TXT", keep}}},
        {"the same with --dry-run",
         false,
         true,
         [&] { put("NEW.TXT", fresh); },
         fat1,
         {{"NEW.TXT", fresh}, {"KEEP.TXT", keep}}},
        {"mren renames a file of the root directory",
         false,
         false,
         [&] { must(m("mren") + "::KEEP.TXT ::KEPT.TXT"); },
         "sector " + std::to_string(root_sector_) + " (root directory)",
         {{"KEPT.TXT", keep}}},
        {"mren renames a file of the file's directory",
         true,
         false,
         [&] { must(m("mren") + "::DOCS/KEEP.TXT ::DOCS/KEPT.TXT"); },
         "sector " + std::to_string(data_sector_) + " (directory A:\\DOCS)",
         {{"DOCS/KEPT.TXT", keep}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        must("rm -rf " + undo_);
        must(std::string("mkfs.fat -F ") + GetParam() + " --invariant -C " + d_ + "/fresh" +
             (std::string(GetParam()) == "12" ? " 1440" : " 16384") + " >/dev/null && mv " + d_ + "/fresh " +
             img_);
        const std::string dir = c.in_docs ? "DOCS/" : "";
        if (c.in_docs)
            must(m("mmd") + "::DOCS");
        put(dir + "AFILE.TXT", a);
        put(dir + "KEEP.TXT", keep);
        must(m("mdel") + "'::" + dir + "AFILE.TXT'");
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + img_,
                                         c.in_docs ? "A:\\DOCS\\AFILE.TXT" : "A:\\AFILE.TXT"};
        if (c.dry_run)
            args.insert(args.begin(), "--dry-run");
        Session s(args, options());
        s.expect(message_cp932(24));
        s.send("y");
        s.expect(message_cp932(33));
        // The run waits for the count: the other program writes now.
        c.change();
        s.send(count_for(a.size()) + "\r");
        RunResult r = s.finish();
        EXPECT_EQ(r.code, 4) << r.err;
        std::string expected =
            message_cp932(24) + message_cp932(33) +
            line("A: " + c.sector +
                 ": changed by another program since it was read; nothing of this file was written");
        if (c.dry_run)
            expected += line("dry run: 0 sectors not written");
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(take_journal_lines(&r, undo_), "");
        expect_clean();
        for (const auto& [name, bytes] : c.after) EXPECT_EQ(get(name), bytes) << name;
        // The deleted file stays deleted.
        EXPECT_NE(shell(m("mtype") + "'::" + dir + "AFILE.TXT'").status, 0);
    }
}

TEST_P(RaceDisk, AnEarlierFileOfTheRunStaysWrittenWhenALaterOneIsRefused) {
    // AFILE.TXT and BFILE.TXT lose their first characters alike: the target
    // matches both, and after the first is written the search goes on.
    const std::string a = random_bytes(2 * cluster_bytes_ + 10, 4);
    const std::string b = random_bytes(cluster_bytes_ + 20, 5);
    const std::string fresh = random_bytes(cluster_bytes_ + 30, 6);
    put("AFILE.TXT", a);
    put("BFILE.TXT", b);
    must(m("mdel") + "::AFILE.TXT ::BFILE.TXT");
    const std::string before = read_file(img_);

    Session s({"--console=cp932", "--drive", "A=" + img_, "A:\\AFILE.TXT"}, options());
    s.expect(message_cp932(24));
    s.send("y" + count_for(a.size()) + "\r");
    s.expect(message_cp932(22));
    s.expect(message_cp932(24));
    s.send("y");
    s.expect(message_cp932(33));
    put("NEW.TXT", fresh);  // on BFILE.TXT's clusters, the first free ones now
    s.send(count_for(b.size()) + "\rB");
    RunResult r = s.finish();
    EXPECT_EQ(r.code, 4) << r.err;
    const std::string journal = take_journal_lines(&r, undo_);
    ASSERT_NE(journal, "");
    EXPECT_EQ(r.err,
              message_cp932(24) + message_cp932(33) + message_cp932(22) + message_cp932(24) +
                  message_cp932(33) + "\n\"AFILE.TXT\" " + message_cp932(23) + message_cp932(18) +
                  line("A: sector " + std::to_string(fat_sector_) +
                       " (FAT copy 1): changed by another program since it was read; nothing of this file "
                       "was written"));
    expect_clean();
    EXPECT_EQ(get("AFILE.TXT"), a);
    EXPECT_EQ(get("NEW.TXT"), fresh);
    EXPECT_NE(shell(m("mtype") + "::BFILE.TXT").status, 0);
    // The journal keeps the first file's sectors as the disk held them.
    expect_old_bytes_are(journal, before);
}

INSTANTIATE_TEST_SUITE_P(Judges, RaceDisk, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string("Fat") + param.param;
                         });

// --- In process: the check in every mode, and FAT copies that differ --------

// The first of the reads just before the run's first write: the check's read
// of the first FAT copy's window (its 9 sectors on this floppy).
int check_read_number(const FaultRun& clean, uint64_t fat_offset) {
    int reads = 0, found = 0;
    for (const Transfer& t : clean.log) {
        if (t.write)
            break;
        ++reads;
        if (t.offset == fat_offset && t.bytes == 9 * 512)
            found = reads;
    }
    return found;
}

TEST(Recheck, EveryModeRefusesAFileWhoseSectorsChangedAndWritesNothing) {
    // LETTER.TXT had clusters 5 to 7; cluster 300's entry is in the FAT's
    // second sector, far from the file's.
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", pattern(1300, 'l'), {5, 6, 7}));
    b.add_file(0, "KEEP.TXT", pattern(100, 'k'), {40});
    ImageBuilder differing = b;
    differing.bytes()[10 * 512 + 700] = 0x42;  // copy 2, sector 1 of it: volume sector 11
    struct Case {
        const char* name;
        const ImageBuilder* image;
        std::vector<std::string> args;
        std::vector<std::string> keys;
        std::function<void(std::vector<uint8_t>&)> change;  // by another program, before the check
        std::string line;                                   // empty: written as without the check
    };
    const auto both_copies = [](std::vector<uint8_t>& bytes) {
        for (int copy = 0; copy < 2; ++copy) bytes[(1 + 9 * copy) * 512 + 450] = 0xFF;
    };
    const std::string refused =
        ": changed by another program since it was read; nothing of this file was written\n";
    const Case cases[] = {
        {"recovery, both FAT copies changed",
         &b,
         {"A:\\LETTER.TXT"},
         {"", "y", "3\r"},
         both_copies,
         "tarvix: A: sector 1 (FAT copy 1)" + refused},
        {"view mode",
         &b,
         {"-v", "A:\\LETTER.TXT"},
         {"", "y", "3\r", "x", "y", "y"},
         both_copies,
         "tarvix: A: sector 1 (FAT copy 1)" + refused},
        {"manual mode",
         &b,
         {"-m/10/12", "NEW.TXT"},
         {},
         both_copies,
         "tarvix: A: sector 1 (FAT copy 1)" + refused},
        {"manual mode, the root directory changed",
         &b,
         {"-m/10/12", "NEW.TXT"},
         {},
         [](std::vector<uint8_t>& bytes) { bytes[19 * 512 + 32 + 11] |= 0x01; },  // KEEP.TXT read-only
         "tarvix: A: sector 19 (root directory)" + refused},
        {"copies that differed at mount, unchanged since",
         &differing,
         {"A:\\LETTER.TXT"},
         {"", "y", "3\r"},
         nullptr,
         ""},
        {"copies that differed at mount, copy 2 changed since",
         &differing,
         {"A:\\LETTER.TXT"},
         {"", "y", "3\r"},
         [](std::vector<uint8_t>& bytes) { bytes[10 * 512 + 701] = 0x17; },
         "tarvix: A: sector 11 (FAT copy 2)" + refused},
        {"copies that differed at mount, copy 2 changed since where they were equal",
         &differing,
         {"A:\\LETTER.TXT"},
         {"", "y", "3\r"},
         [](std::vector<uint8_t>& bytes) { bytes[10 * 512 + 33] = 0x17; },
         "tarvix: A: sector 10 (FAT copy 2)" + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FaultRun clean = run_with_medium(c.image->bytes(), c.args, c.keys);
        ASSERT_EQ(clean.code, 0) << clean.err;
        const int k = check_read_number(clean, 512);
        ASSERT_NE(k, 0);
        std::vector<uint8_t> changed = c.image->bytes();
        if (c.change)
            c.change(changed);
        const FaultRun r = run_with_medium(c.image->bytes(), c.args, c.keys, [&](MemoryStore& s) {
            s.before_read = [&](int read, std::vector<uint8_t>& bytes) {
                if (read == k && c.change)
                    c.change(bytes);
            };
        });
        if (c.line.empty()) {
            // As without another program: written, every copy from copy 1.
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.image, clean.image);
            EXPECT_TRUE(
                std::equal(r.image.begin() + 512, r.image.begin() + 10 * 512, r.image.begin() + 10 * 512));
            continue;
        }
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_TRUE(r.err.ends_with(c.line)) << r.err;
        EXPECT_EQ(r.image, changed);
        for (const Transfer& t : r.log) EXPECT_FALSE(t.write) << t.offset;
    }
}

TEST(Recheck, AChainOverTwoFat16WindowsIsCheckedInTheWindowTheCollectionLeft) {
    // 8,300 clusters from cluster 2: the collection walks the FAT window of
    // sectors 1 to 32 and ends in the one of sectors 32 to 47, which it holds
    // at the end; the chain writer writes both.
    ImageBuilder b(fat16_small());
    ASSERT_TRUE(b.fat16());
    ASSERT_EQ(b.sectors_per_fat(), 47);
    std::vector<uint16_t> clusters;
    for (uint16_t c = 2; c < 2 + 8300; ++c) clusters.push_back(c);
    b.delete_entry(0, b.add_file(0, "BIG.DAT", pattern(8300 * 512, 'g'), clusters));
    const std::vector<std::string> args = {"A:\\BIG.DAT"};
    const std::vector<std::string> keys = {"", "y", "8300\r"};
    const FaultRun clean = run_with_medium(b.bytes(), args, keys);
    ASSERT_EQ(clean.code, 0) << clean.err;
    // The check's first read is the one before its first read of copy 2,
    // which nothing else of the run reads after the mount.
    int k = 0, reads = 0;
    for (const Transfer& t : clean.log) {
        ++reads;
        if (!t.write && t.offset >= 48 * 512 && t.offset < 95 * 512) {
            k = reads - 1;
            break;
        }
    }
    ASSERT_GT(k, 0);
    // Another program takes cluster 300, in the window the collection left.
    const auto take_300 = [](std::vector<uint8_t>& bytes) {
        for (const uint64_t copy : {1, 48}) {
            bytes[copy * 512 + 600] = 0xFF;
            bytes[copy * 512 + 601] = 0xFF;
        }
    };
    std::vector<uint8_t> changed = b.bytes();
    take_300(changed);
    const FaultRun r = run_with_medium(b.bytes(), args, keys, [&](MemoryStore& s) {
        s.before_read = [&](int read, std::vector<uint8_t>& bytes) {
            if (read == k)
                take_300(bytes);
        };
    });
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(
        r.err.ends_with("tarvix: A: sector 2 (FAT copy 1): changed by another program since it was read; "
                        "nothing of this file was written\n"))
        << r.err;
    EXPECT_EQ(r.image, changed);
}

// --- The journal's old bytes ----------------------------------------------------

TEST(Recheck, TheJournalKeepsTheDisksOldBytesEvenWhereTheReadAheadHoldsOlderOnes) {
    TempDir dir;
    const std::string img = dir.file("a.img");
    ImageBuilder b;
    b.write_file(img);
    InProcess p;
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    auto journals = std::make_shared<MemoryJournalDir>();
    host::attach_journal(*host::volume_letter('A'), img, 0, journals);
    // The run reads sector 1: the read-ahead now holds the image's first
    // 128 KiB as they were.
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(host::read_sectors(0, 1, 1, sector.data()).ok());
    // Another program writes sector 1 behind the run's back.
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(512 + 100);
        f.put('\x5A');
    }
    std::vector<uint8_t> cached(512);
    ASSERT_TRUE(host::read_sectors(0, 1, 1, cached.data()).ok());
    ASSERT_EQ(cached, sector);  // what makes the test: the read-ahead is stale
    std::vector<uint8_t> now(512);
    ASSERT_TRUE(host::read_sectors_fresh(0, 1, 1, now.data()).ok());
    EXPECT_EQ(now[100], 0x5A);

    std::vector<uint8_t> written(512, 0xEE);
    ASSERT_TRUE(host::write_sectors(0, 1, 1, written.data()).ok());
    host::volumes_finish();
    ASSERT_EQ(journals->files.size(), 1u);
    host::ParsedJournal parsed;
    std::string why;
    ASSERT_TRUE(host::parse_journal(journals->files.begin()->second->synced, &parsed, &why)) << why;
    const host::JournalRecord* rec = nullptr;
    for (const host::JournalRecord& r : parsed.records) {
        if (r.type == host::RecordType::sectors)
            rec = &r;
    }
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->first, 1u);
    const std::vector<uint8_t> old_bytes(
        parsed.bytes.begin() + static_cast<std::ptrdiff_t>(rec->old_at),
        parsed.bytes.begin() + static_cast<std::ptrdiff_t>(rec->old_at + 512));
    EXPECT_EQ(old_bytes, now);
}

// --- No undo offered for a run that wrote nothing -------------------------------

std::vector<std::string> failing_write_env(const std::string& image, int k, int error) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" TARVIX_WRITE_FAULT_PRELOAD,
            "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0",
            "TARVIX_FAULT_IMAGE=" + image, "TARVIX_FAULT_WRITE=" + std::to_string(k),
            "TARVIX_FAULT_ERRNO=" + std::to_string(error)};
}

TEST(Recheck, AWriteThatFailsBeforeAnySectorReachedTheDiskLeavesNoJournal) {
    TempDir dir;
    const std::string img = dir.file("a.img");
    const std::string undo = dir.file("undo");
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", pattern(1300, 'l'), {5, 6, 7}));
    struct Case {
        const char* name;
        int write;  // the pwrite to the image that fails (1: copy 1 of the FAT)
        int error;
        bool journal_left;
        const char* reason;  // the line naming the failed write
    };
    const Case cases[] = {
        {"EIO at the first write", 1, EIO, false, "tarvix: A: sector 1 (FAT copy 1): Input/output error\n"},
        {"EFBIG at the first write", 1, EFBIG, false, "tarvix: A: sector 1 (FAT copy 1): File too large\n"},
        {"EIO at the second write, after the first FAT copy was written", 2, EIO, true,
         "tarvix: A: sector 10 (FAT copy 2): Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.write_file(img);
        must("rm -rf " + undo);
        SessionOptions options;
        options.program = TARVIX_PRELOADABLE_BINARY;
        options.env = failing_write_env(img, c.write, c.error);
        options.env.push_back("TARVIX_UNDO_DIR=" + undo);
        RunResult r =
            run_tarvix({"--console=cp932", "--drive", "A=" + img, "A:\\LETTER.TXT"}, "y3\r", options);
        EXPECT_EQ(r.code, 1) << r.err;
        const std::vector<std::string> left = journals_in(undo);
        if (c.journal_left) {
            // A sector was written: the journal, with its record of the
            // failed write, undoes it.
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + journal_opened(left[0]) + c.reason +
                                 message_cp932(11) + journal_closing(left[0]));
            continue;
        }
        EXPECT_TRUE(left.empty());
        // The journal named at the write, which is gone now.
        const std::string opened = "tarvix: undo journal: ";
        const size_t at = r.err.find(opened);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string journal =
            r.err.substr(at + opened.size(), r.err.find('\n', at) - at - opened.size());
        EXPECT_TRUE(journal.starts_with(undo + "/a.img-")) << journal;
        EXPECT_EQ(r.err, message_cp932(24) + message_cp932(33) + journal_opened(journal) + c.reason +
                             message_cp932(11) +
                             line(journal + ": nothing was written; the undo journal is removed"));
        EXPECT_EQ(read_file(img), std::string(b.bytes().begin(), b.bytes().end()));
    }
}

}  // namespace
}  // namespace tarvix::test
