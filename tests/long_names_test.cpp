// Long names of deleted files with --long-names: which runs of long-name
// entries count as intact, the names shown after their listing lines, a long
// name taken as the target, and the long name brought back with its file, on
// volumes made by mkfs.fat and mtools and judged by mdir and fsck.fat.
#include "drives/long_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "disk/volume.h"
#include "files.h"
#include "frame/driver.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

std::string utf8_of(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The root directory's entries of a built volume, as one array.
std::vector<uint8_t> root_entries(const ImageBuilder& b, int count) {
    std::vector<uint8_t> entries;
    for (int i = 0; i < count; ++i) {
        const std::string e = b.entry_bytes(0, i);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    return entries;
}

// A root directory holding one deleted file with a long name: its entries
// at slots 0 to parts - 1, the short entry after them.
struct OneFile {
    ImageBuilder b;
    int short_slot = 0;
    OneFile(const std::string& long_name, const std::string& dotted_short) {
        b.add_long_name(0, long_name, short_name(dotted_short));
        short_slot = b.add_file(0, dotted_short, "data");
        b.delete_entry(0, short_slot);
    }
    void damage(int slot, int offset, uint8_t value) {
        std::string e = b.entry_bytes(0, slot);
        e[static_cast<size_t>(offset)] = static_cast<char>(value);
        b.set_entry_bytes(0, slot, e);
    }
    host::LongNameFind find(host::LongNameRun* run, bool from_start = true) {
        const std::vector<uint8_t> entries = root_entries(b, short_slot + 1);
        return host::find_long_name(entries.data(), static_cast<size_t>(short_slot) + 1,
                                    static_cast<size_t>(short_slot), from_start, run);
    }
};

TEST(LongNameRun, IntactEntriesGiveTheNameAndTheFirstByte) {
    struct Case {
        const char* long_name;
        const char* short_dotted;
        const char* first;  // the confirmed first byte
    };
    const Case cases[] = {
        {"My Long Document Name.txt", "MYLONG~1.TXT", "M"},
        // The short name does not begin with the long name's first character:
        // the one byte the checksum allows.
        {".profile", "PROFIL~1", "P"},
        // Exactly 13 characters: one full entry without an end mark.
        {"thirteen char", "THIRTE~1", "T"},
        // Made where the disk's code page has no 日: '_' stands for it.
        {"日本語の名前.txt", "______~1.TXT", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.long_name);
        OneFile f(c.long_name, c.short_dotted);
        host::LongNameRun run;
        ASSERT_EQ(f.find(&run), host::LongNameFind::Found);
        EXPECT_EQ(utf8_of(run.name), c.long_name);
        EXPECT_EQ(run.first_byte, static_cast<uint8_t>(c.first[0]));
        EXPECT_EQ(run.slots.size(), static_cast<size_t>(f.short_slot));
    }
    // A full farthest entry at the first entry given may go on in front of it.
    OneFile full("thirteen char", "THIRTE~1");
    host::LongNameRun run;
    EXPECT_EQ(full.find(&run, false), host::LongNameFind::OutOfReach);
    OneFile ended("My Long Document Name.txt", "MYLONG~1.TXT");
    EXPECT_EQ(ended.find(&run, false), host::LongNameFind::Found);
}

TEST(LongNameRun, DamagedEntriesShowNoName) {
    struct Case {
        const char* name;
        int slot;  // 0 is the farthest entry of the two
        int offset;
        uint8_t value;
    };
    const Case cases[] = {
        // The farthest entry's checksum: the nearest alone would be a cut name.
        {"farthest checksum", 0, 13, 0x00},
        {"nearest checksum", 1, 13, 0x00},
        {"padding before the end", 1, 1, 0xFF},
        {"end mark inside a full entry", 1, 14, 0x00},
        {"not deleted", 1, 0, 0x01},
        {"cluster word set", 0, 26, 0x02},
        {"type byte set", 1, 12, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneFile f("My Long Document Name.txt", "MYLONG~1.TXT");
        f.damage(c.slot, c.offset, c.value);
        if (c.offset == 1)
            f.damage(c.slot, 2, 0xFF);
        host::LongNameRun run;
        EXPECT_EQ(f.find(&run), host::LongNameFind::None);
    }
    // A lone entry whose checksum was damaged: the first character gives 'M',
    // which the checksum no longer confirms.
    {
        OneFile single("Thirteen.txt", "THIRTE~1.TXT");
        ASSERT_EQ(single.short_slot, 1);
        single.damage(0, 13, static_cast<uint8_t>(single.b.entry_bytes(0, 0)[13] + 1));
        host::LongNameRun lone_run;
        EXPECT_EQ(single.find(&lone_run), host::LongNameFind::None);
    }
    // A first character that gives no byte ('.') and a checksum whose only
    // first byte could begin no short name ('.' again).
    OneFile f(".hidden file", "HIDDEN~1");
    const std::string name11 = ".IDDEN~1   ";
    f.damage(0, 13, host::short_name_checksum(reinterpret_cast<const uint8_t*>(name11.data())));
    host::LongNameRun run;
    EXPECT_EQ(f.find(&run), host::LongNameFind::None);
}

// mtools makes the volumes; the names come and go as Windows and Linux make
// them.
class LongNamesOnMtools : public ::testing::Test {
  protected:
    void SetUp() override {
        TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "mdel", "mdir", "fsck.fat");
        must("printf 'mtools_skip_check=1\\n' > " + d_ +
             "/rc; printf 'mtools_skip_check=1\\ndefault_codepage=932\\n' > " + d_ +
             "/rc932; printf 'hello' > " + d_ + "/in");
        must("mkfs.fat -F 12 --invariant -C " + img_ + " 1440 >/dev/null");
        put("My Long Document Name.txt");
        put("日本語 長い名前.txt", true);
        put("LETTER.TXT");
        must(m("mdel") + "'::My Long Document Name.txt' ::LETTER.TXT");
        must(m932("mdel") + "'::日本語 長い名前.txt'");
    }
    std::string m(const std::string& command) {
        return "MTOOLSRC=" + d_ + "/rc " + command + " -i " + img_ + " ";
    }
    std::string m932(const std::string& command) {
        return "LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC=" + d_ + "/rc932 " + command + " -i " + img_ + " ";
    }
    void put(const std::string& name, bool jp = false) {
        must((jp ? m932("mcopy") : m("mcopy")) + d_ + "/in '::" + name + "'");
    }
    RunResult tarvix(const std::vector<std::string>& args, const std::string& keys = {}) {
        std::vector<std::string> all = {"--drive", "A=" + img_};
        all.insert(all.end(), args.begin(), args.end());
        return run_tarvix(all, keys);
    }
    std::string mdir() { return must(m932("mdir") + "::"); }
    void expect_clean() {
        const ShellResult r = shell("fsck.fat -n " + img_);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // A byte of the root directory's slot.
    uint8_t slot_byte(int slot, int offset) {
        return static_cast<uint8_t>(read_file(img_)[19 * 512 + slot * 32 + offset]);
    }
    void set_slot_byte(int slot, int offset, uint8_t value) {
        std::string bytes = read_file(img_);
        bytes[static_cast<size_t>(19 * 512 + slot * 32 + offset)] = static_cast<char>(value);
        write_file(img_, bytes);
    }

    TempDir dir_;
    std::string d_ = dir_.path();
    std::string img_ = dir_.file("img");
};

// Slots of the root: 0-1 My Long Document Name.txt, 2 its short entry; 3
// the Japanese name, 4 its short entry 日本語~1.TXT (93 FA 96 7B 8C EA 7E 31);
// 5 LETTER.TXT.
TEST_F(LongNamesOnMtools, ListingShowsEachLongNameOnTheLineAfterItsEntry) {
    for (const char* mode : {"utf-8", "cp932"}) {
        SCOPED_TRACE(mode);
        const std::string console = std::string("--console=") + mode;
        const RunResult plain = tarvix({console, "A:\\"});
        const RunResult named = tarvix({console, "--long-names", "A:\\"});
        EXPECT_EQ(named.code, 0);
        // Without --long-names the listing ends with a line about them.
        EXPECT_EQ(plain.err,
                  named.err + "tarvix: 2 deleted files have long names; --long-names shows them\n");
        const bool utf8 = std::string(mode) == "utf-8";
        // The plain listing with a line after each of the two entries.
        std::string expected = plain.out;
        const std::string jp = utf8 ? "日本語 長い名前.txt" : cp932("日本語 長い名前.txt");
        const size_t first = expected.find('\n', expected.find("?YLONG~1 TXT")) + 1;
        expected.insert(first, "    My Long Document Name.txt\n");
        const size_t second = expected.find('\n', expected.find("~1 TXT", first + 30)) + 1;
        expected.insert(second, "    " + jp + "\n");
        EXPECT_EQ(named.out, expected);
        EXPECT_EQ(plain.out.find("My Long"), std::string::npos);
    }
}

TEST_F(LongNamesOnMtools, LongNameTargetBringsTheFileBackWithItsLongName) {
    const RunResult r = tarvix({"--console=utf-8", "--long-names", "A:\\my long DOCUMENT name.TXT"}, "y1\r");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(message_utf8(22)), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("    My Long Document Name.txt\n"), std::string::npos) << r.out;
    EXPECT_EQ(slot_byte(0, 0), 0x42);
    EXPECT_EQ(slot_byte(1, 0), 0x01);
    EXPECT_EQ(slot_byte(2, 0), 'M');
    EXPECT_NE(mdir().find("MYLONG~1 TXT         5 "), std::string::npos);
    EXPECT_NE(mdir().find("My Long Document Name.txt"), std::string::npos) << mdir();
    EXPECT_EQ(must(m("mtype") + "'::My Long Document Name.txt'"), "hello");
    expect_clean();

    // The Japanese name typed in UTF-8, in another case of its extension.
    const RunResult jp = tarvix({"--console=utf-8", "--long-names", "A:\\日本語 長い名前.TXT"}, "y1\r");
    EXPECT_EQ(jp.code, 0) << jp.err;
    EXPECT_NE(mdir().find("日本語 長い名前.txt"), std::string::npos) << mdir();
    EXPECT_EQ(must(m932("mtype") + "'::日本語 長い名前.txt'"), "hello");
    expect_clean();
}

// Brought back by its short name without --long-names, a file gets its long
// name back; --no-long-names leaves it deleted.
TEST_F(LongNamesOnMtools, ShortNameTargetBringsTheLongNameBackUnlessTurnedOff) {
    const RunResult kept = tarvix({"A:\\MYLONG~1.TXT"}, "y1\r");
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_NE(mdir().find("My Long Document Name.txt"), std::string::npos) << mdir();
    EXPECT_EQ(must(m("mtype") + "'::My Long Document Name.txt'"), "hello");
    expect_clean();

    const RunResult plain = tarvix({"--no-long-names", "--console=utf-8", "A:\\日本語~1.TXT"}, "y1\r");
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(slot_byte(3, 0), 0xE5);
    EXPECT_EQ(mdir().find("長い名前"), std::string::npos) << mdir();
    EXPECT_NE(mdir().find(utf8("\x93\xfa\x96\x7b\x8c\xea") + "~1 TXT"), std::string::npos) << mdir();
    expect_clean();
    // The listing of what is left names no long name.
    const RunResult listed = tarvix({"A:\\"});
    EXPECT_EQ(listed.err.find("long name"), std::string::npos) << listed.err;
}

// Typed bytes that are no UTF-8 name no long name either: an overlong form
// of the name's first letter does not bring the file back under another
// spelling, and a surrogate or a value past U+10FFFF is refused as every
// malformed argument is, in one line, before anything is looked up.
TEST_F(LongNamesOnMtools, MalformedUtf8TargetIsRefusedAndNamesNoFile) {
    const std::string before = read_file(img_);
    for (const char* target :
         {"A:\\\xE0\x81\xADy long DOCUMENT name.TXT", "A:\\\xC1\xADy long DOCUMENT name.TXT",
          "A:\\\xED\xA0\x80y long.TXT", "A:\\\xF4\x90\x80\x80y.TXT", "A:\\\xE3\x81y.TXT"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(target)));
        const RunResult r = tarvix({"--console=utf-8", "--long-names", target}, "y1\r");
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "tarvix: " + std::string(target) + ": cannot be written in code page 932\n");
        EXPECT_EQ(read_file(img_), before);
    }
}

TEST_F(LongNamesOnMtools, LongNameThatDoesNotMatchIsLeftAlone) {
    // A first character other than the one the checksum confirms: the long
    // name belongs to another short name and stays deleted.
    const RunResult other = tarvix({"--long-names", "A:\\XYLONG~1.TXT"}, "y1\r");
    EXPECT_EQ(other.code, 0) << other.err;
    EXPECT_EQ(slot_byte(0, 0), 0xE5);
    EXPECT_EQ(slot_byte(1, 0), 0xE5);
    EXPECT_EQ(slot_byte(2, 0), 'X');
    EXPECT_EQ(mdir().find("My Long"), std::string::npos) << mdir();
    expect_clean();

    // A damaged entry: the Japanese name's checksum.
    set_slot_byte(3, 13, static_cast<uint8_t>(slot_byte(3, 13) + 1));
    const RunResult listed = tarvix({"--console=utf-8", "--long-names", "A:\\"});
    EXPECT_EQ(listed.out.find("日本語 長い名前"), std::string::npos) << listed.out;

    // As a target the long name is not found, and the program refuses it.
    const std::string target = "A:\\日本語 長い名前.txt";
    const RunResult refused = tarvix({"--console=utf-8", "--long-names", target}, "y1\r");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "tarvix: " + target + ": no deleted file in that directory has this long name\n" +
                               message_utf8(10));

    // Brought back by its short name, the file keeps its long-name entry
    // deleted: mdir shows the short name alone.
    const RunResult back = tarvix({"--console=utf-8", "--long-names", "A:\\日本語~1.TXT"}, "y1\r");
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(slot_byte(3, 0), 0xE5);
    EXPECT_EQ(slot_byte(4, 0), 0x93);
    EXPECT_EQ(mdir().find("長い名前"), std::string::npos) << mdir();
    EXPECT_NE(mdir().find("日本語~1 TXT"), std::string::npos) << mdir();
    expect_clean();
}

// A long name whose entries begin in the sector before its short entry's:
// both sectors get their entries back, the short entry's first.
TEST(LongNamesAcrossSectors, EntriesInThePreviousSectorComeBackToo) {
    ImageBuilder b;
    for (int i = 0; i < 15; ++i) b.add_file(0, std::string("F") + std::to_string(i) + ".TXT", "x");
    b.add_long_name(0, "Crossing the sector line.txt", short_name("CROSSI~1.TXT"));  // slots 15 to 17
    const int slot = b.add_file(0, "CROSSI~1.TXT", "crossing");
    ASSERT_EQ(slot, 18);
    b.delete_entry(0, slot);

    InProcess p;
    auto bytes = b.shared_bytes();
    p.mount('A', bytes);
    host::set_long_names(true);
    host::write_log_start();
    const RunOptions options{.list_mode = ListMode::requested, .bare_path_arg = true};
    p.keys({"", "y", "1\r"});
    char target[] = "A:\\CROSSI~1.TXT";
    EXPECT_EQ(p.run([&] { recover_directory(target, options); }), 0);
    const std::string out = p.output().out;
    EXPECT_NE(out.find("    Crossing the sector line.txt\n"), std::string::npos) << out;

    ImageBuilder after = b;
    after.bytes() = *bytes;
    EXPECT_EQ(static_cast<uint8_t>(after.entry_bytes(0, 15)[0]), 0x43);
    EXPECT_EQ(static_cast<uint8_t>(after.entry_bytes(0, 16)[0]), 0x02);
    EXPECT_EQ(static_cast<uint8_t>(after.entry_bytes(0, 17)[0]), 0x01);
    EXPECT_EQ(after.entry_bytes(0, 18)[0], 'C');
    // The entry's sector, then the same sector again for the long name's
    // nearer entries, then the sector in front.
    const uint32_t root = b.first_root_sector();
    std::vector<uint32_t> directory_writes;
    for (const host::WriteRecord& w : host::write_log_take()) {
        if (w.first >= root && w.first < b.first_data_sector())
            directory_writes.push_back(w.first);
    }
    EXPECT_EQ(directory_writes, (std::vector<uint32_t>{root + 1, root + 1, root}));
    if (judge_present("fsck.fat") && judge_present("mdir")) {
        TempDir dir;
        after.write_file(dir.file("img"));
        EXPECT_EQ(shell("fsck.fat -n " + dir.file("img")).status, 0);
        const ShellResult listing =
            shell("printf 'mtools_skip_check=1\\n' > " + dir.file("rc") + "; MTOOLSRC=" + dir.file("rc") +
                  " mdir -i " + dir.file("img") + " ::");
        EXPECT_NE(listing.output.find("Crossing the sector line.txt"), std::string::npos) << listing.output;
    }
}

// A typed name that is also the 8.3 name of a deleted file means that file,
// even where another deleted file has it as its long name.
TEST(LongNameTarget, AnEightThreeNameOfADeletedFileIsTakenAsTyped) {
    ImageBuilder b;
    b.add_long_name(0, "letter.txt", short_name("LETTER~1.TXT"));
    b.delete_entry(0, b.add_file(0, "LETTER~1.TXT", "long"));
    b.delete_entry(0, b.add_file(0, "LETTER.TXT", "short"));
    TempDir dir;
    b.write_file(dir.file("a.img"));
    const RunResult both =
        run_tarvix({"--long-names", "--drive", "A=" + dir.file("a.img"), "A:\\letter.txt"}, "n");
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_NE(both.out.find("?ETTER   TXT"), std::string::npos) << both.out;
    EXPECT_EQ(both.out.find("?ETTER~1"), std::string::npos) << both.out;
}

// Crafted long-name entries never crash a listing or a recovery, never make
// one read outside its buffers, and never put a control byte on the console.
TEST(LongNamesDamaged, RandomlyDamagedEntriesEndCleanly) {
    ImageBuilder clean;
    for (int i = 0; i < 6; ++i) {
        const std::string short_dotted = std::string("LONG~") + std::to_string(i) + ".TXT";
        clean.add_long_name(0,
                            std::string("A long name number ") + std::to_string(i) + " of several parts.txt",
                            short_name(short_dotted));
        clean.delete_entry(0, clean.add_file(0, short_dotted, "x"));
    }
    const size_t root = static_cast<size_t>(clean.first_root_sector()) * 512;
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 rng(seed);
        auto bytes = clean.shared_bytes();
        for (int i = 0; i < 12; ++i) (*bytes)[root + rng() % 1024] = static_cast<uint8_t>(rng());
        for (const char* target : {"A:\\", "A:\\LONG~3.TXT"}) {
            InProcess p;
            p.mount('A', bytes);
            host::set_long_names(true);
            p.keys({"", "y", "1\r"});
            std::string t = target;
            p.run([&] { recover_directory(t.data(), RunOptions{}); });
            for (const char c : p.output().out) {
                const auto u = static_cast<uint8_t>(c);
                EXPECT_TRUE(u >= 0x20 || c == '\n' || c == '\r') << "seed " << seed << " byte " << int{u};
            }
        }
    }
}

}  // namespace
}  // namespace tarvix::test
