// The content checks on files built here, whole and broken: each format's
// structure up to the entry's size, and text broken at a cluster boundary.
#include "recover/content_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content_files.h"

namespace tarvix::test {
namespace {

// Feeds small files built in memory to check_content and compares the verdict's result, format
// name and reason word for word. One table test pairs whole files with damaged ones, and each row
// carries the extension it is checked under and the verdict it must give. A second test passes
// fewer bytes than the entry's size. Clusters are 512 bytes in both, which the text cases depend
// on because they place a double-byte character across byte 512.
struct Case {
    const char* what;
    std::string bytes;
    const char* ext;
    ContentResult result;
    const char* kind;
    std::string reason;
};

TEST(ContentCheck, AFormatHoldsTogetherUpToItsSizeOrSaysWhereItBreaks) {
    const std::string jpeg = tiny_jpeg();
    const std::string png = tiny_png(std::string(300, 'p'));
    const std::string zip = tiny_zip("A.TXT", "hello zip");
    std::string bad_png = png;
    // One flipped bit leaves the chunk layout intact, so only the CRC can reveal it. The chunk
    // starts at byte 33, after the 8-byte signature and the 25-byte IHDR chunk.
    bad_png[60] = static_cast<char>(bad_png[60] ^ 1);  // inside the IDAT chunk's data
    // 2 + 4 + 34 = 40 bytes, the size its header states.
    std::string bmp = "BM" + le32_bytes(40) + std::string(34, 'b');
    // A RIFF size leaves out the first 8 bytes: 28 + 8 = 36, the length of this string.
    std::string wav = "RIFF" + le32_bytes(28) + "WAVE" + std::string(24, 'w');
    // The header words are 16 bytes in the last page and 2 pages, so (2 - 1) * 512 + 16 = 528. The
    // string is longer, and the rows cut it to 528 or 527.
    std::string mz =
        "MZ" + std::string("\x10\x00\x02\x00", 4) + std::string(600, 'm');          // 528 bytes in 2 pages
    std::string sjis = std::string(511, 'a') + "\x82\xa0" + std::string(100, 'b');  // あ across the boundary
    std::string broken_sjis = std::string(511, 'a') + "\x82" + std::string(101, '\0');
    // Spaces are neither NUL nor possible trail bytes, so the broken character at byte 511 is the
    // one fault left to report.
    broken_sjis.replace(512, 101, std::string(101, ' '));  // the next cluster is another file's
    // A passing row has an empty reason, and an unknown format an empty kind too. The ZIP row
    // drops 22 bytes, the whole end record when it has no comment. Text containing a NUL needs its
    // length given, or the string would stop at byte 5.
    const Case cases[] = {
        {"JPEG", jpeg, "JPG", ContentResult::passes, "JPEG", ""},
        {"JPEG with bytes after its end", jpeg + "xx", "JPG", ContentResult::fails, "JPEG",
         "the end marker ends at byte " + std::to_string(jpeg.size()) + ", not at its size"},
        {"JPEG cut short", jpeg.substr(0, jpeg.size() - 2), "JPG", ContentResult::fails, "JPEG",
         "no end marker within its size"},
        {"PNG", png, "PNG", ContentResult::passes, "PNG", ""},
        {"PNG with a changed byte", bad_png, "PNG", ContentResult::fails, "PNG",
         "the CRC of chunk IDAT at byte 33 does not match"},
        {"ZIP", zip, "ZIP", ContentResult::passes, "ZIP", ""},
        {"ZIP without its end", zip.substr(0, zip.size() - 22), "ZIP", ContentResult::fails, "ZIP",
         "no end of central directory"},
        {"BMP", bmp, "BMP", ContentResult::passes, "BMP", ""},
        {"BMP of another size", bmp + "!", "BMP", ContentResult::fails, "BMP", "its header says 40 bytes"},
        {"WAV", wav, "WAV", ContentResult::passes, "RIFF", ""},
        {"WAV cut short", wav.substr(0, 30), "WAV", ContentResult::fails, "RIFF", "its header says 36 bytes"},
        {"MZ", mz.substr(0, 528), "EXE", ContentResult::passes, "MZ", ""},
        {"MZ shorter than its pages", mz.substr(0, 527), "EXE", ContentResult::fails, "MZ",
         "its header says 528 bytes in 2 pages"},
        {"text by extension", "plain\r\ntext", "TXT", ContentResult::passes, "text", ""},
        {"text with a NUL", std::string("plain\0text", 10), "TXT", ContentResult::fails, "text",
         "a NUL byte at byte 5"},
        {"text by content", "plain text", "   ", ContentResult::passes, "text", ""},
        {"code page 932 across a cluster", sjis, "TXT", ContentResult::passes, "text", ""},
        {"a lead byte ending a cluster, no trail byte after it", broken_sjis, "TXT", ContentResult::fails,
         "text", "a double-byte character broken at byte 511"},
        {"unknown", std::string("\x01\x02\x03\x04", 4), "DAT", ContentResult::not_checked, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The size equals the bytes at hand, so cut files are judged by their own structure and
        // not by missing clusters. The extension is passed as exactly three characters, blanks
        // included.
        const ContentVerdict v =
            check_content(c.bytes, static_cast<uint32_t>(c.bytes.size()), std::string_view(c.ext, 3), 512);
        EXPECT_EQ(v.result, c.result);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.reason, c.reason);
    }
}

TEST(ContentCheck, ClustersShortOfTheSizeFail) {
    // Three bytes for an entry of 10: the text itself is fine, so the shortage alone must fail it.
    const ContentVerdict v = check_content("abc", 10, "TXT", 512);
    EXPECT_EQ(v.result, ContentResult::fails);
    EXPECT_EQ(v.reason, "its clusters hold 3 of its 10 bytes");
}

}  // namespace
}  // namespace tarvix::test
