// The undo journal and `tarvix --undo`: a recovery and its undo give back the
// image byte for byte; a crash at any write point, of the run or of the undo,
// still undoes to the image before the run; the wrong volume, sectors changed
// since, journals out of order and damaged journals are refused with nothing
// written; a journal that cannot be written stops the writes it would have
// kept; and the modes that make no journal make none.
#include "undo/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "crash_media.h"
#include "disk/journal.h"
#include "disk/journal_format.h"
#include "disk/volume.h"
#include "drives/drives.h"
#include "files.h"
#include "frame/driver.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "journal_lines.h"
#include "memory_store.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::string line(const std::string& text) {
    return "tarvix: " + text + "\n";
}
std::string restored_prefix(const std::string& journal) {
    return "tarvix: " + journal + ": restored ";
}
std::string nothing_to_undo(const std::string& journal) {
    return line(journal + ": nothing to undo: the volume holds what it held before the run");
}

// FOO.TXT (2 clusters and 100 bytes) was in clusters 2 to 4; BAR.TXT holds 5.
ImageBuilder foo_and_bar(Geometry g = Geometry{}) {
    ImageBuilder b(g);
    const uint32_t cb = b.cluster_bytes();
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2 * cb + 100, 'f'), {2, 3, 4}));
    b.add_file(0, "BAR.TXT", pattern(cb, 'b'), {5});
    return b;
}

// Two deleted files whose chains share the first FAT sector: AFILE.TXT in
// cluster 2 and BFILE.TXT in 3. Brought back in one run as AFILE.TXT, then
// (the name taken by then) with the first character B.
ImageBuilder two_files() {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "AFILE.TXT", pattern(300, 'a'), {2}));
    b.delete_entry(0, b.add_file(0, "BFILE.TXT", pattern(400, 'b'), {3}));
    b.add_file(0, "LIVE.TXT", pattern(512, 'l'), {4});
    return b;
}
const char* const kTwoFilesKeys = "y1\ry1\rB";

ImageBuilder split_chain();

// A FAT16 volume of 1024-byte sectors inside partition 1 of an MBR.
Geometry fat16_partition_1k() {
    Geometry g;
    g.bytes_per_sector = 1024;
    g.kind = Geometry::Kind::Fat16;
    g.total_sectors = 8200;
    g.root_entries = 512;
    g.media = 0xF8;
    g.partition_lba = 64;
    return g;
}

// Runs through the real binary with the journals in a directory of the
// test's own.
class Undo : public ::testing::Test {
  protected:
    RunResult tarvix(std::vector<std::string> args, const std::string& keys = "",
                     std::vector<std::string> env = {}) {
        SessionOptions options;
        options.env = {"TARVIX_UNDO_DIR=" + undo_dir_};
        options.env.insert(options.env.end(), env.begin(), env.end());
        return run_tarvix(std::move(args), keys, options);
    }
    // Writes the image, brings a file back and returns the journal of the
    // run; before_ holds the image as it was.
    std::string recover(const ImageBuilder& b, const std::string& at, std::vector<std::string> program_args,
                        const std::string& keys, std::vector<std::string> host_args = {}) {
        b.write_file(img_);
        before_ = read_bytes(img_);
        return recover_again(at, std::move(program_args), keys, std::move(host_args));
    }
    // Another run on the image as it is.
    std::string recover_again(const std::string& at, std::vector<std::string> program_args,
                              const std::string& keys, std::vector<std::string> host_args = {}) {
        const std::vector<std::string> earlier = journals_in(undo_dir_);
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + img_ + at};
        args.insert(args.end(), host_args.begin(), host_args.end());
        args.insert(args.end(), program_args.begin(), program_args.end());
        const RunResult r = tarvix(args, keys);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> now = journals_in(undo_dir_);
        std::erase_if(now, [&](const std::string& j) {
            return std::find(earlier.begin(), earlier.end(), j) != earlier.end();
        });
        EXPECT_EQ(now.size(), 1u) << r.err;
        if (now.empty())
            return "";
        EXPECT_NE(r.err.find(journal_opened(now[0])), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(journal_closing(now[0])), std::string::npos) << r.err;
        return now[0];
    }
    RunResult undo(const std::string& journal, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--undo", journal};
        args.insert(args.end(), extra.begin(), extra.end());
        return tarvix(args);
    }
    bool as_before() const { return read_bytes(img_) == before_; }
    // fsck.fat -n finds nothing (it reads only volumes at the start of an image).
    void expect_clean(bool partitioned = false) const {
        if (partitioned || !judge_present("fsck.fat"))
            return;
        const ShellResult r = shell("fsck.fat -n " + img_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    TempDir dir_;
    std::string img_ = dir_.file("disk.img");
    std::string undo_dir_ = dir_.file("undo");
    std::vector<uint8_t> before_;
};

// --- Round trip ---------------------------------------------------------------

struct RoundTrip {
    const char* name;
    ImageBuilder image;
    std::string at;  // "" or "@N"
    std::vector<std::string> args;
    std::string keys;
    std::vector<std::string> host_args;
};

TEST_F(Undo, ARecoveryUndoneGivesTheImageBackByteForByte) {
    ImageBuilder fragmented;
    const int lost = fragmented.add_file(0, "LOST.TXT", pattern(3 * 512 + 17, 'x'), {2, 4, 6, 8});
    fragmented.add_file(0, "LIVE.TXT", pattern(3 * 512, 'K'), {3, 5, 7});
    fragmented.delete_entry(0, lost);
    ImageBuilder subdir;
    const uint16_t sub = subdir.add_dir(0, "SUB", {2});
    subdir.delete_entry(sub, subdir.add_file(sub, "INNER.TXT", pattern(900, 'i'), {3, 4}));
    // Cluster 341's 12-bit entry has its low byte at the end of the first
    // FAT sector and its high nibble at the start of the second.
    ImageBuilder across;
    across.delete_entry(0, across.add_file(0, "ACROSS.TXT", pattern(700, 'c'), {341, 342}));
    ImageBuilder manual;
    manual.add_file(0, "LIVE.TXT", pattern(1024, 'L'), {2, 3});
    const RoundTrip cases[] = {
        {"FAT12 floppy", foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r", {}},
        {"FAT16 at @1 with 1024-byte sectors",
         foo_and_bar(fat16_partition_1k()),
         "@1",
         {"A:\\FOO.TXT"},
         "y3\r",
         {}},
        {"a fragmented file", fragmented, "", {"A:\\LOST.TXT"}, "y4\r", {}},
        {"a subdirectory", subdir, "", {"A:\\SUB\\INNER.TXT"}, "y2\r", {}},
        {"two files whose chains share a FAT sector", two_files(), "", {"A:\\AFILE.TXT"}, kTwoFilesKeys, {}},
        {"a FAT12 entry across two sectors", across, "", {"A:\\ACROSS.TXT"}, "y2\r", {}},
        {"manual mode", manual, "", {"-m/a/3", "NEW.TXT"}, "", {"--cd", "A:\\"}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string journal = recover(c.image, c.at, c.args, c.keys, c.host_args);
        ASSERT_FALSE(journal.empty());
        ASSERT_FALSE(as_before());
        RunResult r = undo(journal);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind(restored_prefix(journal), 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(as_before());
        expect_clean(!c.at.empty());
        r = undo(journal);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, nothing_to_undo(journal));
        EXPECT_TRUE(as_before());
    }
}

TEST_F(Undo, AMkfsVolumeFilledByMtoolsComesBackAfterItsUndo) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mtype", "fsck.fat");
    const std::string rc = dir_.file("rc");
    ASSERT_EQ(shell("printf 'mtools_skip_check=1\\n' > " + rc).status, 0);
    const std::string m = "MTOOLSRC=" + rc + " ";
    ASSERT_EQ(shell("mkfs.fat -F 12 --invariant -C " + img_ + " 1440 >/dev/null").status, 0);
    write_bytes(dir_.file("a"), std::vector<uint8_t>(5000, 'a'));
    write_bytes(dir_.file("b"), std::vector<uint8_t>(3000, 'b'));
    ASSERT_EQ(shell(m + "mcopy -i " + img_ + " " + dir_.file("a") + " ::A.TXT && " + m + "mcopy -i " + img_ +
                    " " + dir_.file("b") + " ::B.TXT && " + m + "mdel -i " + img_ + " ::A.TXT")
                  .status,
              0);
    before_ = read_bytes(img_);
    const std::string journal = recover_again("", {"A:\\A.TXT"}, "y10\r");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(shell(m + "mtype -i " + img_ + " ::A.TXT").output, std::string(5000, 'a'));
    EXPECT_EQ(shell("fsck.fat -n " + img_).status, 0);
    const RunResult r = undo(journal);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(as_before());
    const ShellResult check = shell("fsck.fat -n " + img_);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(shell(m + "mtype -i " + img_ + " ::B.TXT").output, std::string(3000, 'b'));
}

// A run given a relative image path: its journal names the image by its
// absolute path, so --undo finds it from any working directory, and not
// another image of the same name there. The journal's file name keeps the
// name as given.
TEST_F(Undo, AnUndoFromAnotherDirectoryFindsTheImageTheRunWasGiven) {
    foo_and_bar().write_file(img_);
    before_ = read_bytes(img_);
    const std::string elsewhere = dir_.file("elsewhere");
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    const std::string decoy = elsewhere + "/disk.img";
    foo_and_bar().write_file(decoy);
    const std::vector<uint8_t> decoy_bytes = read_bytes(decoy);
    SessionOptions options;
    options.env = {"TARVIX_UNDO_DIR=" + undo_dir_};
    options.cwd = dir_.path();
    const RunResult run =
        run_tarvix({"--console=cp932", "--drive", "A=disk.img", "A:\\FOO.TXT"}, "y3\r", options);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> journals = journals_in(undo_dir_);
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(std::filesystem::path(journals[0]).filename().string().rfind("disk.img-", 0), 0u)
        << journals[0];
    host::JournalHeader h;
    std::string why;
    const std::vector<uint8_t> head = read_bytes(journals[0]);
    ASSERT_TRUE(host::parse_header(head.data(), head.size(), &h, &why)) << why;
    EXPECT_EQ(h.path, std::filesystem::canonical(img_).string());
    ASSERT_FALSE(as_before());
    options.cwd = elsewhere;
    const RunResult r = run_tarvix({"--undo", journals[0]}, "", options);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              line(journals[0] + ": restored 3 sectors; the volume holds what it held before the run"));
    EXPECT_TRUE(as_before());
    EXPECT_EQ(read_bytes(decoy), decoy_bytes);
    expect_clean();
}

// A file whose FAT copies are written as two runs each: the journal holds
// just those sectors, and --undo puts them back.
TEST_F(Undo, ARunThatWroteSectorRunsOfTwoCopiesIsUndone) {
    const std::string journal = recover(split_chain(), "", {"A:\\FOO.TXT"}, "y3\rxyy");
    ASSERT_FALSE(as_before());
    host::ParsedJournal parsed;
    std::string why;
    ASSERT_TRUE(host::parse_journal(read_bytes(journal), &parsed, &why)) << why;
    std::vector<std::pair<uint32_t, uint32_t>> sectors;
    for (const host::JournalRecord& r : parsed.records) {
        if (r.type == host::RecordType::sectors)
            sectors.emplace_back(r.first, r.count);
    }
    EXPECT_EQ(sectors,
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {3, 1}, {10, 1}, {12, 1}, {19, 1}}));
    // The second copy's two runs name the first copy's records.
    EXPECT_EQ(parsed.bytes.size(), 512 + host::kGroupRecordBytes + 3 * host::sectors_record_bytes(1, 512) +
                                       2 * host::kCopyRecordBytes + host::kEndRecordBytes);
    const RunResult r = undo(journal);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, line(journal + ": restored 5 sectors; the volume holds what it held before the run"));
    EXPECT_TRUE(as_before());
    expect_clean();
}

// --- In process: a recovery on doubles that a clock can stop -----------------

struct InProcessRun {
    std::shared_ptr<CrashClock> clock = std::make_shared<CrashClock>();
    std::shared_ptr<MemoryJournalDir> dir = std::make_shared<MemoryJournalDir>(clock);
    bool crashed = false;
    std::vector<uint8_t> image;                  // the medium afterwards
    std::vector<CrashStore::Pending> torn;       // the device write a crash stopped
    std::shared_ptr<MemoryJournalFile> journal;  // nullptr when none was made
    std::string err;
    int code = 0;
    std::vector<host::WriteRecord> writes;
};

// A deleted FOO.TXT whose chain's entries lie in FAT sectors 0 and 2 (of
// the first copy: volume sectors 1 and 3), with sector 1 between them
// unchanged: clusters 3 to 700 belong to LIVE.DAT, so the file takes 2, 701
// and 702. Each FAT copy is written as two runs of one sector.
ImageBuilder split_chain() {
    ImageBuilder b;
    std::vector<uint16_t> live;
    for (uint16_t c = 3; c <= 700; ++c) live.push_back(c);
    b.add_file(0, "LIVE.DAT", pattern(live.size() * b.cluster_bytes(), 'l'), live);
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2 * b.cluster_bytes() + 100, 'f'), {2, 701, 702}));
    return b;
}

// What an in-process recovery brings back: the image, the target and the
// keys. The default: AFILE.TXT and BFILE.TXT of two_files().
struct Scenario {
    ImageBuilder (*image)() = two_files;
    const char* target = "A:\\AFILE.TXT";
    std::vector<std::string> keys = {"", "y", "1\r", "y", "1\r", "B"};
};

// Brings a scenario's files back in process, with the journal in front of
// the medium as a real run has it, stopping at tick crash_at (0: never), the
// end of the run included.
void recover_in_process(InProcessRun* run, int crash_at = 0, const Scenario& scenario = Scenario{}) {
    const ImageBuilder b = scenario.image();
    run->clock->crash_at = crash_at;
    InProcess p;
    auto store = std::make_unique<CrashStore>(b.bytes(), run->clock);
    CrashStore* medium = store.get();
    std::string error, warning;
    ASSERT_TRUE(host::mount_store('A', std::move(store), 0, "mem:A", &error, &warning)) << error;
    host::reset_drive_table();
    host::attach_journal(*host::volume_letter('A'), "disk.img", 0, run->dir);
    host::write_log_start();
    const RunOptions options{.list_mode = ListMode::requested, .bare_path_arg = true};
    p.keys(scenario.keys);
    std::string target = scenario.target;
    try {
        run->code = p.run([&] { recover_directory(target.data(), options); });
        host::volumes_finish();
    } catch (const Crash&) {
        run->crashed = true;
    }
    run->writes = host::write_log_take();
    run->err = p.output().err;
    run->image = medium->bytes;
    run->torn = medium->torn;
    if (!run->dir->files.empty())
        run->journal = run->dir->files.begin()->second;
}

// `--undo` in process on an image in memory; a medium that fails its k-th
// write stands for a crash after k - 1 restore writes. -1 when the journal
// does not parse.
int undo_in_process(std::vector<uint8_t>* image, const std::vector<uint8_t>& journal, std::string* err,
                    int fail_write = 0) {
    InProcess p;
    auto shared = std::make_shared<std::vector<uint8_t>>(*image);
    p.mount('A', shared)->fail_write_number = fail_write;
    host::ParsedJournal parsed;
    if (!host::parse_journal(journal, &parsed, err))
        return -1;
    const int code = host::undo_parsed("J", parsed, 0, host::UndoOptions{}, "");
    *err = p.output().err;
    *image = *shared;
    return code;
}

TEST(UndoCrash, ACrashAtAnyWritePointUndoesToTheImageBeforeTheRun) {
    const std::vector<uint8_t> original = two_files().bytes();
    InProcessRun whole;
    recover_in_process(&whole);
    ASSERT_FALSE(whole.crashed);
    ASSERT_EQ(whole.code, 0) << whole.err;
    ASSERT_NE(whole.image, original);
    const int ticks = whole.clock->ticks;
    // The header appended, its directory flushed; for each of the two files
    // its three records appended and flushed at once (the first file's with
    // the header), then its three writes; the end appended and flushed.
    ASSERT_EQ(ticks, 14);
    const Survives journal_variants[] = {Survives::flushed_only, Survives::everything, Survives::first_half,
                                         Survives::second_half};
    for (int k = 1; k <= ticks; ++k) {
        InProcessRun run;
        recover_in_process(&run, k);
        ASSERT_TRUE(run.crashed) << k;
        // A stopped device write may have reached the medium in part: none,
        // its first half of whole sectors, or all of it.
        std::vector<std::vector<uint8_t>> images = {run.image};
        for (const CrashStore::Pending& w : run.torn) {
            const size_t sectors = w.data.size() / 512;
            for (size_t part : {sectors / 2, sectors}) {
                std::vector<uint8_t> image = run.image;
                std::copy_n(w.data.begin(), part * 512,
                            image.begin() + static_cast<std::ptrdiff_t>(w.offset));
                images.push_back(image);
            }
        }
        for (const std::vector<uint8_t>& image : images) {
            if (run.journal == nullptr || !run.journal->name_synced || run.journal->synced.size() < 512) {
                // The journal may be gone, or has no header on the disk: then
                // the medium was never written.
                EXPECT_EQ(image, original) << "tick " << k;
            }
            if (run.journal == nullptr)
                continue;
            for (Survives v : journal_variants) {
                SCOPED_TRACE(std::string("tick ") + std::to_string(k) + ", journal variant " +
                             std::to_string(static_cast<int>(v)));
                // A header that was never flushed may read as anything; the
                // medium is as it was (checked above), whatever --undo says.
                if (run.journal->synced.size() < 512)
                    continue;
                const std::vector<uint8_t> journal = surviving_bytes(*run.journal, v);
                std::vector<uint8_t> undone = image;
                std::string err;
                EXPECT_EQ(undo_in_process(&undone, journal, &err), 0) << err;
                EXPECT_EQ(undone, original) << err;
            }
        }
    }
}

// The same over a file whose FAT copies are written as two runs each: every
// crash point of its one journal flush and its five writes undoes to the image
// before the run.
TEST(UndoCrash, ACrashAtAnyWriteOfTwoCopiesInRunsUndoesToTheImageBeforeTheRun) {
    const Scenario split{split_chain, "A:\\FOO.TXT", {"", "y", "3\r", "x", "y", "y"}};
    const std::vector<uint8_t> original = split_chain().bytes();
    InProcessRun whole;
    recover_in_process(&whole, 0, split);
    ASSERT_FALSE(whole.crashed);
    ASSERT_EQ(whole.code, 0) << whole.err;
    // FAT sectors 0 and 2 of each copy, then the root sector.
    const std::vector<host::WriteRecord> writes = {
        {'A', 1, 1, 0}, {'A', 3, 1, 0}, {'A', 10, 1, 0}, {'A', 12, 1, 0}, {'A', 19, 1, 0}};
    EXPECT_EQ(whole.writes, writes);
    // The header appended, its directory flushed; the file's records
    // appended and flushed at once with the header, its five writes; the end.
    ASSERT_EQ(whole.clock->ticks, 2 + 2 + 5 + 2);
    const Survives variants[] = {Survives::flushed_only, Survives::everything, Survives::first_half,
                                 Survives::second_half};
    for (int k = 1; k <= whole.clock->ticks; ++k) {
        InProcessRun run;
        recover_in_process(&run, k, split);
        ASSERT_TRUE(run.crashed) << k;
        if (run.journal == nullptr || run.journal->synced.size() < 512) {
            EXPECT_EQ(run.image, original) << "tick " << k;
            continue;
        }
        for (Survives v : variants) {
            SCOPED_TRACE(std::string("tick ") + std::to_string(k) + ", journal variant " +
                         std::to_string(static_cast<int>(v)));
            std::vector<uint8_t> undone = run.image;
            std::string err;
            EXPECT_EQ(undo_in_process(&undone, surviving_bytes(*run.journal, v), &err), 0) << err;
            EXPECT_EQ(undone, original) << err;
        }
    }
}

TEST(UndoCrash, AnUndoStoppedAfterEachRestoreWriteFinishesWhenRunAgain) {
    const std::vector<uint8_t> original = two_files().bytes();
    InProcessRun whole;
    recover_in_process(&whole);
    ASSERT_EQ(whole.code, 0) << whole.err;
    const std::vector<uint8_t> journal = whole.journal->synced;
    for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string("restore write ") + std::to_string(k) + " fails");
        ASSERT_LT(k, 20);
        std::vector<uint8_t> image = whole.image;
        std::string err;
        const int code = undo_in_process(&image, journal, &err, k);
        if (code == 0) {
            // Every restore write was made before the k-th.
            EXPECT_EQ(image, original);
            EXPECT_GT(k, 2);
            break;
        }
        EXPECT_EQ(code, 4) << err;
        EXPECT_NE(err.find(std::string(": restoring failed after ") + std::to_string(k - 1) + " of "),
                  std::string::npos)
            << err;
        EXPECT_EQ(undo_in_process(&image, journal, &err), 0) << err;
        EXPECT_EQ(image, original);
        EXPECT_EQ(undo_in_process(&image, journal, &err), 0) << err;
        EXPECT_EQ(err, nothing_to_undo("J"));
    }
}

// --- A journal that cannot be written -----------------------------------------

TEST(UndoJournalFailure, TheWriteItWouldKeepFailsAndNoLaterWriteGoesAhead) {
    const std::vector<uint8_t> original = two_files().bytes();
    struct Case {
        const char* name;
        int fail_append;  // the k-th append fails with ENOSPC
        int fail_sync;    // the k-th flush fails with EIO
        int failing;      // the file whose write is refused: 0 at the header, 1, 2
    };
    // Appends: 1 the header; 2 the first file's records (its FAT copies' and
    // its directory sector's, at once); 3 the second file's. Flushes: 1 the
    // header with the first file's records; 2 the second file's.
    const Case cases[] = {{"no space for the header", 1, 0, 0},
                          {"no space for the first file's records", 2, 0, 1},
                          {"no space for the second file's records", 3, 0, 2},
                          {"the header's and the first file's records' flush fails", 0, 1, 1},
                          {"the second file's records' flush fails", 0, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessRun run;
        run.dir->fail_append_number = c.fail_append;
        run.dir->fail_sync_number = c.fail_sync;
        run.dir->fail_error = c.fail_sync != 0 ? EIO : ENOSPC;
        recover_in_process(&run);
        ASSERT_FALSE(run.crashed);
        const int failing = c.failing;
        // When the header or the first file's records fail, no sector
        // reaches the disk: the journal is taken away again and no line
        // offers an undo.
        const bool nothing_written = failing <= 1;
        if (nothing_written) {
            EXPECT_EQ(run.journal, nullptr);
            EXPECT_NE(run.err.find("/mem/undo/disk.img-"), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.ends_with(": nothing was written; the undo journal is removed\n")) << run.err;
            EXPECT_EQ(run.err.find("puts the disk back"), std::string::npos) << run.err;
        } else {
            ASSERT_NE(run.journal, nullptr);
        }
        // The program reports its own write error for the file's first
        // write, a FAT copy's (message 11), after one host line that says why.
        const std::string reason = c.fail_sync != 0 ? "Input/output error" : "No space left on device";
        const std::string host_line =
            ": writing the undo journal failed: " + reason +
            (failing == 0 ? "; nothing is written\n" : "; nothing more is written\n");
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find(host_line + message_cp932(11)), std::string::npos) << run.err;
        // The refused write is the last one the program tried, and it never
        // reached the medium: the first of its file, after the three of the
        // file before.
        ASSERT_FALSE(run.writes.empty());
        EXPECT_EQ(run.writes.back().error, host::kNoJournal);
        EXPECT_EQ(static_cast<int>(run.writes.size()), failing <= 1 ? 1 : 4);
        EXPECT_EQ(run.writes.back().first, 1u);
        for (size_t i = 0; i + 1 < run.writes.size(); ++i) EXPECT_EQ(run.writes[i].error, 0);
        // A failed flush is never tried again.
        if (c.fail_sync != 0 && !nothing_written) {
            EXPECT_EQ(run.journal->syncs, c.fail_sync);
        }
        // What the journal holds undoes everything that reached the disk.
        std::vector<uint8_t> image = run.image;
        std::string err;
        if (nothing_written) {
            EXPECT_EQ(image, original);
            continue;
        }
        EXPECT_EQ(undo_in_process(&image, run.journal->synced, &err), 0) << err;
        EXPECT_EQ(image, original);
    }
}

TEST(UndoJournalFailure, AnUndoDirectoryOnTheDeviceBeingWrittenIsFoundThroughItsNearestPart) {
    // The run refuses a block device whose file system holds the undo
    // directory, or the part of it that exists yet.
    TempDir dir;
    struct stat st;
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    EXPECT_TRUE(host::dir_on_device(dir.path(), st.st_dev));
    EXPECT_TRUE(host::dir_on_device(dir.file("not/made/yet"), st.st_dev));
    EXPECT_FALSE(host::dir_on_device(dir.file("not/made/yet"), st.st_dev + 1));
}

TEST_F(Undo, AJournalThatCannotBeMadeRefusesTheFirstWrite) {
    struct Case {
        const char* name;
        std::string dir;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"a file where the directory would be", dir_.file("plain") + "/undo", "Not a directory"}};
    write_bytes(dir_.file("plain"), {1, 2, 3});
    if (geteuid() != 0) {
        // Root writes into a read-only directory all the same.
        ASSERT_EQ(mkdir(dir_.file("locked").c_str(), 0500), 0);
        cases.push_back({"a read-only directory", dir_.file("locked"), "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBuilder b = foo_and_bar();
        b.write_file(img_);
        before_ = read_bytes(img_);
        const RunResult r = tarvix({"--console=cp932", "--drive", "A=" + img_, "A:\\FOO.TXT"}, "y3\r",
                                   {"TARVIX_UNDO_DIR=" + c.dir});
        EXPECT_EQ(r.code, 1) << r.err;
        const std::string refusal = std::string(": the undo journal cannot be made: ") + c.reason +
                                    "; nothing is written\n" + message_cp932(11);
        ASSERT_GE(r.err.size(), refusal.size());
        EXPECT_EQ(r.err.substr(r.err.size() - refusal.size()), refusal) << r.err;
        EXPECT_EQ(r.err.find("tarvix --undo"), std::string::npos) << r.err;
        EXPECT_TRUE(as_before());
    }
}

TEST_F(Undo, AProcessKilledAtAWritePointIsUndoneToTheImageBeforeIt) {
    // The journal of FOO.TXT: the header (512 bytes), the file's records in
    // one append (2,176 bytes: its GROUP, the changed sector of FAT copy 1, a
    // COPY record for copy 2, the root sector), END. The kernel kills the process when the
    // journal would grow past its limit.
    struct Case {
        const char* name;
        uint64_t limit;
        bool written;  // the file's writes reached the disk
    };
    const Case cases[] = {
        {"in the middle of appending the file's records", 2048, false},
        {"appending the end record, after the writes", 2688, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBuilder b = foo_and_bar();
        b.write_file(img_);
        before_ = read_bytes(img_);
        std::filesystem::remove_all(undo_dir_);
        SessionOptions options;
        options.env = {"TARVIX_UNDO_DIR=" + undo_dir_};
        options.file_size_limit = c.limit;
        const RunResult r =
            run_tarvix({"--console=cp932", "--drive", "A=" + img_, "A:\\FOO.TXT"}, "y3\r", options);
        EXPECT_EQ(r.code, 128 + SIGXFSZ) << r.err;
        const std::vector<std::string> journals = journals_in(undo_dir_);
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(journals[0]), c.limit);
        EXPECT_EQ(as_before(), !c.written);
        // The next run on the volume names the journal of the interrupted one.
        const RunResult listing = tarvix({"--console=cp932", "--drive", "A=" + img_, "A:\\"});
        EXPECT_EQ(listing.err.rfind(line("an interrupted run left " + journals[0] + "; tarvix --undo " +
                                         journals[0] + " puts the disk back"),
                                    0),
                  0u)
            << listing.err;
        const RunResult undone = undo(journals[0]);
        EXPECT_EQ(undone.code, 0) << undone.err;
        EXPECT_TRUE(as_before());
        expect_clean();
    }
}

// --- The wrong volume -----------------------------------------------------------

// Two copies of one FAT12 volume, as partitions 1 and 2 of an MBR.
std::vector<uint8_t> two_partitions(const ImageBuilder& one) {
    std::vector<uint8_t> bytes = one.bytes();
    const size_t volume = bytes.size() - one.volume_offset();
    const uint32_t second = static_cast<uint32_t>(bytes.size() / 512);
    bytes.insert(bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(one.volume_offset()), bytes.end());
    put_mbr_entry(bytes, 0, 1, 0x01, second, static_cast<uint32_t>(volume / 512));
    return bytes;
}

TEST_F(Undo, TheWrongVolumeIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> change;  // of the image after the run
        std::string at;                                     // of the --drive given to --undo
        std::string says;                                   // after "PATH: "
    };
    Geometry partitioned;
    partitioned.partition_lba = 64;
    const ImageBuilder in_partition = foo_and_bar(partitioned);
    const std::string other = dir_.file("other.img");
    foo_and_bar().write_file(other);
    {
        // The other image: the same files, another serial number.
        std::vector<uint8_t> bytes = read_bytes(other);
        bytes[39] ^= 0x5A;
        write_bytes(other, bytes);
    }
    const Case cases[] = {
        {"another image", nullptr, "other", "not the volume of J: it differs in boot sector serial number"},
        {"the same disk at another @N", nullptr, "@2",
         "not the volume of J: it differs in byte offset (journal 32768, here 1507328)"},
        {"one changed BPB field", [](std::vector<uint8_t>* b) { (*b)[28] = 7; },  // hidden sectors
         "", "not the volume of J: it differs in boot sector BPB"},
        {"another size", [](std::vector<uint8_t>* b) { b->resize(b->size() + 512, 0); }, "",
         "not the volume of J: it differs in size (journal 1474560, here 1475072)"},
        {"the boot code", [](std::vector<uint8_t>* b) { (*b)[300] ^= 1; }, "",
         "the boot sector is not the one in J (its checksum differs, though its fields match); --force goes "
         "on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool two = c.at == "@2";
        ImageBuilder b = two ? in_partition : foo_and_bar();
        if (two) {
            b.bytes() = two_partitions(in_partition);
        }
        const std::string journal = recover(b, two ? "@1" : "", {"A:\\FOO.TXT"}, "y3\r");
        ASSERT_FALSE(journal.empty());
        std::vector<uint8_t> target = read_bytes(img_);
        if (c.change) {
            c.change(&target);
            write_bytes(img_, target);
        }
        const std::string path = c.at == "other" ? other : img_ + (two ? "@2" : "");
        const std::vector<uint8_t> untouched = read_bytes(c.at == "other" ? other : img_);
        const std::string j = dir_.file("J");
        std::filesystem::copy_file(journal, j, std::filesystem::copy_options::overwrite_existing);
        RunResult r = undo(j, {"--drive", "A=" + path});
        EXPECT_EQ(r.code, 4) << r.err;
        std::string says = c.says;
        says.replace(says.find(" J"), 2, " " + j);
        EXPECT_EQ(r.err, line(path + ": " + says));
        EXPECT_EQ(read_bytes(c.at == "other" ? other : img_), untouched);
        if (c.at.empty() && c.says.find("--force") != std::string::npos) {
            // Only a boot sector that differs in its code can be forced.
            r = undo(j, {"--drive", "A=" + path, "--force"});
            EXPECT_EQ(r.code, 0) << r.err;
            std::vector<uint8_t> expected = before_;
            expected[300] ^= 1;
            EXPECT_EQ(read_bytes(img_), expected);
        }
    }
}

// --- Changed since, and out of order ---------------------------------------------

TEST_F(Undo, ASectorChangedSinceTheRunRefusesEverything) {
    TARVIX_NEED_TOOLS("mcopy");
    const std::string rc = dir_.file("rc");
    ASSERT_EQ(shell("printf 'mtools_skip_check=1\\n' > " + rc).status, 0);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> lines;  // the refusal, after "tarvix: JOURNAL: "
        bool copies_differ;              // the mount warns first that the FAT copies differ
    };
    const Case cases[] = {
        {"one byte of a journaled FAT sector",
         [&] {
             std::vector<uint8_t> bytes = read_bytes(img_);
             bytes[512 + 100] ^= 0xFF;  // FAT copy 1, an entry the run did not touch
             write_bytes(img_, bytes);
         },
         {"sector 1 (FAT copy 1) has changed since the run",
          "refused, nothing written: 1 sector is not as the run left it"},
         true},
        {"the directory sector rewritten by mcopy",
         [&] {
             ASSERT_EQ(shell("MTOOLSRC=" + rc + " mcopy -i " + img_ + " " + rc + " ::NEW.TXT").status, 0);
         },
         {"sector 1 (FAT copy 1) has changed since the run",
          "sector 10 (FAT copy 2) has changed since the run",
          "sector 19 (root directory: FOO.TXT) has changed since the run",
          "refused, nothing written: 3 sectors are not as the run left them"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string journal = recover(foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r");
        c.change();
        const std::vector<uint8_t> changed = read_bytes(img_);
        const RunResult r = undo(journal);
        EXPECT_EQ(r.code, 4) << r.err;
        std::string expected;
        if (c.copies_differ) {
            expected += line(img_ +
                             ": the FAT copies differ, first in sector 10 (sector 0 of copy 2); Tarvix reads "
                             "copy 1 and writes what it changes to every copy");
        }
        for (const std::string& l : c.lines) expected += line(journal + ": " + l);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(read_bytes(img_), changed);
    }
}

TEST_F(Undo, TwoRunsOnOneFatSectorAreUndoneNewestFirst) {
    const std::string older = recover(two_files(), "", {"A:\\AFILE.TXT"}, "y1\r\x1b");
    const std::vector<uint8_t> after_older = read_bytes(img_);
    const std::string newer = recover_again("", {"A:\\BFILE.TXT"}, "y1\r");
    ASSERT_NE(read_bytes(img_), after_older);
    const std::vector<uint8_t> after_newer = read_bytes(img_);
    RunResult r = undo(older);
    EXPECT_EQ(r.code, 4) << r.err;
    const std::string first = " was written by a later run: tarvix --undo " + newer + " first";
    EXPECT_EQ(r.err, line(older + ": sector 1 (FAT copy 1)" + first) +
                         line(older + ": sector 10 (FAT copy 2)" + first) +
                         line(older + ": sector 19 (root directory: AFILE.TXT)" + first) +
                         line(older + ": refused, nothing written: 3 sectors are not as the run left them"));
    EXPECT_EQ(read_bytes(img_), after_newer);
    r = undo(newer);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_bytes(img_), after_older);
    r = undo(older);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(as_before());
}

// --- Damaged journals ------------------------------------------------------------

void fix_header_crc(std::vector<uint8_t>* j) {
    store_le32(j->data() + 508, host::crc32c(j->data(), 508));
}

TEST_F(Undo, ADamagedJournalIsRefusedWithItsOwnReasonAndNothingWritten) {
    const std::string journal = recover(foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r");
    const std::vector<uint8_t> good = read_bytes(journal);
    // A second run of the same kind, whose records sit at the same places.
    const std::vector<uint8_t> after = read_bytes(img_);
    const std::string other_journal = recover(foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r");
    const std::vector<uint8_t> other = read_bytes(other_journal);
    ASSERT_EQ(other.size(), good.size());
    write_bytes(img_, after);
    const size_t record1 = 512 + host::kGroupRecordBytes;  // the first SECTORS record
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> damage;
        std::string says;
    };
    const Case cases[] = {
        // The record a cut leaves torn names sectors that were written
        // after all: a crash would have stopped before writing them.
        {"cut in the middle", [](std::vector<uint8_t>* j) { j->resize(j->size() / 2); },
         "the journal stops at byte 544 without its end record: its run was cut short, or the journal was "
         "cut "
         "off\ntarvix: J: the journal is cut off at byte " +
             std::to_string(good.size() / 2) +
             ": sector 1 (FAT copy 1) was written after its last record; refused, nothing written"},
        {"cut in the directory sector's record", [](std::vector<uint8_t>* j) { j->resize(j->size() - 100); },
         "the journal stops at byte 1632 without its end record: its run was cut short, or the journal was "
         "cut "
         "off\ntarvix: J: the journal is cut off at byte " +
             std::to_string(good.size() - 100) +
             ": sector 19 (root directory) was written after its last record; refused, nothing written"},
        {"a flipped bit in old bytes", [&](std::vector<uint8_t>* j) { (*j)[record1 + 24 + 5] ^= 0x10; },
         "the journal is damaged: record 1 at byte 544: checksum mismatch"},
        {"a record spliced from another journal",
         [&](std::vector<uint8_t>* j) {
             std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(record1),
                         host::sectors_record_bytes(1, 512),
                         j->begin() + static_cast<std::ptrdiff_t>(record1));
         },
         "the journal is damaged: record 1 at byte 544: checksum mismatch"},
        {"a COPY record naming its group's GROUP record",
         [](std::vector<uint8_t>* j) {
             const size_t at = 1600;  // FAT copy 2's COPY record, which names record 1
             ASSERT_EQ(load_le16(j->data() + at), 4u);
             store_le32(j->data() + at + 24, 0);
             store_le32(j->data() + at + 28,
                        host::crc32c(j->data() + at, 28, host::crc32c(j->data() + 16, 16)));
         },
         "the journal is damaged: record 2 at byte 1600: a copy of no earlier record of its group with its "
         "sector "
         "count"},
        {"a flipped bit in the header", [](std::vector<uint8_t>* j) { (*j)[41] ^= 1; },
         "the journal's header is damaged (checksum mismatch)"},
        {"a bad header checksum", [](std::vector<uint8_t>* j) { (*j)[508] ^= 1; },
         "the journal's header is damaged (checksum mismatch)"},
        {"bad magic", [](std::vector<uint8_t>* j) { (*j)[0] = 'X'; }, "not an undo journal"},
        {"an unknown incompatible bit",
         [](std::vector<uint8_t>* j) {
             (*j)[12] |= 0x20;
             fix_header_crc(j);
         },
         "the journal needs features this tarvix does not know (incompatible flags 0x00000023)"},
        {"version 2",
         [](std::vector<uint8_t>* j) {
             (*j)[8] = 2;
             fix_header_crc(j);
         },
         "journal version 2.0 is not supported (this tarvix reads version 1)"},
        {"a cut header", [](std::vector<uint8_t>* j) { j->resize(300); },
         "the journal's header is cut short (300 of 512 bytes)"},
        {"an empty file", [](std::vector<uint8_t>* j) { j->clear(); }, "the journal is empty"},
        {"not a journal", [&](std::vector<uint8_t>* j) { *j = after; }, "not an undo journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(&bytes);
        const std::string damaged = dir_.file("damaged.tvundo");
        write_bytes(damaged, bytes);
        write_bytes(img_, after);
        const RunResult r = undo(damaged);
        EXPECT_EQ(r.code, 4) << r.err;
        std::string says = c.says;
        for (size_t at = says.find(" J: "); at != std::string::npos; at = says.find(" J: ", at + 1))
            says.replace(at, 2, " " + damaged);
        EXPECT_EQ(r.err, line(damaged + ": " + says));
        EXPECT_EQ(read_bytes(img_), after);
    }
}

// A journal cut off after its run, as a copy or a full file system leaves it:
// at a record boundary it looks like a crash, but the writes of its lost
// records are on the disk. The undo says the end record is missing, checks
// the writes the journal's last group would have made next, refuses when
// one of them was made, and never says the volume is as it was.
TEST_F(Undo, AJournalCutOffAfterItsRunIsNeverTakenForAWholeOne) {
    struct Case {
        const char* name;
        int run;      // 0: FOO.TXT of foo_and_bar(); 1: both files of two_files(); 2: SUB\INNER.TXT
        size_t keep;  // bytes of the journal kept
        int code;
        std::vector<std::string> lines;  // after "tarvix: J: "
    };
    const std::string nothing_more =
        "nothing to undo in the journal's records; without its end record it cannot show that the run wrote "
        "nothing more";
    const std::string restored_some =
        "restored 3 sectors; without its end record the journal cannot show that the run wrote nothing more";
    const auto stops = [](size_t at) {
        return "the journal stops at byte " + std::to_string(at) +
               " without its end record: its run was cut short, or the journal was cut off";
    };
    const auto cut_off = [](size_t at, const std::string& what) {
        return "the journal is cut off at byte " + std::to_string(at) + ": " + what +
               " was written after its last record; refused, nothing written";
    };
    const auto not_left = [](const std::string& what) {
        return what +
               " is not as the journal's records left it: written after its last record, or changed "
               "since the run";
    };
    // One file: GROUP 512, FAT copy 1 (its one changed sector) 544, FAT copy 2
    // (a COPY record naming copy 1's) 1600, root sector 1632, END 2688. Two files: the same, then GROUP 2688,
    // the FAT copies 2720 and 3776, the root sector 3808, END 4864. The
    // file in a subdirectory: as one file, its directory's sector for the root's.
    const Case cases[] = {
        {"one file: the header only", 0, 512, 0, {stops(512), nothing_more}},
        {"one file: after its GROUP", 0, 544, 0, {stops(544), nothing_more}},
        {"one file: after FAT copy 1", 0, 1600, 4, {stops(1600), cut_off(1600, "sector 10 (FAT copy 2)")}},
        {"one file: after FAT copy 2",
         0,
         1632,
         4,
         {stops(1632), cut_off(1632, "sector 19 (root directory)")}},
        {"one file: inside the root sector's head",
         0,
         1642,
         4,
         {stops(1632), cut_off(1642, "sector 19 (root directory)")}},
        {"one file: after the root sector", 0, 2688, 0, {stops(2688), restored_some}},
        {"one file: inside the end record's head", 0, 2698, 0, {stops(2688), restored_some}},
        {"two files: the header only", 1, 512, 0, {stops(512), nothing_more}},
        {"two files: after the first FAT copy 1",
         1,
         1600,
         4,
         {stops(1600), cut_off(1600, "sector 19 (root directory)")}},
        {"two files: after the first FAT copy 2",
         1,
         1632,
         4,
         {stops(1632), cut_off(1632, "sector 19 (root directory)")}},
        {"two files: after the first root sector",
         1,
         2688,
         4,
         {stops(2688), not_left("sector 1 (FAT copy 1)"), not_left("sector 10 (FAT copy 2)"),
          not_left("sector 19 (root directory: AFILE.TXT)"),
          "refused, nothing written: 3 sectors are not as the run left them"}},
        {"two files: after the second GROUP",
         1,
         2720,
         4,
         {stops(2720), not_left("sector 1 (FAT copy 1)"), not_left("sector 10 (FAT copy 2)"),
          not_left("sector 19 (root directory: AFILE.TXT)"),
          "refused, nothing written: 3 sectors are not as the run left them"}},
        {"two files: after the second FAT copy 1",
         1,
         3776,
         4,
         {stops(3776), cut_off(3776, "sector 10 (FAT copy 2)")}},
        {"two files: after the second FAT copy 2",
         1,
         3808,
         4,
         {stops(3808), cut_off(3808, "sector 19 (root directory)")}},
        {"two files: inside the last root sector's head",
         1,
         3824,
         4,
         {stops(3808), cut_off(3824, "sector 19 (root directory)")}},
        {"two files: after the last root sector", 1, 4864, 0, {stops(4864), restored_some}},
        {"two files: inside the end record's head", 1, 4874, 0, {stops(4864), restored_some}},
        {"a subdirectory: after FAT copy 2",
         2,
         1632,
         4,
         {stops(1632), cut_off(1632, "sector 33 (cluster 2)")}},
        {"a subdirectory: after its sector", 2, 2688, 0, {stops(2688), restored_some}},
    };
    ImageBuilder subdir;
    const uint16_t sub = subdir.add_dir(0, "SUB", {2});
    subdir.delete_entry(sub, subdir.add_file(sub, "INNER.TXT", pattern(900, 'i'), {3, 4}));
    std::string journals[3];
    std::vector<uint8_t> befores[3], afters[3];
    for (int run = 0; run < 3; ++run) {
        journals[run] = run == 0   ? recover(foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r")
                        : run == 1 ? recover(two_files(), "", {"A:\\AFILE.TXT"}, kTwoFilesKeys)
                                   : recover(subdir, "", {"A:\\SUB\\INNER.TXT"}, "y2\r");
        befores[run] = before_;
        afters[run] = read_bytes(img_);
        // The places in the table are the journal's record boundaries.
        host::ParsedJournal parsed;
        std::string why;
        ASSERT_TRUE(host::parse_journal(read_bytes(journals[run]), &parsed, &why)) << why;
        std::vector<size_t> starts;
        for (const host::JournalRecord& r : parsed.records) starts.push_back(r.at);
        starts.push_back(parsed.bytes.size() - host::kEndRecordBytes);
        const std::vector<size_t> one_file = {512, 544, 1600, 1632, 2688};
        const std::vector<size_t> two_files = {512, 544, 1600, 1632, 2688, 2720, 3776, 3808, 4864};
        EXPECT_EQ(starts, run == 1 ? two_files : one_file);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = read_bytes(journals[c.run]);
        bytes.resize(c.keep);
        const std::string cut = dir_.file("cut.tvundo");
        write_bytes(cut, bytes);
        write_bytes(img_, afters[c.run]);
        const RunResult r = undo(cut);
        EXPECT_EQ(r.code, c.code) << r.err;
        std::string expected;
        for (const std::string& l : c.lines) expected += line(cut + ": " + l);
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.out, "");
        if (c.code == 4 || c.lines.back() == nothing_more) {
            EXPECT_EQ(read_bytes(img_), afters[c.run]);
        } else {
            EXPECT_EQ(read_bytes(img_), befores[c.run]);
        }
        expect_clean();
    }
}

// A crash while the last journaled write was under way may leave a sector
// torn inside: byte by byte its old or its new bytes. Such a sector is named
// and refused; --force restores it, and only it: a byte of a third kind was
// put there by another write and is never overwritten.
TEST_F(Undo, ASectorTornByTheLastWriteIsRestoredOnlyWithForce) {
    // One file: GROUP 512, FAT copy 1 (sector 1, the one that changes) 544,
    // FAT copy 2 (sector 10, a COPY record) 1600, the root sector 1632, END 2688. The crash
    // came while FAT copy 2 was written: its record is the journal's last,
    // FAT copy 1 is on the disk, the root sector is not. When the root
    // sector's record was begun too (its head kept), the records were being
    // appended and no write had begun, so nothing may be torn.
    const std::string journal = recover(foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r");
    const std::vector<uint8_t> after = read_bytes(img_);
    const std::vector<uint8_t> whole = read_bytes(journal);
    ASSERT_GT(whole.size(), 2666u);
    const std::string cut = dir_.file("cut.tvundo");
    std::vector<uint8_t> crashed = before_;
    std::copy_n(after.begin() + 512, 9 * 512, crashed.begin() + 512);
    // Sector 10 holds the new form of its first changed byte and the old
    // form of its last.
    std::vector<size_t> changed;
    for (size_t i = 10 * 512; i < 11 * 512; ++i) {
        if (before_[i] != after[i])
            changed.push_back(i);
    }
    ASSERT_GE(changed.size(), 2u);
    std::vector<uint8_t> torn = crashed;
    torn[changed.front()] = after[changed.front()];
    std::vector<uint8_t> third = torn;  // and a byte neither run left there
    third[changed.front()] = static_cast<uint8_t>(~(before_[changed.front()] | after[changed.front()]));
    ASSERT_NE(third[changed.front()], before_[changed.front()]);
    // The mount sees the copies differ, as a crash between them leaves them.
    const std::string stops =
        line(img_ +
             ": the FAT copies differ, first in sector 10 (sector 0 of copy 2); Tarvix reads copy 1 and "
             "writes what it changes to every copy") +
        line(cut +
             ": the journal stops at byte 1632 without its end record: its run was cut short, or the "
             "journal was cut off");
    const std::string neither =
        cut +
        ": sector 10 (FAT copy 2) holds neither its old nor its new bytes: the run was "
        "cut short while writing it";
    const std::string refused = line(cut + ": refused, nothing written: 1 sector is not as the run left it");
    const std::string not_left = line(
        cut +
        ": sector 10 (FAT copy 2) is not as the journal's records left it: written after its last record, or "
        "changed since the run");
    struct Case {
        const char* name;
        size_t keep;  // bytes of the journal kept
        const std::vector<uint8_t>& image;
        std::vector<std::string> options;
        int code;
        std::string out;
        std::string err;
        bool restored;
    };
    const Case cases[] = {
        {"refused", 1632, torn, {}, 4, "", stops + line(neither + "; --force restores it") + refused, false},
        {"planned with --force",
         1632,
         torn,
         {"--force", "--dry-run"},
         0,
         "restore sector 10 (FAT copy 2)\nrestore sector 1 (FAT copy 1)\n",
         stops + line(neither + "; restoring it because of --force") +
             line("dry run: 2 sectors would be restored, nothing written"),
         false},
        {"restored with --force",
         1632,
         torn,
         {"--force"},
         0,
         "",
         stops + line(neither + "; restoring it because of --force") +
             line(cut +
                  ": restored 2 sectors; without its end record the journal cannot show that the run wrote "
                  "nothing more"),
         true},
        {"a byte of a third kind, even with --force",
         1632,
         third,
         {"--force"},
         4,
         "",
         stops + not_left + refused,
         false},
        {"the next record begun, even with --force",
         1642,
         torn,
         {"--force"},
         4,
         "",
         stops + not_left + refused,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(cut,
                    std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        write_bytes(img_, c.image);
        const RunResult r = undo(cut, c.options);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_bytes(img_), c.restored ? before_ : c.image);
    }
}

// The count of transfers each group states is checked against the records
// the journal holds of it; journals written before the counts were kept
// (zeros there) are undone as before.
TEST_F(Undo, EachGroupStatesItsTransfersAndJournalsWithoutCountsStillUndo) {
    const std::string journal = recover(two_files(), "", {"A:\\AFILE.TXT"}, kTwoFilesKeys);
    const std::vector<uint8_t> good = read_bytes(journal);
    const std::vector<uint8_t> after = read_bytes(img_);
    // The second GROUP record (at 2688) counts the first group's three
    // transfers; the END record (at 4864) the last group's.
    ASSERT_EQ(load_le32(good.data() + 2688 + 20), 3u);
    ASSERT_EQ(load_le32(good.data() + 4864 + 20), 3u);
    const auto with_count = [&](std::vector<uint8_t> j, size_t at, uint32_t count) {
        store_le32(j.data() + at + 20, count);
        const uint32_t length = load_le32(j.data() + at + 4);
        const uint32_t seed = host::crc32c(j.data() + 16, 16);
        store_le32(j.data() + at + length - 4, host::crc32c(j.data() + at, length - 4, seed));
        return j;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> journal;
        int code;
        std::string says;  // after "tarvix: J: "
    };
    const Case cases[] = {
        {"a group that states another count", with_count(good, 2688, 2), 4,
         "the journal is damaged: record 4 at byte 2688: the group before it holds 3 transfers, not 2"},
        {"an end record that states another count", with_count(good, 4864, 4), 4,
         "the journal is damaged: record 8 at byte 4864: the end record's counts do not match the journal"},
        {"no counts, as journals had them before", with_count(with_count(good, 2688, 0), 4864, 0), 0,
         "restored 3 sectors; the volume holds what it held before the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string j = dir_.file("j.tvundo");
        write_bytes(j, c.journal);
        write_bytes(img_, after);
        const RunResult r = undo(j);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err, line(j + ": " + c.says));
        EXPECT_EQ(read_bytes(img_), c.code == 0 ? before_ : after);
    }
}

TEST(UndoJournalFormat, ACutAnywhereInTheLastRecordIsATornTailAndAnywhereBeforeItDamage) {
    // CRC-32C's check value.
    const std::string check = "123456789";
    EXPECT_EQ(host::crc32c(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
    InProcessRun run;
    recover_in_process(&run);
    const std::vector<uint8_t> whole = run.journal->synced;
    host::ParsedJournal parsed;
    std::string why;
    ASSERT_TRUE(host::parse_journal(whole, &parsed, &why)) << why;
    ASSERT_TRUE(parsed.ended);
    const size_t records = parsed.records.size();
    const size_t end_at = whole.size() - host::kEndRecordBytes;
    const size_t last_at = parsed.records.back().at;
    for (size_t cut = last_at; cut < whole.size(); ++cut) {
        SCOPED_TRACE(std::string("cut at byte ") + std::to_string(cut));
        host::ParsedJournal p;
        ASSERT_TRUE(host::parse_journal(
            std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), &p, &why))
            << why;
        EXPECT_FALSE(p.ended);
        EXPECT_EQ(p.tail_dropped, cut != last_at && cut != end_at);
        EXPECT_EQ(p.records.size(), cut < end_at ? records - 1 : records);
    }
    // A flipped bit in the end record, the last thing in the journal, makes
    // it a torn tail; anywhere before it, damage.
    {
        std::vector<uint8_t> bytes = whole;
        bytes[end_at + 30] ^= 0x04;
        host::ParsedJournal p;
        ASSERT_TRUE(host::parse_journal(bytes, &p, &why)) << why;
        EXPECT_TRUE(p.tail_dropped);
        EXPECT_FALSE(p.ended);
    }
    for (size_t at : {size_t{512}, last_at - 1, last_at + 3}) {
        SCOPED_TRACE(std::string("bit flipped at byte ") + std::to_string(at));
        std::vector<uint8_t> bytes = whole;
        bytes[at] ^= 0x04;
        host::ParsedJournal p;
        EXPECT_FALSE(host::parse_journal(bytes, &p, &why));
        EXPECT_EQ(why.rfind("the journal is damaged: record ", 0), 0u) << why;
    }
}

// --- Modes ------------------------------------------------------------------------

TEST_F(Undo, OnlyARunThatWritesMakesAJournalAndOnlyWhereItIsTold) {
    struct Case {
        const char* name;
        std::vector<std::string> host_args;
        std::vector<std::string> env;
        std::string where;  // the directory that gets the journal; "" none
    };
    const std::string given = dir_.file("given");
    const Case cases[] = {
        {"the default: TARVIX_UNDO_DIR", {}, {}, undo_dir_},
        {"--undo-dir", {"--undo-dir", given}, {}, given},
        {"XDG_STATE_HOME",
         {},
         {"TARVIX_UNDO_DIR=", "XDG_STATE_HOME=" + dir_.file("state")},
         dir_.file("state") + "/tarvix/undo"},
        {"HOME",
         {},
         {"TARVIX_UNDO_DIR=", "XDG_STATE_HOME=", "HOME=" + dir_.file("home")},
         dir_.file("home") + "/.local/state/tarvix/undo"},
        {"--no-undo", {"--no-undo"}, {}, ""},
        {"--dry-run", {"--dry-run"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(undo_dir_);
        const ImageBuilder b = foo_and_bar();
        b.write_file(img_);
        before_ = read_bytes(img_);
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + img_};
        args.insert(args.end(), c.host_args.begin(), c.host_args.end());
        args.push_back("A:\\FOO.TXT");
        const RunResult r = tarvix(args, "y3\r", c.env);
        EXPECT_EQ(r.code, 0) << r.err;
        if (c.where.empty()) {
            EXPECT_FALSE(std::filesystem::exists(undo_dir_));
            EXPECT_EQ(r.err.find("tarvix: undo journal"), std::string::npos) << r.err;
            EXPECT_EQ(as_before(), c.host_args[0] == "--dry-run");
            continue;
        }
        const std::vector<std::string> journals = journals_in(c.where);
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_NE(r.err.find(journal_opened(journals[0])), std::string::npos) << r.err;
        // Only the run's owner may read what it overwrote.
        struct stat st;
        ASSERT_EQ(stat(journals[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(c.where.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const std::string file = std::filesystem::path(journals[0]).filename().string();
        EXPECT_EQ(file.rfind("disk.img-", 0), 0u) << file;
        EXPECT_EQ(file.size(), std::string("disk.img-20261220T102656Z-033da5f7.tvundo").size()) << file;
    }
}

TEST_F(Undo, ADryRunOfTheUndoPrintsThePlanAndWritesNothing) {
    const std::string journal = recover(foo_and_bar(), "", {"A:\\FOO.TXT"}, "y3\r");
    const std::vector<uint8_t> after = read_bytes(img_);
    RunResult r = undo(journal, {"--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The directory sector first, then the FAT copies that hold its chain.
    EXPECT_EQ(r.out,
              "restore sector 19 (root directory: FOO.TXT)\nrestore sector 10 (FAT copy 2)\n"
              "restore sector 1 (FAT copy 1)\n");
    EXPECT_EQ(r.err, line("dry run: 3 sectors would be restored, nothing written"));
    EXPECT_EQ(read_bytes(img_), after);
    r = undo(journal);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, line(journal + ": restored 3 sectors; the volume holds what it held before the run"));
    EXPECT_TRUE(as_before());
}

TEST_F(Undo, TheUndoTakesOnlyItsOwnOptions) {
    const RunResult help = tarvix({"--help"});
    for (const char* option : {"--undo-dir DIR", "--no-undo", "--undo JOURNAL"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--force", "A:\\"}, "--force: only with --undo"},
        {{"--undo", "J", "A:\\"}, "--undo: takes no program arguments"},
        {{"--undo", "J", "--cd", "A:\\"}, "--undo: takes only one --drive, --dry-run and --force"},
        {{"--undo"}, "--undo: expects an undo journal"},
        {{"--undo", dir_.file("missing")}, ""},
    };
    for (const auto& c : cases) {
        const RunResult r = tarvix(c.args);
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_EQ(r.err, std::string(c.says).empty()
                             ? line(dir_.file("missing") + ": No such file or directory")
                             : line(c.says));
    }
}

}  // namespace
}  // namespace tarvix::test
