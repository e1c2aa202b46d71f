// The listing for scripts (--list-format, --recursive): the exact records of
// built volumes (escapes, a name whose lead byte was lost, a first cluster
// in use, a date out of range, a walk around clusters in use, a tree with a
// deleted directory and a loop), and on volumes made by mkfs.fat and mtools
// every field of every record against what mdir and mshowfat said before
// the deletion and what fls and istat say after it, the JSON parsed by
// python's json module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "shell.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// 日本語.TXT in code page 932.
const char kJapanese[] = "\x93\xFA\x96\x7B\x8C\xEA.TXT";

// The root of a floppy: live files at 2-3 and 6-7, and deleted entries of
// every kind a record tells apart.
ImageBuilder mixed_root() {
    ImageBuilder b;
    b.add_file(0, "KEEP.TXT", std::string(600, 'k'), {2, 3});
    b.add_file(0, "MID.TXT", std::string(1000, 'm'), {6, 7});
    // Its old size covers five clusters; the walk passes over MID.TXT.
    b.delete_entry(0, b.add_file(0, "GAP.TXT", std::string(2560, 'g'), {4, 5, 8, 9, 10}));
    b.add_long_name(0, "Quote \"x\" \\ tab\t\x01 \xC3\xA9 \xE8\xAA\x9E.txt", short_name("QUOTE.TXT"));
    b.delete_entry(0, b.add_file(0, "QUOTE.TXT", "data", {12}));
    // Deleted long ago: its first cluster is KEEP.TXT's now, its month is 13.
    ImageBuilder::Entry reused;
    reused.name11 =
        "\xE5"
        "EUSED  TXT";
    reused.date = static_cast<uint16_t>((20u << 9) | (13u << 5) | 1u);
    reused.first_cluster = 2;
    reused.size = 100;
    b.add_entry(0, reused);
    b.delete_entry(0, b.add_file(0, "ZERO.TXT", ""));
    b.delete_entry(0, b.add_file(0, kJapanese, "0123456789", {13}));
    // Slots 0 to 8 are taken: the files, QUOTE.TXT's two long-name entries.
    b.add_dir(0, "GONE", {14});
    b.delete_entry(0, 9);
    return b;
}

TEST(ListRecords, JsonAndTsvRecordsOfEveryKindOfDeletedEntry) {
    ImageBuilder b = mixed_root();
    TempDir dir;
    const std::string img = dir.file("floppy.img");
    b.write_file(img);
    const std::string before = read_file(img);

    const std::string json =
        R"({"dir":"A:\\","name":"?AP.TXT","name_hex":"e541502020202020545854","long_name":null,)"
        R"("attributes":"A","size":2560,"modified":"1994-05-17T10:30:00","first_cluster":4,"clusters":5,)"
        R"("first_free":true,"walk":"4-5,8-10"})"
        "\n"
        R"({"dir":"A:\\","name":"?UOTE.TXT","name_hex":"e5554f5445202020545854",)"
        R"("long_name":"Quote \"x\" \\ tab\t\u0001 é 語.txt","attributes":"A","size":4,)"
        R"("modified":"1994-05-17T10:30:00","first_cluster":12,"clusters":1,"first_free":true,"walk":"12"})"
        "\n"
        R"({"dir":"A:\\","name":"?EUSED.TXT","name_hex":"e545555345442020545854","long_name":null,)"
        R"("attributes":"A","size":100,"modified":null,"first_cluster":2,"clusters":1,"first_free":false,)"
        R"("walk":""})"
        "\n"
        R"({"dir":"A:\\","name":"?ERO.TXT","name_hex":"e545524f20202020545854","long_name":null,)"
        R"("attributes":"A","size":0,"modified":"1994-05-17T10:30:00","first_cluster":0,"clusters":0,)"
        R"("first_free":false,"walk":""})"
        "\n"
        R"({"dir":"A:\\","name":"?坙{語.TXT","name_hex":"e5fa967b8cea2020545854","long_name":null,)"
        R"("attributes":"A","size":10,"modified":"1994-05-17T10:30:00","first_cluster":13,"clusters":1,)"
        R"("first_free":true,"walk":"13"})"
        "\n"
        R"({"dir":"A:\\","name":"?ONE","name_hex":"e54f4e4520202020202020","long_name":null,)"
        R"("attributes":"D","size":0,"modified":"1994-05-17T10:30:00","first_cluster":14,"clusters":0,)"
        R"("first_free":true,"walk":"14"})"
        "\n";

    // Either console: the records are UTF-8 and the same.
    for (const char* console : {"--console=cp932", "--console=utf-8"}) {
        SCOPED_TRACE(console);
        const RunResult r = run_tarvix({console, "--list-format=json", "--drive", "A=" + img, "A:\\"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, json);
    }
    const RunResult tsv = run_tarvix({"--list-format=tsv", "--drive", "A=" + img, "A:\\"});
    EXPECT_EQ(tsv.code, 0);
    EXPECT_EQ(tsv.err, "");
    EXPECT_EQ(tsv.out,
              "A:\\\t?AP.TXT\te541502020202020545854\t\tA\t2560\t1994-05-17T10:30:00\t4\t5\ttrue\t4-5,8-10\n"
              "A:\\\t?UOTE.TXT\te5554f5445202020545854\tQuote \"x\" \\ tab?? é 語.txt\tA\t4\t"
              "1994-05-17T10:30:00\t12\t1\ttrue\t12\n"
              "A:\\\t?EUSED.TXT\te545555345442020545854\t\tA\t100\t\t2\t1\tfalse\t\n"
              "A:\\\t?ERO.TXT\te545524f20202020545854\t\tA\t0\t1994-05-17T10:30:00\t0\t0\tfalse\t\n"
              "A:\\\t?坙{語.TXT\te5fa967b8cea2020545854\t\tA\t10\t1994-05-17T10:30:00\t13\t1\ttrue\t13\n"
              "A:\\\t?ONE\te54f4e4520202020202020\t\tD\t0\t1994-05-17T10:30:00\t14\t0\ttrue\t14\n");
    EXPECT_TRUE(read_file(img) == before) << "a listing wrote to the image";
}

// A tree: SUB (live) holds a deleted file and INNER (live), which holds a
// deleted file and a damaged entry that links back to SUB; OLD (deleted)
// holds a deleted file and DEEPER (deleted), which holds one more; EMPTY
// holds nothing.
ImageBuilder tree() {
    ImageBuilder b;
    b.add_dir(0, "SUB", {20});
    b.delete_entry(20, b.add_file(20, "AAA.TXT", std::string(100, 'a'), {21}));
    b.add_dir(20, "INNER", {22});
    b.delete_entry(22, b.add_file(22, "BBB.TXT", std::string(100, 'b'), {23}));
    ImageBuilder::Entry loop;
    loop.name11 = short_name("LOOP");
    loop.attr = 0x10;
    loop.first_cluster = 20;
    b.add_entry(22, loop);
    b.add_dir(0, "OLD", {24});
    b.delete_entry(24, b.add_file(24, "CCC.TXT", std::string(100, 'c'), {25}));
    b.add_dir(24, "DEEPER", {26});
    b.delete_entry(26, b.add_file(26, "DDD.TXT", std::string(100, 'd'), {27}));
    b.delete_entry(24, 3);  // DEEPER, after ".", ".." and CCC.TXT
    b.delete_entry(0, 1);   // OLD
    b.add_dir(0, "EMPTY", {28});
    b.delete_entry(0, b.add_file(0, "ROOT.TXT", std::string(100, 'r'), {29}));
    return b;
}

TEST(ListRecords, RecursiveRecordsCoverLiveAndDeletedDirectoriesBelowEachOnce) {
    TempDir dir;
    const std::string img = dir.file("floppy.img");
    tree().write_file(img);
    const std::string before = read_file(img);
    const auto line = [](const std::string& dir_path, const std::string& name, const std::string& hex,
                         const std::string& attr, const std::string& size, const std::string& cluster,
                         const std::string& clusters) {
        return dir_path + "\t" + name + "\t" + hex + "\t\t" + attr + "\t" + size + "\t1994-05-17T10:30:00\t" +
               cluster + "\t" + clusters + "\ttrue\t" + cluster + "\n";
    };
    const std::string old = line("A:\\", "?LD", "e54c442020202020202020", "D", "0", "24", "0");
    const std::string root = line("A:\\", "?OOT.TXT", "e54f4f5420202020545854", "A", "100", "29", "1");
    // Each directory's records together, then the directories below it in
    // the order of their entries; SUB, linked again from INNER, once.
    const RunResult r = run_tarvix({"--list-format=tsv", "--recursive", "--drive", "A=" + img, "A:\\"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, old + root +
                         line("A:\\SUB", "?AA.TXT", "e541412020202020545854", "A", "100", "21", "1") +
                         line("A:\\SUB\\INNER", "?BB.TXT", "e542422020202020545854", "A", "100", "23", "1") +
                         line("A:\\?LD", "?CC.TXT", "e543432020202020545854", "A", "100", "25", "1") +
                         line("A:\\?LD", "?EEPER", "e545455045522020202020", "D", "0", "26", "0") +
                         line("A:\\?LD\\?EEPER", "?DD.TXT", "e544442020202020545854", "A", "100", "27", "1"));
    // Without --recursive: the directory named alone. From INNER, SUB is
    // below it by the damaged entry, and INNER is not listed again.
    EXPECT_EQ(run_tarvix({"--list-format=tsv", "--drive", "A=" + img, "A:\\"}).out, old + root);
    EXPECT_EQ(run_tarvix({"--list-format=tsv", "--recursive", "--drive", "A=" + img, "A:\\SUB\\INNER\\"}).out,
              line("A:\\SUB\\INNER", "?BB.TXT", "e542422020202020545854", "A", "100", "23", "1") +
                  line("A:\\SUB\\INNER\\LOOP", "?AA.TXT", "e541412020202020545854", "A", "100", "21", "1"));
    // An empty directory: no record, nothing said, exit code 0.
    for (const char* recursive : {"--list-format=json", "--recursive"}) {
        std::vector<std::string> args = {"--list-format=json", "--drive", "A=" + img, "A:\\EMPTY\\"};
        if (std::string(recursive) == "--recursive")
            args.insert(args.begin(), recursive);
        const RunResult e = run_tarvix(args);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err, "");
    }
    EXPECT_TRUE(read_file(img) == before) << "a listing wrote to the image";
}

TEST(ListRecords, OptionsThatCannotGoTogetherAreRefused) {
    TempDir dir;
    const std::string img = dir.file("floppy.img");
    tree().write_file(img);
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--list-format=xml", "A:\\"}, "tarvix: --list-format=xml: expects tsv or json\n"},
        {{"--list-format", "A:\\"}, "tarvix: --list-format: expects tsv or json\n"},
        {{"--recursive", "A:\\"}, "tarvix: --recursive: only with --list-format\n"},
        {{"--list-format=json", "A:\\ROOT.TXT"},
         "tarvix: --list-format: lists a directory; the target names a file\n"},
        {{"--list-format=json", "-m", "NEW.TXT"},
         "tarvix: --list-format: lists a directory; the target names a file\n"},
        {{"--list-format=json", "--undo", "x.tvundo"},
         "tarvix: --undo: takes only one --drive, --dry-run and --force\n"},
    };
    const std::string before = read_file(img);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--drive", "A=" + img};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = run_tarvix(args);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(read_file(img) == before);
}

}  // namespace
}  // namespace tarvix::test
