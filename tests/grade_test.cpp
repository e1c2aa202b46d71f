// --grade: a letter after each listing line's mark, with the reasons of a
// grade below A, from the FAT, the directory's other deleted entries and the
// first clusters; without it the listing stays as it was.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content_files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Grade, EachDeletedFileGetsItsLetterAndReasonsAfterTheMark) {
    ImageBuilder b;
    const uint32_t cb = b.cluster_bytes();
    // MIKE.TXT was written around LIMA.TXT; both deleted.
    const int mike = b.add_file(0, "MIKE.TXT", pattern(4 * cb, 'm'), {2, 3, 6, 7});
    const int lima = b.add_file(0, "LIMA.TXT", std::string(2 * cb, 'l'), {4, 5});
    // FRAG.TXT went on past the live LIVE.TXT.
    const int frag = b.add_file(0, "FRAG.TXT", std::string(2 * cb, 'f'), {8, 10});
    b.add_file(0, "LIVE.TXT", std::string(cb, 'v'), {9});
    // GONE.TXT's first cluster is NEW.TXT's now.
    const int gone = b.add_file(0, "GONE.TXT", std::string(cb, 'g'), {11});
    // ZERO.DAT's cluster was wiped.
    const int zero = b.add_file(0, "ZERO.DAT", std::string(cb, '\0'), {12});
    // PIC.PNG's second cluster was taken by a later file.
    const std::string png = tiny_png(random_bytes(2 * cb + cb / 2, 2));
    ASSERT_GT(png.size(), 2 * cb);
    ASSERT_LE(png.size(), 3 * cb);
    const int pic = b.add_file(0, "PIC.PNG", png, {13, 14, 15});
    // A directory made and deleted where OLD.TXT had been.
    const int old = b.add_file(0, "OLD.TXT", std::string(100, 'o'), {17});
    b.delete_entry(0, mike);
    b.delete_entry(0, lima);
    b.delete_entry(0, frag);
    b.delete_entry(0, gone);
    b.delete_entry(0, zero);
    b.delete_entry(0, pic);
    b.delete_entry(0, old);
    b.add_file(0, "NEW.TXT", std::string(cb, 'n'), {11});
    b.add_file(0, "LATER.BIN", std::string(cb, 'x'), {14});
    b.add_dir(0, "SUB", {17});
    b.delete_entry(0, 10);
    // FAR.TXT's entry was damaged: its first cluster lies past the last one.
    const int far = b.add_file(0, "FAR.TXT", std::string(100, 'r'), {18});
    b.delete_entry(0, far);
    std::string far_entry = b.entry_bytes(0, far);
    const uint16_t past = static_cast<uint16_t>(b.max_cluster() + 1);
    far_entry[26] = static_cast<char>(past & 0xFF);
    far_entry[27] = static_cast<char>(past >> 8);
    b.set_entry_bytes(0, far, far_entry);
    TempDir dir;
    const std::string image = dir.file("floppy.img");
    b.write_file(image);

    const RunResult plain = run_tarvix({"--console=cp932", "--drive", "A=" + image, "A:\\"});
    const RunResult graded = run_tarvix({"--console=cp932", "--grade", "--drive", "A=" + image, "A:\\"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    ASSERT_EQ(graded.code, 0) << graded.err;
    EXPECT_EQ(graded.err, plain.err);
    const std::map<std::string, std::string> expected = {
        {"?IKE     TXT", "C  crosses ?IMA.TXT"},
        {"?IMA     TXT", "A"},
        {"?RAG     TXT", "B  assumed to go on past clusters in use (009)"},
        {"?ONE     TXT", "E  its first cluster is in use"},
        {"?ERO     DAT", "E  its first cluster holds only zeros"},
        {"?IC      PNG",
         "D  assumed to go on past clusters in use (00e); PNG: the CRC of chunk IDAT at byte 33 does "
         "not match"},
        {"?LD      TXT", "E  its first cluster reads as a directory"},
        {"?UB         ", "A"},
        {"?AR      TXT", "E  its first cluster (b21) is out of range (the highest is b20)"},
    };
    const std::vector<std::string> before = lines_of(plain.out), after = lines_of(graded.out);
    ASSERT_EQ(before.size(), after.size()) << graded.out;
    size_t seen = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        const std::string name = before[i].substr(0, 13);
        const auto it = expected.find(name.size() == 13 ? name.substr(1) : name);
        if (it == expected.end()) {
            EXPECT_EQ(after[i], before[i]);  // the summary lines
            continue;
        }
        SCOPED_TRACE(it->first);
        EXPECT_EQ(after[i], before[i] + " " + it->second);
        ++seen;
    }
    EXPECT_EQ(seen, expected.size()) << graded.out;

    // The records carry the grade and its reasons as their last two fields,
    // and only with --grade.
    const RunResult tsv = run_tarvix({"--list-format=tsv", "--drive", "A=" + image, "A:\\"});
    const RunResult graded_tsv =
        run_tarvix({"--list-format=tsv", "--grade", "--drive", "A=" + image, "A:\\"});
    ASSERT_EQ(graded_tsv.code, 0) << graded_tsv.err;
    const std::vector<std::string> rows = lines_of(tsv.out), graded_rows = lines_of(graded_tsv.out);
    ASSERT_EQ(rows.size(), graded_rows.size());
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t name_at = rows[i].find('\t') + 1;
        std::string key = rows[i].substr(name_at, rows[i].find('\t', name_at) - name_at);  // "?IKE.TXT"
        const size_t dot = key.find('.');
        key = dot == std::string::npos
                  ? key + std::string(12 - key.size(), ' ')
                  : key.substr(0, dot) + std::string(9 - dot, ' ') + key.substr(dot + 1) +
                        std::string(3 - (key.size() - dot - 1), ' ');
        SCOPED_TRACE(key);
        const std::string& want = expected.at(key);
        EXPECT_EQ(graded_rows[i],
                  rows[i] + "\t" + want.substr(0, 1) + "\t" + (want.size() > 1 ? want.substr(3) : ""));
    }
    const RunResult json = run_tarvix({"--list-format=json", "--grade", "--drive", "A=" + image, "A:\\"});
    EXPECT_NE(json.out.find(R"(,"walk":"2-5","grade":"C","reasons":"crosses ?IMA.TXT"})"), std::string::npos)
        << json.out;

    // The same image made sparse: the zero clusters are holes now, which the
    // grades learn without reading them, and nothing else changes.
    if (have_tool("fallocate")) {
        must("fallocate -d " + image);
        const RunResult sparse = run_tarvix({"--console=cp932", "--grade", "--drive", "A=" + image, "A:\\"});
        EXPECT_EQ(sparse.code, 0);
        EXPECT_EQ(sparse.out, graded.out);
    }
}

}  // namespace
}  // namespace tarvix::test
