// Real runs stopped at each of their writes by a library preloaded into the
// tarvix binary (tests/support/preload): a SIGKILL there, as a crash, leaves
// no worse than lost clusters; a SIGTERM, SIGHUP or SIGQUIT that arrives
// while a file's writes go to the disk waits until the directory sector is
// written too, so the file comes back whole and the run then ends by the
// signal, before it says the clusters were allocated.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fault_runs.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// A 16-bit FAT whose deleted LOST.TXT had the two highest clusters and 2 and
// 3: its chain is written window by window, both copies each, then the
// directory sector.
struct WrappedFile {
    WrappedFile() : b(geometry()) {
        const uint16_t top = b.max_cluster();
        const uint32_t cb = b.cluster_bytes();
        lost = pattern(4 * cb, 'w');
        others = {{"ONE.TXT", pattern(2 * cb, 'a')}, {"TWO.TXT", pattern(cb + 9, 'K')}};
        b.add_file(0, "ONE.TXT", others[0].second, {4, 5});
        slot = b.add_file(0, "LOST.TXT", lost, {static_cast<uint16_t>(top - 1), top, 2, 3});
        b.add_file(0, "TWO.TXT", others[1].second,
                   {static_cast<uint16_t>(top - 3), static_cast<uint16_t>(top - 2)});
        b.delete_entry(0, slot);
    }
    static Geometry geometry() {
        Geometry g;
        g.root_entries = 512;
        g.total_sectors = 12000;
        g.media = 0xF8;
        return g;
    }
    // How many writes a whole run makes, counted in process.
    size_t writes() const {
        const FaultRun r = run_with_medium(b.bytes(), {"A:\\LOST.TXT"}, {"", "y", "4\r"});
        size_t n = 0;
        for (const Transfer& t : r.log) n += t.write ? 1 : 0;
        return n;
    }

    ImageBuilder b;
    std::string lost;
    int slot = 0;
    std::vector<std::pair<std::string, std::string>> others;
};

// The environment that has the preloaded library send sig at write k. The
// runs use the program linked against the shared C library: a static one
// takes no preloaded library.
std::vector<std::string> fault_env(const std::string& image, size_t k, int sig, const char* when) {
    // The sanitizer runtime wants to come first among the libraries; the
    // preloaded one only wraps pwrite and fdatasync.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" TARVIX_WRITE_FAULT_PRELOAD,
            "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0",
            "TARVIX_FAULT_IMAGE=" + image,
            "TARVIX_FAULT_WRITE=" + std::to_string(k),
            "TARVIX_FAULT_SIGNAL=" + std::to_string(sig),
            std::string("TARVIX_FAULT_WHEN=") + when};
}

class WritePoints : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("fsck.fat", "mtype");
        writes_ = file_.writes();
        ASSERT_GT(writes_, 3u);
    }
    std::vector<std::string> args() const {
        return {"--console=cp932", "--drive", "A=" + path_, "A:\\LOST.TXT"};
    }
    // Whether the deleted entry came back with the whole file.
    bool whole() const {
        ImageBuilder a = file_.b;
        a.bytes() = read_bytes(path_);
        return a.entry_bytes(0, file_.slot) != file_.b.entry_bytes(0, file_.slot);
    }

    WrappedFile file_;
    size_t writes_ = 0;
    TempDir dir_;
    std::string path_ = dir_.file("disk.img");
};

TEST_F(WritePoints, AProcessKilledAtAWriteLeavesNoWorseThanLostClusters) {
    for (const char* when : {"before", "after"}) {
        for (size_t k = 1; k <= writes_; ++k) {
            SCOPED_TRACE(std::string("SIGKILL ") + when + " write " + std::to_string(k));
            file_.b.write_file(path_);
            SessionOptions o;
            o.env = fault_env(path_, k, SIGKILL, when);
            o.program = TARVIX_PRELOADABLE_BINARY;
            const RunResult r = run_tarvix(args(), "y4\r", o);
            EXPECT_EQ(r.code, 128 + SIGKILL) << r.err;
            EXPECT_EQ(r.err.find(message_cp932(22)), std::string::npos);
            EXPECT_EQ(fsck_worse_than_lost_clusters(path_), "");
            EXPECT_EQ(first_changed_file(path_, file_.others), "");
            // Only the last write, the directory sector, brings the entry back;
            // once it is on the disk the file reads back whole.
            const bool last_done = k == writes_ && std::string(when) == "after";
            EXPECT_EQ(whole(), last_done);
            if (last_done) {
                EXPECT_EQ(shell("fsck.fat -n " + path_).status, 0);
                EXPECT_EQ(mtype(path_, "LOST.TXT"), file_.lost);
            }
        }
    }
}

TEST_F(WritePoints, ASignalDuringTheWritesWaitsUntilTheFileIsWhole) {
    struct Case {
        const char* name;
        int sig;
        Io io;  // on a terminal the run's own handler restores it and leaves
    };
    const Case cases[] = {{"SIGTERM on a terminal", SIGTERM, Io::Pty},
                          {"SIGHUP on a terminal", SIGHUP, Io::Pty},
                          {"SIGQUIT on a terminal", SIGQUIT, Io::Pty},
                          {"SIGTERM from a pipe", SIGTERM, Io::Pipes}};
    for (const Case& c : cases) {
        for (const char* when : {"before", "after"}) {
            for (size_t k = 1; k <= writes_; ++k) {
                SCOPED_TRACE(std::string(c.name) + " " + when + " write " + std::to_string(k));
                file_.b.write_file(path_);
                SessionOptions o;
                o.io = c.io;
                o.env = fault_env(path_, k, c.sig, when);
                o.program = TARVIX_PRELOADABLE_BINARY;
                Session s(args(), o);
                s.expect(message_cp932(24).substr(1));
                s.send("y");
                s.expect(message_cp932(33).substr(1));
                s.send("4\r");
                const RunResult r = s.finish();
                EXPECT_EQ(r.code, 128 + c.sig) << r.both;
                EXPECT_EQ(r.both.find(message_cp932(22).substr(1, 10)), std::string::npos) << r.both;
                EXPECT_TRUE(whole());
                const ShellResult check = shell("fsck.fat -n " + path_);
                EXPECT_EQ(check.status, 0) << check.output;
                EXPECT_EQ(mtype(path_, "LOST.TXT"), file_.lost);
                EXPECT_EQ(first_changed_file(path_, file_.others), "");
            }
        }
    }
}

}  // namespace
}  // namespace tarvix::test
