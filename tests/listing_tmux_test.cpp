// A listing on a real terminal: a deleted name crafted as an escape sequence
// (ESC ] 0 ; ... BEL sets a terminal's title) is listed in a tmux pane, and
// the pane must show it as text and keep its title.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

TEST(ListingOnTerminal, CraftedNameNeitherRetitlesNorRedrawsTheTerminal) {
    TARVIX_NEED_TOOLS("tmux");
    TempDir dir;
    ImageBuilder b;
    ImageBuilder::Entry e;
    e.name11 = "\xE5\x1B]0;pwned\x07";
    e.first_cluster = 0;
    e.size = 1;
    e.date = dos_date(2026, 12, 20);
    b.add_entry(0, e);
    b.write_file(dir.file("disk.img"));

    const std::string marker = "LISTING-EXIT=";
    for (const char* console : {"utf-8", "cp932"}) {
        SCOPED_TRACE(console);
        // A server of its own for each run: the one just killed may still be
        // going away when the next session starts.
        const std::string tmux = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -S " +
                                 dir.file(std::string("tmux-") + console + ".sock");
        const std::string inner = "printf '\\033]2;clean\\007'; " + tarvix_binary() +
                                  " --console=" + console + " --drive A=" + dir.file("disk.img") +
                                  " 'A:\\' 2>/dev/null; printf '\\n" + marker + "%d\\n' \\$?; sleep 60";
        ASSERT_EQ(std::system((tmux + " new-session -d -x 100 -y 20 -s list \"" + inner + "\"").c_str()), 0);
        std::string shown;
        for (int i = 0; i < 600 && shown.find(marker) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            shown = command_output(tmux + " capture-pane -p -t list 2>/dev/null");
        }
        const std::string title = command_output(tmux + " display -p -t list '#{pane_title}'");
        std::system((tmux + " kill-server >/dev/null 2>&1").c_str());

        EXPECT_NE(shown.find(marker + "0"), std::string::npos) << shown;
        EXPECT_NE(shown.find("??]0;pwn ed?        1  26-12-20    0:00   000     1 cluster(s)"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(title, "clean\n");
    }
}

}  // namespace
}  // namespace tarvix::test
