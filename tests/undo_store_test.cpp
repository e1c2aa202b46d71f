// The undo directory over time: a run learns of its own volume's interrupted
// runs without opening the journals of other volumes or of finished runs (the
// index, and the one look through a directory that has none yet); journals of
// finished runs expire, the newest of each volume kept; and --undo-list tells
// each journal's run and state without writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disk/journal_format.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "journal_lines.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

std::string line(const std::string& text) {
    return "tarvix: " + text + "\n";
}

// FOO.TXT (2 clusters and 100 bytes) was in clusters 2 to 4; BAR.TXT holds 5.
// oem tells the volumes apart: it is part of the boot sector a journal
// identifies its volume by.
std::vector<uint8_t> volume_bytes(const std::string& oem) {
    ImageBuilder b;
    const uint32_t cb = b.cluster_bytes();
    b.delete_entry(0, b.add_file(0, "FOO.TXT", pattern(2 * cb + 100, 'f'), {2, 3, 4}));
    b.add_file(0, "BAR.TXT", pattern(cb, 'b'), {5});
    b.add_long_name(0, "The long name of Qux.txt", short_name("THELON~1.TXT"));
    b.delete_entry(0, b.add_file(0, "THELON~1.TXT", pattern(300, 'q'), {6}));
    std::vector<uint8_t> bytes = b.bytes();
    std::copy(oem.begin(), oem.end(), bytes.begin() + 3);
    return bytes;
}

// The interrupted-run lines of a run's standard error.
std::string notices(const std::string& err) {
    std::string found;
    for (size_t at = err.find("tarvix: an interrupted run left "); at != std::string::npos;
         at = err.find("tarvix: an interrupted run left ", at + 1))
        found += err.substr(at, err.find('\n', at) + 1 - at);
    return found;
}

// yyyymmddThhmmssZ, as a journal's name carries the time of its run.
std::string stamp(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

class UndoStore : public ::testing::Test {
  protected:
    RunResult tarvix(std::vector<std::string> args, const std::string& keys = "",
                     SessionOptions options = {}) {
        options.env.push_back("TARVIX_UNDO_DIR=" + undo_);
        return run_tarvix(std::move(args), keys, options);
    }
    // The image (made afresh, or kept) with FOO.TXT brought back; the run's
    // journal.
    std::string finished_run(const std::string& image, const std::string& oem,
                             std::vector<std::string> extra = {}, const std::string& target = "A:\\FOO.TXT",
                             const std::string& keys = "y3\r") {
        write_bytes(image, volume_bytes(oem));
        const std::vector<std::string> before = journals_in(undo_);
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + image};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(target);
        const RunResult r = tarvix(args, keys);
        EXPECT_EQ(r.code, 0) << r.err;
        return made_since(before);
    }
    // A run killed while it appends its end record (the journal may grow to
    // its header and the file's records, 2,688 bytes): the file's writes are
    // on the disk, its end record never is.
    std::string interrupted_run(const std::string& image, const std::string& oem) {
        write_bytes(image, volume_bytes(oem));
        const std::vector<std::string> before = journals_in(undo_);
        SessionOptions options;
        options.file_size_limit = 2688;
        const RunResult r =
            tarvix({"--console=cp932", "--drive", "A=" + image, "A:\\FOO.TXT"}, "y3\r", options);
        EXPECT_EQ(r.code, 128 + SIGXFSZ) << r.err;
        return made_since(before);
    }
    std::string made_since(const std::vector<std::string>& before) {
        std::vector<std::string> now = journals_in(undo_);
        std::erase_if(now, [&](const std::string& j) {
            return std::find(before.begin(), before.end(), j) != before.end();
        });
        EXPECT_EQ(now.size(), 1u);
        return now.empty() ? "" : now[0];
    }
    // The index entry of a journal, whatever its state.
    std::string entry_of(const std::string& journal) {
        const std::string stem = fs::path(journal).stem().string();
        for (const auto& volume : fs::directory_iterator(undo_ + "/index")) {
            if (!volume.is_directory())
                continue;
            for (const auto& e : fs::directory_iterator(volume.path())) {
                if (e.path().stem().string() == stem)
                    return e.path().string();
            }
        }
        ADD_FAILURE() << "no index entry for " << journal;
        return "";
    }
    // A copy of journal with its entry, as a run of the same volume at time t
    // would have left it (in state, or as the original's entry says).
    std::string copy_at(const std::string& journal, std::time_t t, int n, const std::string& state = "") {
        char run[16];
        std::snprintf(run, sizeof run, "%08x", n);
        const std::string name = fs::path(journal).filename().string();
        const std::string base =
            name.substr(0, name.size() - std::string("-20261220T102656Z-033da5f7.tvundo").size());
        const std::string copy = undo_ + "/" + base + "-" + stamp(t) + "-" + run + ".tvundo";
        fs::copy_file(journal, copy);
        const fs::path entry = entry_of(journal);
        const std::string suffix = state.empty() ? entry.extension().string() : "." + state;
        write_file((entry.parent_path() / (fs::path(copy).stem().string() + suffix)).string(), "");
        return copy;
    }
    // The .tvundo files that a run opened, from strace's record of it.
    std::vector<std::string> journals_opened(std::vector<std::string> args) {
        const std::string trace = dir_.file("trace");
        SessionOptions options;
        options.program = command_output("command -v strace");
        while (!options.program.empty() && options.program.back() == '\n') options.program.pop_back();
        // The leak checker of the sanitizer build cannot run under ptrace.
        options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<std::string> traced = {"-f", "-qq", "-e",           "trace=open,openat",
                                           "-o", trace, tarvix_binary()};
        traced.insert(traced.end(), args.begin(), args.end());
        const RunResult r = tarvix(traced, "", options);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<std::string> opened;
        const std::string text = read_file(trace);
        for (size_t at = text.find(".tvundo\""); at != std::string::npos;
             at = text.find(".tvundo\"", at + 1)) {
            const size_t from = text.rfind('"', at - 1) + 1;
            opened.push_back(text.substr(from, at + 7 - from));
        }
        return opened;
    }

    TempDir dir_;
    std::string undo_ = dir_.file("undo");
};

TEST_F(UndoStore, TheInterruptedRunNoticeOpensOnlyThisVolumesUnfinishedJournals) {
    if (!judge_present("strace"))
        return;
    const std::string a = dir_.file("a.img");
    const std::string b = dir_.file("b.img");
    const std::string c = dir_.file("c.img");
    const std::string a_done = finished_run(a, "VOLUME A");
    const std::string a_cut = interrupted_run(a, "VOLUME A");
    std::vector<std::string> others;
    for (const auto& [image, oem] : {std::pair{b, "VOLUME B"}, std::pair{c, "VOLUME C"}}) {
        others.push_back(finished_run(image, oem));
        others.push_back(interrupted_run(image, oem));
    }
    // Many more runs of the other volumes, finished and cut short.
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < 100; ++i) copy_at(others[static_cast<size_t>(i % 4)], now - 86400 * (i + 1), i);
    const std::string notice =
        line("an interrupted run left " + a_cut + "; tarvix --undo " + a_cut + " puts the disk back");
    const RunResult listing = tarvix({"--console=cp932", "--drive", "A=" + a, "A:\\"});
    EXPECT_EQ(listing.code, 0) << listing.err;
    EXPECT_EQ(notices(listing.err), notice);
    EXPECT_EQ(journals_opened({"--console=cp932", "--drive", "A=" + a, "A:\\"}),
              std::vector<std::string>{a_cut});
    // A volume whose runs all finished opens no journal at all.
    const std::string d = dir_.file("d.img");
    finished_run(d, "VOLUME D");
    EXPECT_EQ(journals_opened({"--console=cp932", "--drive", "A=" + d, "A:\\"}), std::vector<std::string>{});
    // A writing run opens none but its own either.
    write_bytes(d, volume_bytes("VOLUME D"));
    const std::vector<std::string> opened = journals_opened(
        {"--console=cp932", "--drive", "A=" + d, "--undo-keep=0", "--cd", "A:\\", "-m/6/1", "NEW.TXT"});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].find(dir_.file("undo/d.img-")), 0u) << opened[0];
    EXPECT_EQ(std::count(others.begin(), others.end(), opened[0]), 0);
    EXPECT_NE(opened[0], a_done);
}

TEST_F(UndoStore, JournalsWrittenBeforeTheIndexAreFoundAndIndexedByTheFirstWritingRun) {
    const std::string a = dir_.file("a.img");
    const std::string b = dir_.file("b.img");
    finished_run(a, "VOLUME A");
    const std::string a_cut = interrupted_run(a, "VOLUME A");
    const std::string b_done = finished_run(b, "VOLUME B");
    const std::string b_cut = interrupted_run(b, "VOLUME B");
    // As a directory looks that runs of an earlier Tarvix wrote to.
    fs::remove_all(undo_ + "/index");
    const std::string notice =
        line("an interrupted run left " + a_cut + "; tarvix --undo " + a_cut + " puts the disk back");
    RunResult r = tarvix({"--console=cp932", "--drive", "A=" + a, "A:\\"});
    EXPECT_EQ(notices(r.err), notice);
    EXPECT_FALSE(fs::exists(undo_ + "/index")) << "a listing writes nothing";
    // The first writing run of this version indexes every journal there is.
    const std::string b_again = finished_run(b, "VOLUME B");
    ASSERT_TRUE(fs::exists(undo_ + "/index"));
    EXPECT_EQ(fs::path(entry_of(b_done)).extension(), ".done");
    EXPECT_EQ(fs::path(entry_of(b_cut)).extension(), ".open");
    EXPECT_EQ(fs::path(entry_of(b_again)).extension(), ".done");
    EXPECT_EQ(fs::path(entry_of(a_cut)).extension(), ".open");
    r = tarvix({"--console=cp932", "--drive", "A=" + a, "A:\\"});
    EXPECT_EQ(notices(r.err), notice);
    if (judge_present("strace")) {
        EXPECT_EQ(journals_opened({"--console=cp932", "--drive", "A=" + a, "A:\\"}),
                  std::vector<std::string>{a_cut});
    }
    // The old journal still undoes its run.
    r = tarvix({"--undo", a_cut});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_bytes(a), volume_bytes("VOLUME A"));
    EXPECT_EQ(fs::path(entry_of(a_cut)).extension(), ".undone");
}

TEST_F(UndoStore, FinishedRunsJournalsExpireKeepingTheNewestOfEachVolume) {
    const std::string a = dir_.file("a.img");
    const std::string b = dir_.file("b.img");
    const std::string a_done = finished_run(a, "VOLUME A");
    const std::string a_cut = interrupted_run(a, "VOLUME A");
    const std::string b_done = finished_run(b, "VOLUME B");
    const std::time_t now = std::time(nullptr);
    const auto days_ago = [&](double days) { return now - static_cast<std::time_t>(days * 86400); };
    struct Case {
        const char* name;
        std::vector<std::string> keep;  // --undo-keep=DAYS, or TARVIX_UNDO_KEEP=DAYS
        std::vector<int> removed;       // of volume A's copies, by their age in days
        bool others_swept;              // volume B's oldest 5 removed too
    };
    const Case cases[] = {
        {"30 days", {}, {58, 59, 60, 61, 62, 63, 64}, true},
        {"--undo-keep=60", {"--undo-keep=60"}, {60, 61, 62, 63, 64}, true},
        {"TARVIX_UNDO_KEEP=60", {"TARVIX_UNDO_KEEP=60"}, {60, 61, 62, 63, 64}, true},
        {"--undo-keep=0 keeps all", {"--undo-keep=0"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Volume A: this run's newest finished journal, one 10 days old and
        // 25 from 40 to 64 days old (one of them undone, and one whose entry
        // still says open, as a crash before its rename leaves it), and an
        // interrupted run 100 days old; volume B: its real run and 25 copies 100 days old
        // and more, of which the newest 19 are kept with the real one.
        std::map<int, std::string> a_copies;
        a_copies[10] = copy_at(a_done, days_ago(10.5), 10);
        for (int age = 40; age <= 64; ++age)
            a_copies[age] = copy_at(a_done, days_ago(age + 0.5), age,
                                    age == 62   ? "undone"
                                    : age == 64 ? "open"
                                                : "");
        const std::string a_old_cut = copy_at(a_cut, days_ago(100), 100);
        std::vector<std::string> b_copies;
        for (int i = 0; i < 25; ++i) b_copies.push_back(copy_at(b_done, days_ago(100 + i), 200 + i));
        fs::remove(undo_ + "/index/swept");
        std::vector<std::string> extra;
        SessionOptions options;
        for (const std::string& k : c.keep) (k[0] == '-' ? extra : options.env).push_back(k);
        write_bytes(a, volume_bytes("VOLUME A"));
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + a};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("A:\\FOO.TXT");
        const RunResult r = tarvix(args, "y3\r", options);
        EXPECT_EQ(r.code, 0) << r.err;
        for (const auto& [age, journal] : a_copies) {
            const bool gone = std::count(c.removed.begin(), c.removed.end(), age) != 0;
            EXPECT_EQ(fs::exists(journal), !gone) << age;
            for (const char* state : {".open", ".done", ".undone"}) {
                if (gone) {
                    EXPECT_FALSE(fs::exists(fs::path(entry_of(a_done)).parent_path() /
                                            (fs::path(journal).stem().string() + state)));
                }
            }
        }
        EXPECT_TRUE(fs::exists(a_done));
        EXPECT_TRUE(fs::exists(a_cut));
        EXPECT_TRUE(fs::exists(a_old_cut)) << "an interrupted run's journal never expires";
        EXPECT_TRUE(fs::exists(b_done));
        for (size_t i = 0; i < b_copies.size(); ++i)
            EXPECT_EQ(fs::exists(b_copies[i]), !(c.others_swept && i >= 19)) << i;
        // The next case starts from the three real runs again.
        for (const std::string& j : journals_in(undo_)) {
            if (j != a_done && j != a_cut && j != b_done) {
                if (fs::exists(undo_ + "/index"))
                    for (const auto& volume : fs::directory_iterator(undo_ + "/index"))
                        if (volume.is_directory())
                            for (const char* s : {".open", ".done", ".undone"})
                                fs::remove(volume.path() / (fs::path(j).stem().string() + s));
                fs::remove(j);
            }
        }
    }
}

// The line --undo-list gives a journal: sectors is how many the run changed.
std::string listed(const std::string& journal, const std::string& volume, const std::string& files,
                   int sectors, const std::string& state) {
    // The time in the journal's name: yyyymmddThhmmssZ.
    const std::string name = fs::path(journal).filename().string();
    const std::string t = name.substr(name.size() - 33 + 1, 16);
    const std::string when = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" +
                             t.substr(9, 2) + ":" + t.substr(11, 2) + ":" + t.substr(13, 2) + "Z";
    return when + "  " + volume + "  " + files + "  " + std::to_string(sectors) +
           (sectors == 1 ? " sector  " : " sectors  ") + state + "  " + journal + "\n";
}

TEST_F(UndoStore, TheListGivesEachJournalsRunAndStateAndWritesNothing) {
    const std::string a = dir_.file("a.img");
    const std::string b = dir_.file("b.img");
    const std::string c = dir_.file("c.img");
    const std::string d = dir_.file("d.img");
    const std::string undone = finished_run(a, "VOLUME A");
    ASSERT_EQ(tarvix({"--undo", undone}).code, 0);
    const std::string finished = finished_run(a, "VOLUME A", {"--long-names"}, "A:\\THELON~1.TXT", "y1\r");
    const std::string cut = interrupted_run(b, "VOLUME B");
    const std::string changed = finished_run(c, "VOLUME C");
    // Another program changes FOO.TXT's entry in the root directory since.
    std::vector<uint8_t> image = read_bytes(c);
    image[19 * 512 + 13] ^= 1;
    write_bytes(c, image);
    const std::string real = fs::canonical(dir_.path()).string();
    const std::vector<std::pair<std::string, std::string>> all = {
        {undone, listed(undone, real + "/a.img", "FOO.TXT", 3, "undone")},
        {finished, listed(finished, real + "/a.img", "The long name of Qux.txt", 3, "finished")},
        // Killed at its end record: the file's records are all in the journal.
        {cut, listed(cut, real + "/b.img", "FOO.TXT", 3, "interrupted")},
        {changed, listed(changed, real + "/c.img", "FOO.TXT", 3, "changed-since")},
    };
    // Newest first; runs in the same second as they came, the later first.
    std::vector<std::pair<std::string, std::string>> order(all.rbegin(), all.rend());
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
        const std::string tx = fs::path(x.first).filename().string().substr(6, 16);
        const std::string ty = fs::path(y.first).filename().string().substr(6, 16);
        return tx > ty;
    });
    std::string expected;
    for (const auto& [journal, text] : order) expected += text;
    // Nothing is written: not the images, not the undo directory.
    const std::vector<std::vector<uint8_t>> images = {read_bytes(a), read_bytes(b), read_bytes(c)};
    const std::string tree = must("cd '" + undo_ + "' && find . -exec stat -c '%n %s %y' {} + | sort");
    for (const std::string& f : {a, b, c}) chmod(f.c_str(), 0444);
    RunResult r = tarvix({"--undo-list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    r = tarvix({"--undo-list", "--drive", "A=" + a});
    EXPECT_EQ(r.code, 0) << r.err;
    std::string of_a;
    for (const auto& [journal, text] : order)
        if (journal == undone || journal == finished)
            of_a += text;
    EXPECT_EQ(r.out, of_a);
    EXPECT_EQ(must("cd '" + undo_ + "' && find . -exec stat -c '%n %s %y' {} + | sort"), tree);
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{read_bytes(a), read_bytes(b), read_bytes(c)}), images);
    // A volume without journals lists nothing; a bad drive is a host failure.
    write_bytes(d, volume_bytes("VOLUME D"));
    r = tarvix({"--undo-list", "--drive", "A=" + d});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = tarvix({"--undo-list", "--drive", "A=" + dir_.file("missing.img")});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    r = tarvix({"--undo-list", "A:\\"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, line("--undo-list: takes no program arguments"));
}

TEST_F(UndoStore, AKeepThatIsNoNumberOfDaysIsRefused) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--undo-keep=x"}, "--undo-keep=x: expects a number of days (0 keeps every journal)"},
        {{"--undo-keep"}, "--undo-keep: expects a number of days (0 keeps every journal)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("A:\\");
        const RunResult r = tarvix(args);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err, line(c.says));
    }
}

// $TARVIX_UNDO_KEEP is read by the runs that keep a journal, and refuses
// those alone, each before its first question; the others never use it.
TEST_F(UndoStore, AKeepInTheEnvironmentThatIsNoNumberOfDaysRefusesOnlyTheRunsThatKeepAJournal) {
    const std::string a = dir_.file("a.img");
    const std::string journal = finished_run(a, "VOLUME A");
    const std::string after_run = fs::path(a).string() + ".after";
    fs::copy_file(a, after_run);
    fs::create_directory(dir_.file("out"));
    SessionOptions bad;
    bad.env = {"TARVIX_UNDO_KEEP=-1"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
    } refused[] = {
        {"recovery", {"A:\\FOO.TXT"}, "y3\r"},
        {"view mode", {"-v", "A:\\FOO.TXT"}, "y3\rxyyy"},
        {"manual mode", {"-m//2", "NEW.TXT"}, ""},
        {"--all", {"--all", "A:\\"}, ""},
    };
    for (const auto& run : refused) {
        SCOPED_TRACE(run.name);
        write_bytes(a, volume_bytes("VOLUME A"));
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + a};
        args.insert(args.end(), run.args.begin(), run.args.end());
        const RunResult r = tarvix(args, run.keys, bad);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line("TARVIX_UNDO_KEEP=-1: expects a number of days (0 keeps every journal)"));
        EXPECT_EQ(read_bytes(a), volume_bytes("VOLUME A"));
        EXPECT_EQ(journals_in(undo_), std::vector<std::string>{journal});
    }
    {
        SessionOptions japanese = bad;
        japanese.env.push_back("LC_ALL=ja_JP.UTF-8");
        const RunResult r = tarvix({"--messages=ja", "--console=utf-8", "--drive", "A=" + a, "A:\\FOO.TXT"},
                                   "y3\r", japanese);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err,
                  line("TARVIX_UNDO_KEEP=-1: 日数を指定してください (0 なら全てのジャーナルを残します)"));
    }
    // The runs that keep no journal, --undo-keep given, and the undo and
    // the list go on past it.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string keys;
        bool writes;
    } go_on[] = {
        {"listing", {"A:\\"}, "", false},
        {"--dry-run", {"--dry-run", "A:\\FOO.TXT"}, "y3\r", false},
        {"--to", {"--to", dir_.file("out"), "A:\\FOO.TXT"}, "y3\r", false},
        {"--no-undo", {"--no-undo", "A:\\FOO.TXT"}, "y3\r", true},
        {"--undo-keep=5", {"--undo-keep=5", "A:\\FOO.TXT"}, "y3\r", true},
    };
    for (const auto& run : go_on) {
        SCOPED_TRACE(run.name);
        write_bytes(a, volume_bytes("VOLUME A"));
        std::vector<std::string> args = {"--console=cp932", "--drive", "A=" + a};
        args.insert(args.end(), run.args.begin(), run.args.end());
        const RunResult r = tarvix(args, run.keys, bad);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("TARVIX_UNDO_KEEP"), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(a) == volume_bytes("VOLUME A"), !run.writes);
    }
    fs::copy_file(after_run, a, fs::copy_options::overwrite_existing);
    RunResult r = tarvix({"--undo-list", "--drive", "A=" + a}, "", bad);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(journal), std::string::npos) << r.out;
    r = tarvix({"--undo", journal}, "", bad);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_bytes(a), volume_bytes("VOLUME A"));
}

// A journal as a run at second t and nanosecond ns of it would have left it,
// renamed with run for its id's digits (its index entry with it).
std::string restamped(const std::string& journal, std::time_t t, uint32_t ns, const std::string& run,
                      const std::string& entry) {
    std::vector<uint8_t> bytes = read_bytes(journal);
    host::JournalHeader h;
    std::string why;
    EXPECT_TRUE(host::parse_header(bytes.data(), bytes.size(), &h, &why)) << why;
    h.created = static_cast<uint64_t>(t);
    h.created_ns = ns;
    const std::vector<uint8_t> header = host::encode_header(h);
    std::copy(header.begin(), header.end(), bytes.begin());
    const std::string name = fs::path(journal).filename().string();
    const std::string base =
        name.substr(0, name.size() - std::string("-20261220T102656Z-033da5f7.tvundo").size());
    const fs::path moved = fs::path(journal).parent_path() / (base + "-" + stamp(t) + "-" + run + ".tvundo");
    write_bytes(moved.string(), bytes);
    fs::remove(journal);
    const fs::path e = entry;
    fs::rename(e, e.parent_path() / (moved.stem().string() + e.extension().string()));
    return moved.string();
}

TEST_F(UndoStore, RunsOfOneVolumeInOneSecondAreListedTheLaterFirst) {
    const std::string a = dir_.file("a.img");
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    const std::string first = finished_run(a, "VOLUME A");
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    // The journal keeps its run's time to the nanosecond.
    {
        const std::vector<uint8_t> bytes = read_bytes(first);
        host::JournalHeader h;
        std::string why;
        ASSERT_TRUE(host::parse_header(bytes.data(), bytes.size(), &h, &why)) << why;
        const auto at = [](uint64_t s, uint64_t ns) { return s * 1000000000u + ns; };
        EXPECT_LE(at(static_cast<uint64_t>(before.tv_sec), static_cast<uint64_t>(before.tv_nsec)),
                  at(h.created, h.created_ns));
        EXPECT_LE(at(h.created, h.created_ns),
                  at(static_cast<uint64_t>(after.tv_sec), static_cast<uint64_t>(after.tv_nsec)));
    }
    // A second run on the image the first left.
    const std::vector<std::string> made = journals_in(undo_);
    const RunResult r =
        tarvix({"--console=cp932", "--drive", "A=" + a, "--long-names", "A:\\THELON~1.TXT"}, "y1\r");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string second = made_since(made);
    // Both in one second, the later one's name first in name order.
    const std::time_t t = std::time(nullptr) - 3600;
    const std::string older = restamped(first, t, 100, "ffffffff", entry_of(first));
    const std::string newer = restamped(second, t, 900000000, "00000000", entry_of(second));
    const std::string real = fs::canonical(dir_.path()).string();
    const std::string expected = listed(newer, real + "/a.img", "The long name of Qux.txt", 3, "finished") +
                                 listed(older, real + "/a.img", "FOO.TXT", 3, "changed-since");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--undo-list"},
          std::vector<std::string>{"--undo-list", "--drive", "A=" + a}}) {
        const RunResult l = tarvix(args);
        EXPECT_EQ(l.code, 0) << l.err;
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.out, expected);
    }
}

TEST_F(UndoStore, AnInterruptedRunPutBackIsListedAsUndone) {
    const std::string b = dir_.file("b.img");
    const std::string cut = interrupted_run(b, "VOLUME B");
    const std::string real = fs::canonical(dir_.path()).string();
    RunResult r = tarvix({"--undo-list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, listed(cut, real + "/b.img", "FOO.TXT", 3, "interrupted"));
    r = tarvix({"--undo", cut});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_bytes(b), volume_bytes("VOLUME B"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--undo-list"},
          std::vector<std::string>{"--undo-list", "--drive", "A=" + b}}) {
        r = tarvix(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, listed(cut, real + "/b.img", "FOO.TXT", 3, "undone"));
    }
    // Nor does the volume's next run name it as a run to take back.
    r = tarvix({"--console=cp932", "--drive", "A=" + b, "A:\\"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(notices(r.err), "");
}

// A crash before a run's first records were flushed leaves a journal whose
// header is cut short or garbled, or that holds its header alone: its run
// wrote nothing, and its entry, which still says open, expires as a finished
// run's once it is a day old. An entry whose journal is gone likewise.
TEST_F(UndoStore, AJournalThatACrashLeftWithoutAWholeHeaderExpiresAsAFinishedRuns) {
    const std::string a = dir_.file("a.img");
    const std::string a_done = finished_run(a, "VOLUME A");
    const std::string a_cut = interrupted_run(a, "VOLUME A");
    const std::time_t now = std::time(nullptr);
    const auto days_ago = [&](double days) { return now - static_cast<std::time_t>(days * 86400); };
    const std::vector<uint8_t> whole = read_bytes(a_done);
    const auto header = [&](std::size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + n); };
    // A whole header of another version: the journal of a newer Tarvix.
    std::vector<uint8_t> newer = whole;
    {
        host::JournalHeader h;
        std::string why;
        ASSERT_TRUE(host::parse_header(whole.data(), whole.size(), &h, &why)) << why;
        h.major = 2;
        const std::vector<uint8_t> bytes = host::encode_header(h);
        std::copy(bytes.begin(), bytes.end(), newer.begin());
    }
    std::vector<uint8_t> garbled = whole;
    garbled[200] ^= 1;
    std::vector<uint8_t> zeros(whole.size(), 0);
    const struct {
        const char* name;
        double age;                  // in days
        std::vector<uint8_t> bytes;  // of the journal
        bool gone;                   // the journal removed before the run
        bool holds_nothing;          // its entry becomes .done
    } cases[] = {
        {"empty", 5, {}, false, true},
        {"header cut short", 5, header(300), false, true},
        {"header garbled", 5, garbled, false, true},
        {"zeros where the header was", 5, zeros, false, true},
        {"the header alone", 5, header(512), false, true},
        {"the journal gone", 5, {}, true, true},
        {"header cut short, an hour old", 1.0 / 24, header(300), false, false},
        {"a newer version's", 5, newer, false, false},
    };
    std::vector<std::string> journals;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string j = copy_at(a_done, days_ago(cases[i].age), static_cast<int>(i), "open");
        write_bytes(j, cases[i].bytes);
        if (cases[i].gone)
            fs::remove(j);
        journals.push_back(j);
    }
    const fs::path index = fs::path(entry_of(a_done)).parent_path();
    const auto state_of = [&](const std::string& journal) {
        for (const char* state : {".open", ".done", ".undone"})
            if (fs::exists(index / (fs::path(journal).stem().string() + state)))
                return std::string(state);
        return std::string("none");
    };
    // The volume's next writing run keeps every one of them (fewer than 20
    // finished runs), and enters those that hold nothing as finished.
    finished_run(a, "VOLUME A");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(state_of(journals[i]), cases[i].holds_nothing ? ".done" : ".open");
        EXPECT_EQ(fs::exists(journals[i]), !cases[i].gone);
    }
    EXPECT_EQ(state_of(a_cut), ".open");
    // With 20 finished runs newer than them, they expire by their age.
    for (int i = 0; i < 20; ++i) copy_at(a_done, days_ago(2), 100 + i, "done");
    finished_run(a, "VOLUME A", {"--undo-keep=3"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(state_of(journals[i]), cases[i].holds_nothing ? "none" : ".open");
        EXPECT_EQ(fs::exists(journals[i]), !cases[i].holds_nothing);
    }
    EXPECT_TRUE(fs::exists(a_cut));
    EXPECT_EQ(state_of(a_cut), ".open");
}

}  // namespace
}  // namespace tarvix::test
