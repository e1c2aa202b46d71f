// tarvix-demo-image OUT.img: writes a 1.44 MB FAT12 floppy image to try
// Tarvix on. It holds live files, files deleted as DOS deletes them (entry
// marked 0xE5, chain freed in both FAT copies), a deleted file with a Japanese
// name, a deleted file whose first cluster has been taken by a newer file, a
// subdirectory with a live and a deleted file, and a deleted subdirectory.
// Every text is known and every date fixed, so the image is the same byte for
// byte on every run.
//
// tarvix-demo-image --pc98 OUT.hdi: the same files on the hard disk of a PC-98
// machine as an emulator keeps it: an HDI image (512-byte device sectors, 8
// heads, 17 sectors a track) whose PC-98 partition table holds one FAT16
// partition from cylinder 1, formatted with 1024-byte sectors as NEC's DOS
// formats hard disks. Try it with tarvix --drive A=OUT.hdi@1 'A:\'.
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/encoding.h"
#include "image_builder.h"

namespace {

using tarvix::test::dos_date;
using tarvix::test::dos_time;
using tarvix::test::ImageBuilder;

// Texts are written here in UTF-8 with LF line ends and stored as DOS keeps
// them: code page 932 with CR LF.
std::string dos_text(const std::string& utf8) {
    std::string cp932;
    if (!tarvix::host::utf8_to_cp932(utf8, &cp932))
        throw std::runtime_error("text not in code page 932");
    std::string out;
    for (char c : cp932) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A text of about n bytes: numbered lines, so that a viewer shows where in the
// file a cluster lies.
std::string numbered_lines(const std::string& title, int lines) {
    std::string text = title + "\n";
    for (int i = 1; i <= lines; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "%s, line %03d: the quick brown fox jumps over the lazy dog.\n",
                      title.c_str(), i);
        text += line;
    }
    return text;
}

uint16_t first_cluster(const ImageBuilder& b, uint16_t dir, int index) {
    const std::string e = b.entry_bytes(dir, index);
    return static_cast<uint16_t>(static_cast<uint8_t>(e[26]) | static_cast<uint8_t>(e[27]) << 8);
}

// The slot of a short name in a directory.
int slot_of(const ImageBuilder& b, uint16_t dir, const std::string& name11) {
    for (int i = 0;; ++i) {
        if (b.entry_bytes(dir, i).compare(0, 11, name11) == 0)
            return i;
    }
}

// The report spans at least two clusters, whatever their size.
void build(ImageBuilder& b) {
    const uint16_t day = dos_date(1994, 5, 17);
    b.add_volume_label("TARVIXDEMO ");

    b.add_file(0, "README.TXT",
               dos_text("Tarvix demo floppy.\n"
                        "Several files on this disk have been deleted. Try:\n"
                        "  tarvix --drive A=demo.img A:\\\n"
                        "to list them, and\n"
                        "  tarvix --drive A=demo.img A:\\LETTER.TXT\n"
                        "to bring one back.\n"),
               {}, day, dos_time(9, 0, 0));

    // A deleted letter of three clusters, untouched since.
    const int letter =
        b.add_file(0, "LETTER.TXT", dos_text(numbered_lines("Letter", 20)), {}, day, dos_time(9, 15, 30));

    // 日本語.TXT: a Japanese name and text, deleted.
    const int japanese = b.add_file(0, "\x93\xFA\x96\x7B\x8C\xEA.TXT",
                                    dos_text("日本語のテキストファイルです。\n"
                                             "削除されたファイルを元に戻すデモです。\n"
                                             "半角カナ：ｱｲｳｴｵ\n"
                                             "表示と能力とソフト（5C を含む文字）。\n"),
                                    {}, day, dos_time(9, 20, 0));

    // A live Japanese memo.
    b.add_file(0, "MEMO.TXT", dos_text("メモ：会議は金曜日の午後三時から。\n"), {}, day, dos_time(9, 25, 0));

    // A deleted draft whose first cluster a newer file took over: the listing
    // marks it, and it cannot be brought back.
    const int draft =
        b.add_file(0, "DRAFT.TXT", dos_text(numbered_lines("Draft", 8)), {}, day, dos_time(9, 30, 0));

    // A deleted report in two pieces, with a live file between them.
    const int report =
        b.add_file(0, "REPORT.TXT", dos_text(numbered_lines("Report", b.cluster_bytes() > 512 ? 24 : 12)), {},
                   day, dos_time(9, 45, 0));

    // DOCS holds a live plan and a deleted old plan.
    const uint16_t docs = b.add_dir(0, "DOCS");
    b.add_file(docs, "PLAN.TXT", dos_text("Plan: ship on Monday.\n"), {}, day, dos_time(10, 0, 0));
    const int old_plan = b.add_file(docs, "OLDPLAN.TXT", dos_text(numbered_lines("Old plan", 10)), {}, day,
                                    dos_time(10, 5, 0));

    // TEMP was removed as DELTREE removes it: its file first, then itself.
    const uint16_t temp = b.add_dir(0, "TEMP");
    const int scratch = b.add_file(temp, "SCRATCH.TXT", dos_text("Scratch notes, no longer needed.\n"), {},
                                   day, dos_time(10, 10, 0));

    b.delete_entry(0, letter);
    b.delete_entry(0, japanese);
    b.delete_entry(docs, old_plan);
    b.delete_entry(temp, scratch);
    b.delete_entry(0, slot_of(b, 0, "TEMP       "));

    const uint16_t draft_first = first_cluster(b, 0, draft);
    b.delete_entry(0, draft);
    b.add_file(0, "NEWS.TXT", dos_text("News: the draft was rewritten.\n"), {draft_first}, day,
               dos_time(11, 0, 0));

    // The report's chain is split by a file written into its second cluster
    // after it was deleted.
    const uint16_t report_first = first_cluster(b, 0, report);
    b.delete_entry(0, report);
    b.add_file(0, "TODO.TXT", dos_text("To do: find the rest of the report.\n"),
               {static_cast<uint16_t>(report_first + 1)}, day, dos_time(11, 30, 0));
}

// The PC-98 hard disk: cylinder 0 holds the IPL (sector 0) and the
// partition table (sector 1); the volume fills cylinders 1 to the last.
constexpr uint32_t kHeads = 8, kSectors = 17, kCylinders = 64, kDeviceSector = 512;
constexpr uint32_t kCylinderSectors = kHeads * kSectors;

void put_le(std::vector<uint8_t>& b, size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> pc98_hdi(const ImageBuilder& volume) {
    const uint32_t data_size = kCylinders * kCylinderSectors * kDeviceSector;
    const uint32_t header = 4096;
    std::vector<uint8_t> f(header + data_size, 0);
    // The HDI header: header size, data size and the geometry.
    put_le(f, 0x08, header, 4);
    put_le(f, 0x0C, data_size, 4);
    put_le(f, 0x10, kDeviceSector, 4);
    put_le(f, 0x14, kSectors, 4);
    put_le(f, 0x18, kHeads, 4);
    put_le(f, 0x1C, kCylinders, 4);
    // The IPL with its signatures.
    const uint8_t ipl[] = {0xEB, 0x0A, 0x90, 0x90, 'I', 'P', 'L', '1'};
    std::memcpy(f.data() + header, ipl, sizeof ipl);
    f[header + kDeviceSector - 2] = 0x55;
    f[header + kDeviceSector - 1] = 0xAA;
    // Entry 1: bootable DOS system partition, active FAT16, cylinders 1 to the last.
    const size_t e = header + kDeviceSector;
    f[e + 0] = 0xA1;
    f[e + 1] = 0x91;
    put_le(f, e + 0x06, 1, 2);
    put_le(f, e + 0x0A, 1, 2);
    put_le(f, e + 0x0E, kCylinders - 1, 2);
    std::memcpy(f.data() + e + 0x10, "MS-DOS 6.20     ", 16);
    std::memcpy(f.data() + header + kCylinderSectors * kDeviceSector, volume.bytes().data(),
                volume.bytes().size());
    return f;
}

void make_pc98(const char* out) {
    tarvix::test::Geometry g;
    g.bytes_per_sector = 1024;
    g.root_entries = 512;
    g.media = 0xF8;
    g.kind = tarvix::test::Geometry::Kind::Fat16;
    g.total_sectors = (kCylinders - 1) * kCylinderSectors * kDeviceSector / 1024;
    ImageBuilder b(g);
    // The volume's first device sector, as NEC's DOS records it.
    b.set_boot_field(0x1C, 4, kCylinderSectors);
    build(b);
    const std::vector<uint8_t> f = pc98_hdi(b);
    FILE* file = std::fopen(out, "wb");
    if (file == nullptr || std::fwrite(f.data(), 1, f.size(), file) != f.size() || std::fclose(file) != 0)
        throw std::runtime_error(std::string("cannot write ") + out);
}

}  // namespace

int main(int argc, char** argv) {
    const bool pc98 = argc == 3 && std::strcmp(argv[1], "--pc98") == 0;
    if (argc != 2 && !pc98) {
        std::fprintf(stderr, "usage: tarvix-demo-image OUT.img | --pc98 OUT.hdi\n");
        return 2;
    }
    try {
        if (pc98) {
            make_pc98(argv[2]);
            return 0;
        }
        ImageBuilder b(tarvix::test::Geometry::floppy_1440k());
        build(b);
        b.write_file(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvix-demo-image: %s\n", e.what());
        return 1;
    }
    return 0;
}
