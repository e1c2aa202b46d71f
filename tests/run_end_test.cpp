// How a run ends inside the write sequence. end_run's exception leaves
// through every frame up to the program's entry, which closes the run; the
// signal hold around a file's writes is one of those frames. A run that
// fails there (a FAT copy that cannot be written) keeps SIGTERM, SIGHUP and
// SIGQUIT held while it is closed, so one that arrived during the writes
// does not cut the close short: the process ends with the run's own code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "disk/volume.h"
#include "drives/drives.h"
#include "fault_runs.h"
#include "frame/command_line.h"
#include "frame/start.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"

namespace tarvix::test {
namespace {

// A medium that sends the process SIGTERM just before its first write, as
// a user or a shutdown might while the FAT goes to the disk.
class TerminatedAtFirstWrite : public MemoryStore {
  public:
    using MemoryStore::MemoryStore;
    host::IoResult write_at(uint64_t offset, size_t n, const uint8_t* buf) override {
        if (writes == 0)
            ::raise(SIGTERM);
        return MemoryStore::write_at(offset, n, buf);
    }
};

// LOST.TXT, deleted, had clusters 2 and 3.
std::vector<uint8_t> floppy_with_lost_file() {
    ImageBuilder b;
    b.delete_entry(0, b.add_file(0, "LOST.TXT", pattern(2 * b.cluster_bytes(), 'w'), {2, 3}));
    return b.bytes();
}

const std::vector<std::string> kArgs = {"A:\\LOST.TXT"};
const std::vector<std::string> kKeys = {"", "y", "2\r"};

bool sigterm_blocked() {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGTERM) == 1;
}

TEST(RunEnd, AFatWriteErrorInsideTheSignalHoldEndsWithItsOwnCode) {
    // The run itself: the first FAT write fails, and the run reports it.
    const FaultRun failed = run_with_medium(floppy_with_lost_file(), kArgs, kKeys,
                                            [](MemoryStore& m) { m.fail_write_number = 1; });
    EXPECT_EQ(failed.code, 1);
    const std::string message = cp932("\nFATの書込みエラーです.\n");
    ASSERT_GE(failed.err.size(), message.size());
    EXPECT_EQ(failed.err.substr(failed.err.size() - message.size()), message);
    // The next run starts with nothing held.
    EXPECT_FALSE(sigterm_blocked());

    // The same run with a SIGTERM during the write, in a process of its own
    // that ends as the program's main() ends.
    const pid_t pid = fork();
    if (pid == 0) {
        InProcess p;
        auto store = std::make_unique<TerminatedAtFirstWrite>(
            std::make_shared<std::vector<uint8_t>>(floppy_with_lost_file()));
        store->fail_write_number = 1;
        std::string error, warning;
        if (!host::mount_store('A', std::move(store), 0, "mem:A", &error, &warning))
            _exit(20);
        host::reset_drive_table();
        p.keys(kKeys);
        std::vector<std::string> words = {"tarvix", kArgs[0]};
        std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
        const int code = p.run([&] { program_main(2, argv.data()); });
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGTERM) != 1)
            _exit(21);
        _exit(finish_run(code));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "20 mount failed, 21 no SIGTERM was held";
}

}  // namespace
}  // namespace tarvix::test
