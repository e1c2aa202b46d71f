// The viewers on a real terminal in UTF-8 mode: a cluster of Japanese text is
// shown in a tmux pane and read back as the terminal displays it. The pane is
// exactly as wide as the viewer's longest line, so a line the column count
// puts at the full width fills one row, and a character the terminal drew at
// another width than the count gives would push the text onto another row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "image_builder.h"
#include "shell.h"

namespace {

using tarvix::test::cp932;
using tarvix::test::Geometry;
using tarvix::test::ImageBuilder;

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

constexpr const char* kExitMarker = "PROBE-EXIT=";

// A detached tmux session of its own (its own server socket, so tests never
// meet) running the probe on one cluster of an image in a pane of a fixed size.
class ProbePane {
  public:
    ProbePane(const std::string& image_path, const char* mode, int width, int height)
        : socket_(::testing::TempDir() + "tarvix-view-" + std::to_string(::getpid()) + "-" +
                  std::to_string(next_id_++) + ".tmux"),
          tmux_("env LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -S " + socket_) {
        // The pane stays open after the probe has ended, so the display can
        // be read back; the marker line tells that the probe is done.
        const std::string inner = std::string("env LANG=C.UTF-8 ") + TARVIX_VIEW_PROBE + " " + image_path +
                                  " " + mode + " 2; printf \"\\n" + kExitMarker + "%d\\n\" $?; sleep 60";
        std::system((tmux_ + " new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
                     " -s probe '" + inner + "'")
                        .c_str());
    }
    ~ProbePane() {
        std::system((tmux_ + " kill-server >/dev/null 2>&1").c_str());
        std::remove(socket_.c_str());
    }

    // The rows of the pane as displayed, once the probe has ended (empty
    // after ten seconds without).
    std::vector<std::string> rows_when_done() {
        for (int i = 0; i < 200; ++i) {
            const std::string shown =
                tarvix::test::command_output(tmux_ + " capture-pane -p -t probe 2>/dev/null");
            if (shown.find(kExitMarker) != std::string::npos)
                return split_lines(shown);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

  private:
    static inline int next_id_ = 0;
    std::string socket_;
    std::string tmux_;
};

class ViewerOnTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("tmux");
        image_path_ = ::testing::TempDir() + "view_tmux_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".img";
    }
    void TearDown() override {
        if (!image_path_.empty())
            std::remove(image_path_.c_str());
    }

    // Cluster 2 of a floppy image holds the bytes; the rest of the cluster
    // is CR, which the text view drops.
    void write_image(const std::string& cluster_bytes, char fill) {
        ImageBuilder image{Geometry{}};
        std::string bytes = cluster_bytes;
        ASSERT_LE(bytes.size(), 512u);
        bytes.resize(512, fill);
        image.write_cluster(2, bytes);
        image.write_file(image_path_);
    }

    std::string image_path_;
};

TEST_F(ViewerOnTerminal, TextViewShowsJapaneseTextAlignedAsItsColumnCountSays) {
    // Trail bytes 0x5C (表, ソ) and ASCII letters (テ, キ), half-width
    // katakana, and lines the viewer breaks at 78 columns by its count: 39
    // double-byte characters, and 20 double-byte plus 38 half-width ones.
    const std::string sentence = "日本語の表示テスト：ソフトウェア";
    const std::string kana = "ﾊﾝｶｸｶﾀｶﾅ ABC 123";
    const std::string wide = repeat("表", 45);
    const std::string mixed = repeat("全", 20) + repeat("ｶ", 38) + "続き";
    write_image(cp932(sentence + "\r\n" + kana + "\r\n" + wide + "\r\n" + mixed + "\r\n"), '\r');

    ProbePane pane(image_path_, "v", 78, 20);
    const std::vector<std::string> rows = pane.rows_when_done();
    ASSERT_FALSE(rows.empty()) << "the probe did not finish";
    const std::vector<std::string> expected = {
        sentence,
        kana,
        repeat("表", 39),
        repeat("表", 6),
        repeat("全", 20) + repeat("ｶ", 38),
        "続き",
        "",
        std::string(kExitMarker) + "0",
    };
    ASSERT_GE(rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
}

TEST_F(ViewerOnTerminal, DumpShowsJapaneseTextInItsCharacterColumn) {
    // Each dump line is 74 columns wide in a pane of 74: eight double-byte
    // characters, then sixteen half-width ones, fill the character column.
    write_image(cp932("日本語のテキスト"
                      "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀ"),
                '\0');

    ProbePane pane(image_path_, "s", 74, 45);
    const std::vector<std::string> rows = pane.rows_when_done();
    ASSERT_FALSE(rows.empty()) << "the probe did not finish";
    ASSERT_GE(rows.size(), 38u);
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "      ---------  セクタ番号 (0021)  --------");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "0000  93 FA 96 7B 8C EA 82 CC  83 65 83 4C 83 58 83 67    日本語のテキスト");
    EXPECT_EQ(rows[4], "0010  B1 B2 B3 B4 B5 B6 B7 B8  B9 BA BB BC BD BE BF C0    ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀ");
    EXPECT_EQ(rows[5], "0020  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00    ................");
    EXPECT_EQ(rows[34], "01f0  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00    ................");
    EXPECT_EQ(rows[35], "");
    EXPECT_EQ(rows[37], std::string(kExitMarker) + "0");
}

}  // namespace
