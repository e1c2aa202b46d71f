// The listing for scripts (--list-format, --recursive): the exact records of
// built volumes (escapes, a name whose lead byte was lost, a first cluster
// in use, a date out of range, a walk around clusters in use, a tree with a
// deleted directory and a loop), and on volumes made by mkfs.fat and mtools
// every field of every record against what mdir and mshowfat said before
// the deletion and what fls and istat say after it, the JSON parsed by
// python's json module.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <utility>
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

TEST(ListRecords, ADirectoryBelowThatCannotBeReadIsNamedAndFailsTheRun) {
    // FAR's cluster lies past the end of the cut image, and its first
    // cluster in the second case past the volume's last: the records of the
    // others still come, the run ends with the unreadable directory's code.
    for (const bool out_of_range : {false, true}) {
        ImageBuilder b;
        b.add_dir(0, "NEAR", {20});
        b.delete_entry(20, b.add_file(20, "AAA.TXT", std::string(100, 'a'), {21}));
        b.add_dir(0, "FAR", {1500});
        b.delete_entry(1500, b.add_file(1500, "BBB.TXT", std::string(100, 'b'), {1501}));
        if (out_of_range) {
            std::string far = b.entry_bytes(0, 1);
            far[26] = '\xF0';
            far[27] = '\xFF';
            b.set_entry_bytes(0, 1, far);
        } else {
            b.truncate(size_t{1000} * 512);
        }
        TempDir dir;
        const std::string img = dir.file("floppy.img");
        b.write_file(img);
        SCOPED_TRACE(out_of_range ? "out of range" : "past the end");
        const RunResult r = run_tarvix({"--list-format=tsv", "--recursive", "--drive", "A=" + img, "A:\\"});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(
            r.out,
            "A:\\NEAR\t?AA.TXT\te541412020202020545854\t\tA\t100\t1994-05-17T10:30:00\t21\t1\ttrue\t21\n");
        EXPECT_EQ(
            r.err,
            std::string(out_of_range ? ""
                                     : "tarvix: " + img +
                                           ": image is shorter than its volume (1000 of 2880 sectors)\n") +
                "tarvix: A:\\FAR: the directory cannot be read; its records are missing\n");
    }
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

TEST(ListRecords, ALongNameInTheSectorBeforeItsEntryIsFound) {
    // Fourteen live files fill slots 0 to 13; the long name takes the last
    // two slots of the root's first sector, its short entry is the first of
    // the second.
    ImageBuilder b;
    for (int i = 0; i < 14; ++i) b.add_file(0, "F" + std::to_string(i) + ".TXT", "", {});
    b.add_long_name(0, "Across two sectors.txt", short_name("ACROSS.TXT"));
    const int slot = b.add_file(0, "ACROSS.TXT", "x", {30});
    ASSERT_EQ(slot, 16);
    b.delete_entry(0, slot);
    TempDir dir;
    const std::string img = dir.file("floppy.img");
    b.write_file(img);
    const RunResult r = run_tarvix({"--list-format=tsv", "--drive", "A=" + img, "A:\\"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "A:\\\t?CROSS.TXT\te543524f53532020545854\tAcross two sectors.txt\tA\t1\t"
              "1994-05-17T10:30:00\t30\t1\ttrue\t30\n");
}

// Checks the records of a listing against the judges, in Python: the JSON
// through the json module, the TSV against it, and each record against
// fls -r -d -p (its path and name), istat (size, attributes, time, first
// cluster), mdir before the deletion (size, date and minute, long name) and
// mshowfat before the deletion (the clusters the file had, which the walk
// must find again: no file was written since). Prints "N records" or what
// differs.
const char kJudge[] = R"PY(
import json, re, subprocess, sys

img, json_path, tsv_path, mdir_path, truth_path = sys.argv[1:6]
keys = ["dir", "name", "name_hex", "long_name", "attributes", "size", "modified",
        "first_cluster", "clusters", "first_free", "walk"]
problems = []
records = []
for text in open(json_path, encoding="utf-8").read().split("\n")[:-1]:
    record = json.loads(text)
    if list(record.keys()) != keys:
        problems.append("keys " + repr(list(record.keys())))
    records.append(record)

def field(value):
    if value is None:
        return ""
    if value is True or value is False:
        return "true" if value else "false"
    return str(value)

tsv = open(tsv_path, encoding="utf-8").read()
if tsv != "".join("\t".join(field(r[k]) for k in keys) + "\n" for r in records):
    problems.append("the TSV differs from the JSON")

boot = open(img, "rb").read(64)
u16 = lambda o: boot[o] | boot[o + 1] << 8
bps, spc, reserved, fats, root_entries = u16(11), boot[13], u16(14), boot[16], u16(17)
first_data = reserved + fats * u16(22) + (root_entries * 32 + bps - 1) // bps
cluster_bytes = bps * spc

# fls -r -d -p: deleted entries by path, the lost first character as "_".
# Below a deleted directory fls names it as it was, which the disk no
# longer says: the directories of a path are compared without their first
# character.
def key(parts):
    return "/".join([p[1:] for p in parts[:-1]] + parts[-1:])

by_path = {}
for line in subprocess.run(["fls", "-r", "-d", "-p", img], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    m = re.match(r"^(\S)/(\S) \* (\d+)(?:\(realloc\))?:\t(.*)$", line)
    if m:
        by_path[key(m.group(4).split("/"))] = (m.group(1), int(m.group(3)))

def istat(inode):
    out = subprocess.run(["istat", img, str(inode)], capture_output=True, text=True, check=True,
                         env={"TZ": "UTC", "PATH": "/usr/bin:/bin"}).stdout
    size = int(re.search(r"^Size: (\d+)$", out, re.M).group(1))
    attributes = re.search(r"^File Attributes: (.*)$", out, re.M).group(1)
    written = re.search(r"^Written:\t(\S+) (\S+) \(UTC\)$", out, re.M)
    sector = int(re.search(r"^Sectors:\n(\d+)", out, re.M).group(1))
    return size, attributes, written.group(1) + "T" + written.group(2), (sector - first_data) // spc + 2

# mdir before the deletion, by size: date, hour and minute, long name.
listed = {}
row = re.compile(r"\s(\d+) (\d{4}-\d\d-\d\d)\s+(\d+):(\d\d)(?:\s+(.*?))?\s*$")
for line in open(mdir_path, encoding="utf-8"):
    m = row.search(line.rstrip("\n"))
    if m:
        listed[int(m.group(1))] = ("%sT%02d:%s" % (m.group(2), int(m.group(3)), m.group(4)), m.group(5) or "")
truth = dict(line.rstrip("\n").split("\t") for line in open(truth_path))

def fls_name(raw, long_name):
    if long_name is not None:
        return long_name
    shown = "".join("_" if i == 0 else "^" if b >= 0x80 else chr(b) for i, b in enumerate(raw))
    name, ext = shown[:8].rstrip(" "), shown[8:].rstrip(" ")
    return name + ("." + ext if ext else "")

for r in records:
    where = r["dir"][3:].split("\\") if len(r["dir"]) > 3 else []
    path = key(where + [fls_name(bytes.fromhex(r["name_hex"]), r["long_name"])])
    say = lambda what: problems.append(path + ": " + what)
    if path not in by_path:
        say("not listed by fls")
        continue
    kind, inode = by_path.pop(path)
    size, attributes, written, cluster = istat(inode)
    directory = kind == "d"
    if r["attributes"] != ("D" if directory else "A"):
        say("attributes " + r["attributes"] + ", istat " + attributes)
    if not directory and r["size"] != size:
        say("size %d, istat %d" % (r["size"], size))
    if r["modified"] != written:
        say("modified " + str(r["modified"]) + ", istat " + written)
    if r["first_cluster"] != cluster:
        say("first cluster %d, istat %d" % (r["first_cluster"], cluster))
    if r["clusters"] != (r["size"] + cluster_bytes - 1) // cluster_bytes:
        say("clusters %d" % r["clusters"])
    if not r["first_free"]:
        say("first cluster not free")
    if not r["name"].startswith("?") or r["name_hex"][:2] != "e5":
        say("name " + r["name"] + " " + r["name_hex"])
    if not directory:
        date, long_name = listed.get(r["size"], ("", ""))
        if r["modified"][:16] != date:
            say("modified " + r["modified"] + ", mdir " + date)
        if (r["long_name"] or "") != long_name:
            say("long name " + str(r["long_name"]) + ", mdir " + long_name)
        if r["walk"] != truth.get(str(r["size"])):
            say("walk " + r["walk"] + ", mshowfat " + str(truth.get(str(r["size"]))))
for path in by_path:
    problems.append(path + ": listed by fls, no record")
print("\n".join(problems) if problems else "%d records" % len(records))
)PY";

class JudgedRecords : public ::testing::TestWithParam<const char*> {};

TEST_P(JudgedRecords, EveryFieldAgreesWithMtoolsFlsAndIstat) {
    TARVIX_NEED_TOOLS("mkfs.fat", "mcopy", "fsck.fat", "fls", "istat", "python3");
    TempDir dir;
    const std::string d = dir.path();
    const std::string img = d + "/img";
    must("printf 'mtools_skip_check=1\\n' > " + d +
         "/rc; printf 'mtools_skip_check=1\\ndefault_codepage=932\\n' > " + d + "/rc932");
    const std::string m = "cd " + d + " && MTOOLSRC=" + d + "/rc ";
    // Code page 932 names only where they are needed: with it mtools gives
    // other names long names too.
    const std::string m932 = "cd " + d + " && LC_ALL=C.UTF-8 LANG=C.UTF-8 MTOOLSRC=" + d + "/rc932 ";
    must(std::string("mkfs.fat -F ") + GetParam() + " -s 1 --invariant -C " + img +
         (std::string(GetParam()) == "12" ? " 1440" : " 16384") + " >/dev/null");
    // Unique sizes tell the files apart; every time has even seconds, as
    // FAT keeps them.
    std::string files;
    for (const auto& [name, size, when] : std::vector<std::tuple<std::string, int, std::string>>{
             {"'Long File Name.txt'", 3000, "1994-05-17 10:30:08"},
             {"NOTE.TXT", 1234, "2003-11-02 07:05:42"},
             {"KEEP.TXT", 55, "2010-01-01 00:00:00"},
             {"jp.txt", 777, "1999-12-31 23:58:00"},
             {"A1.BIN", 1024, "2020-02-29 12:00:00"},
             {"B1.BIN", 1000, "2020-03-01 12:00:00"},
             {"C1.BIN", 1100, "2020-03-02 12:00:00"},
             {"FRAG.BIN", 1500, "2020-03-03 12:00:00"},
             {"A.TXT", 321, "2021-06-01 08:00:00"},
             {"B.TXT", 99, "2021-06-02 09:00:00"},
             {"C.TXT", 4321, "2021-06-03 10:00:00"},
             {"IN.TXT", 2222, "2022-07-01 11:00:00"},
             {"IN2.TXT", 1111, "2022-07-02 13:00:00"}}) {
        files += "head -c " + std::to_string(size) + " /dev/urandom > " + name + " && touch -d '" + when +
                 "' " + name + " && ";
    }
    must("cd " + d + " && " + files + "true");
    must(m + "mcopy -m -i img 'Long File Name.txt' NOTE.TXT KEEP.TXT ::");
    // mtools keeps as many bytes of a converted short name as it has
    // characters: three filler letters make room for three double-byte ones.
    must(m932 + "mcopy -m -i img jp.txt ::日本語XYZ.TXT");
    must(m + "mcopy -m -i img A1.BIN B1.BIN C1.BIN ::");
    // FRAG.BIN goes into B1.BIN's two clusters and on after C1.BIN.
    must(m + "mdel -i img ::B1.BIN && " + m + "mcopy -m -i img FRAG.BIN ::");
    must(m + "mmd -i img ::SUB ::SUB/DEEP ::GONE && " + m + "mcopy -m -i img A.TXT ::SUB && " + m +
         "mcopy -m -i img B.TXT C.TXT ::SUB/DEEP && " + m + "mcopy -m -i img IN.TXT IN2.TXT ::GONE");
    must(m932 + "mdir -/ -a -i img :: > mdir.txt");
    // The clusters of each file to be deleted, "<8-10> <14>" as "8-10,14",
    // by its size.
    std::string truth;
    for (const auto& [file, size] : std::vector<std::pair<std::string, int>>{{"'::Long File Name.txt'", 3000},
                                                                             {"::NOTE.TXT", 1234},
                                                                             {"::日本語.TXT", 777},
                                                                             {"::FRAG.BIN", 1500},
                                                                             {"::SUB/A.TXT", 321},
                                                                             {"::SUB/DEEP/B.TXT", 99},
                                                                             {"::GONE/IN.TXT", 2222},
                                                                             {"::GONE/IN2.TXT", 1111}}) {
        const std::string shown = must(m932 + "mshowfat -i img " + file);
        std::string runs;
        const std::regex run("<([0-9-]+)>");
        for (auto it = std::sregex_iterator(shown.begin(), shown.end(), run); it != std::sregex_iterator();
             ++it)
            runs += (runs.empty() ? "" : ",") + (*it)[1].str();
        truth += std::to_string(size) + "\t" + runs + "\n";
    }
    write_file(d + "/truth.txt", truth);
    write_file(d + "/judge.py", kJudge);
    must(m + "mdel -i img '::Long File Name.txt' ::NOTE.TXT ::FRAG.BIN ::SUB/A.TXT ::SUB/DEEP/B.TXT");
    must(m932 + "mdel -i img ::日本語.TXT");
    must(m + "mdeltree -i img ::GONE");
    ASSERT_EQ(shell("fsck.fat -n " + img).status, 0);

    const std::string before = read_file(img);
    for (const char* format : {"json", "tsv"}) {
        const RunResult r = run_tarvix(
            {std::string("--list-format=") + format, "--recursive", "--drive", "A=" + img, "A:\\"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        write_file(d + "/records." + format, r.out);
    }
    EXPECT_EQ(must("cd " + d + " && python3 judge.py img records.json records.tsv mdir.txt truth.txt"),
              "9 records\n");
    EXPECT_TRUE(read_file(img) == before) << "a listing wrote to the image";
}

INSTANTIATE_TEST_SUITE_P(Judges, JudgedRecords, ::testing::Values("12", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string("Fat") + param.param;
                         });

}  // namespace
}  // namespace tarvix::test
