// Two runs on one image file: while the first holds it (waiting at a
// question), a second is refused before it reads or writes anything, whether
// it would list or bring a file back, and the image ends up exactly as the
// first run alone leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_runs.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

TEST(TwoRuns, TheSecondIsRefusedWhileTheFirstHoldsTheImage) {
    ImageBuilder b;
    b.add_file(0, "ONE.TXT", std::string(512, 'o'), {4});
    b.delete_entry(0, b.add_file(0, "LOST.TXT", std::string(1000, 'l'), {2, 3}));
    b.delete_entry(0, b.add_file(0, "OTHER.TXT", std::string(300, 't'), {5}));
    TempDir dir;
    const std::string shared = dir.file("shared.img");
    const std::string alone = dir.file("alone.img");
    b.write_file(shared);
    b.write_file(alone);
    const std::vector<std::string> first = {"--console=cp932", "--drive", "A=" + shared, "A:\\LOST.TXT"};

    Session s(first);
    s.expect(message_cp932(24));
    const std::string refusal = "tarvix: " + shared + ": image is in use by another process\n";
    for (const std::string target : {"A:\\OTHER.TXT", "A:\\"}) {
        SCOPED_TRACE(target);
        const RunResult second = run_tarvix({"--console=cp932", "--drive", "A=" + shared, target}, "y1\r");
        EXPECT_EQ(second.code, 4);
        EXPECT_EQ(second.err, refusal);
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(read_bytes(shared), b.bytes());
    }
    s.send("y");
    s.expect(message_cp932(33));
    s.send("2\r");
    const RunResult r = s.finish();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(message_cp932(22)), std::string::npos) << r.err;

    // The same recovery on a copy of its own gives the same bytes.
    const RunResult reference =
        run_tarvix({"--console=cp932", "--drive", "A=" + alone, "A:\\LOST.TXT"}, "y2\r");
    ASSERT_EQ(reference.code, 0) << reference.err;
    EXPECT_NE(read_bytes(alone), b.bytes());
    EXPECT_EQ(read_bytes(shared), read_bytes(alone));
    // Afterwards the image is free again.
    EXPECT_EQ(run_tarvix({"--console=cp932", "--drive", "A=" + shared, "A:\\"}).code, 0);
}

}  // namespace
}  // namespace tarvix::test
