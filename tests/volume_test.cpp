// Mounting volumes and the sector layer: which boot sectors are refused and
// why, partitions, read-only and failing media, dry runs, short images.
#include "disk/volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dos/disk.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "files.h"
#include "harness.h"
#include "image_builder.h"
#include "in_process.h"
#include "memory_store.h"
#include "mounted_drive.h"
#include "recover/dir_reader.h"
#include "temp_dir.h"

namespace tarvix::test {
namespace {

// Mounts bytes as drive A: from memory; returns the error ("" when mounted).
std::string try_mount(const std::vector<uint8_t>& bytes, int partition = 0, std::string* warning = nullptr) {
    auto store = std::make_unique<MemoryStore>(std::make_shared<std::vector<uint8_t>>(bytes));
    std::string error, warn;
    if (!host::mount_store('A', std::move(store), partition, "mem:A", &error, &warn))
        return error;
    if (warning != nullptr)
        *warning = warn;
    return "";
}

// ---------------------------------------------------------------------------
// Refusals

struct Damage {
    const char* name;
    std::function<void(ImageBuilder&)> apply;
    const char* reason;
    friend void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }
};

const std::vector<Damage>& damages() {
    static const std::vector<Damage> table = {
        {"SectorSizeZero", [](ImageBuilder& b) { b.set_boot_field(0x0B, 2, 0); },
         "bytes per sector (0) is not a power of two from 256 to 4096"},
        {"SectorSizeNotPowerOfTwo", [](ImageBuilder& b) { b.set_boot_field(0x0B, 2, 500); },
         "bytes per sector (500) is not a power of two from 256 to 4096"},
        {"SectorSizeTooSmall", [](ImageBuilder& b) { b.set_boot_field(0x0B, 2, 128); },
         "bytes per sector (128) is not a power of two from 256 to 4096"},
        {"SectorSizeTooLarge", [](ImageBuilder& b) { b.set_boot_field(0x0B, 2, 8192); },
         "bytes per sector (8192) is not a power of two from 256 to 4096"},
        {"NoSectorsPerCluster", [](ImageBuilder& b) { b.set_boot_field(0x0D, 1, 0); },
         "sectors per cluster (0) is not a power of two from 1 to 128"},
        {"SectorsPerClusterNotPowerOfTwo", [](ImageBuilder& b) { b.set_boot_field(0x0D, 1, 6); },
         "sectors per cluster (6) is not a power of two from 1 to 128"},
        {"ClusterOver32K", [](ImageBuilder& b) { b.set_boot_field(0x0D, 1, 128); },
         "a cluster of 65536 bytes is larger than 32 KiB"},
        {"NoReservedSectors", [](ImageBuilder& b) { b.set_boot_field(0x0E, 2, 0); },
         "the boot sector reserves no sectors"},
        {"NoFat", [](ImageBuilder& b) { b.set_boot_field(0x10, 1, 0); },
         "the number of FAT copies (0) is not from 1 to 16"},
        {"SeventeenFats", [](ImageBuilder& b) { b.set_boot_field(0x10, 1, 17); },
         "the number of FAT copies (17) is not from 1 to 16"},
        {"NoRootEntries", [](ImageBuilder& b) { b.set_boot_field(0x11, 2, 0); },
         "the root directory has no entries"},
        {"NoFatSectors", [](ImageBuilder& b) { b.set_boot_field(0x16, 2, 0); }, "the FAT has no sectors"},
        {"Fat32BootSector",
         [](ImageBuilder& b) {
             b.set_boot_field(0x16, 2, 0);
             b.set_boot_field(0x11, 2, 0);
             b.set_boot_field(0x24, 4, 1000);
         },
         "the FSInfo sector (17741) lies outside the 1 reserved sectors"},
        {"ExFat",
         [](ImageBuilder& b) {
             for (int i = 0; i < 8; ++i) b.set_boot_field(3 + i, 1, static_cast<uint8_t>("EXFAT   "[i]));
             for (int i = 0x0B; i < 0x40; ++i) b.set_boot_field(i, 1, 0);
         },
         "exFAT volumes are not supported"},
        {"NoTotalSectors", [](ImageBuilder& b) { b.set_boot_field(0x13, 2, 0); },
         "the total sector count (0) leaves no data cluster"},
        {"TotalEndsAtDataArea", [](ImageBuilder& b) { b.set_boot_field(0x13, 2, 33); },
         "the total sector count (33) leaves no data cluster"},
        // 2849 clusters need 4277 bytes of 12-bit entries: 9 sectors.
        {"FatTooSmall", [](ImageBuilder& b) { b.set_boot_field(0x16, 2, 8); },
         "the FAT (8 sectors) is too small for 2849 clusters"},
        {"TooManyClusters",
         [](ImageBuilder& b) {
             b.set_boot_field(0x13, 2, 0);
             b.set_boot_field(0x20, 4, 70000);
         },
         "69967 clusters are more than a FAT16 volume can have (65524); the boot sector is no FAT32 one"},
        {"RootBeyondSector65535",
         [](ImageBuilder& b) {
             b.set_boot_field(0x0E, 2, 65530);
             b.set_boot_field(0x13, 2, 0);
             b.set_boot_field(0x20, 4, 66000);
         },
         "the root directory starts at sector 65548, beyond sector 65535"},
        {"DataBeyondSector65535",
         [](ImageBuilder& b) {
             b.set_boot_field(0x0E, 2, 65510);
             b.set_boot_field(0x13, 2, 0);
             b.set_boot_field(0x20, 4, 66000);
         },
         "the data area starts at sector 65542, beyond sector 65535"},
        {"NoBootSector",
         [](ImageBuilder& b) {
             for (int i = 0; i < 512; ++i) b.set_boot_field(i, 1, 0);
         },
         "no FAT volume found"},
        {"EmptyImage", [](ImageBuilder& b) { b.truncate(0); }, "too short to hold a boot sector"},
    };
    return table;
}

class MountRefusal : public ::testing::TestWithParam<Damage> {};

// Each damaged boot sector is refused with its own reason, and nothing of
// the image changes.
TEST_P(MountRefusal, RefusesWithItsReasonAndLeavesTheBytes) {
    InProcess p;
    ImageBuilder b;
    GetParam().apply(b);
    auto bytes = b.shared_bytes();
    const std::vector<uint8_t> before = *bytes;
    std::string error, warning;
    EXPECT_FALSE(host::mount_store('A', std::make_unique<MemoryStore>(bytes), 0, "mem:A", &error, &warning));
    EXPECT_EQ(error, std::string("mem:A: ") + GetParam().reason);
    EXPECT_EQ(host::volume_letter('A'), nullptr);
    EXPECT_EQ(*bytes, before);
}

INSTANTIATE_TEST_SUITE_P(DamagedBootSectors, MountRefusal, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                             return std::string(param.param.name);
                         });

// The same refusals through the real program: one line on standard error and
// exit code 4, before anything else happens.
TEST(MountRefusalBinary, PrintsOneLineAndExitsWithFour) {
    TempDir dir;
    for (const char* name : {"SectorSizeNotPowerOfTwo", "Fat32BootSector", "FatTooSmall", "NoBootSector"}) {
        SCOPED_TRACE(name);
        const Damage* damage = nullptr;
        for (const Damage& d : damages()) {
            if (std::string(d.name) == name)
                damage = &d;
        }
        ASSERT_NE(damage, nullptr);
        ImageBuilder b;
        damage->apply(b);
        const std::string img = dir.file("damaged.img");
        b.write_file(img);
        const std::string before = read_file(img);
        const RunResult r = run_tarvix({"--drive", "A=" + img, "A:\\"});
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(r.err, "tarvix: " + img + ": " + damage->reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(img), before);
    }
    const RunResult missing = run_tarvix({"--drive", "A=" + dir.file("none.img"), "A:\\"});
    EXPECT_EQ(missing.code, 4);
    EXPECT_EQ(missing.err, "tarvix: " + dir.file("none.img") + ": No such file or directory\n");
    const RunResult directory = run_tarvix({"--drive", "A=" + dir.path(), "A:\\"});
    EXPECT_EQ(directory.code, 4);
    EXPECT_EQ(directory.err, "tarvix: " + dir.path() + ": Is a directory\n");
}

// An image another run holds is refused, so two runs never write it at once.
TEST(MountRefusalBinary, ImageLockedByAnotherProcessIsRefused) {
    TempDir dir;
    const std::string img = dir.file("busy.img");
    ImageBuilder().write_file(img);
    const int fd = open(img.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult r = run_tarvix({"--drive", "A=" + img, "A:\\"});
    close(fd);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "tarvix: " + img + ": image is in use by another process\n");
}

// The partitions of one disk image are drives of one run: they share the
// run's own lock instead of refusing each other.
TEST(MountBinary, TwoPartitionsOfOneImageMountTogether) {
    TempDir dir;
    Geometry g;
    g.partition_lba = 63;
    ImageBuilder first(g);
    first.delete_entry(0, first.add_file(0, "ONE.TXT", "1", {2}));
    ImageBuilder second;
    second.delete_entry(0, second.add_file(0, "TWO.TXT", "2", {2}));
    std::vector<uint8_t> disk = first.bytes();
    const auto second_lba = static_cast<uint32_t>(disk.size() / 512);
    disk.insert(disk.end(), second.bytes().begin(), second.bytes().end());
    put_mbr_entry(disk, 0, 1, 0x01, second_lba, static_cast<uint32_t>(second.bytes().size() / 512));
    const std::string img = dir.file("disk.img");
    write_bytes(img, disk);

    const RunResult both = run_tarvix({"--drive", "A=" + img + "@1", "--drive", "B=" + img + "@2", "B:\\"});
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_NE(both.out.find("?WO      TXT"), std::string::npos) << both.out;
    const RunResult twice = run_tarvix({"--drive", "A=" + img + "@1", "--drive", "B=" + img + "@1", "A:\\"});
    EXPECT_EQ(twice.code, 0) << twice.err;
    EXPECT_NE(twice.out.find("?NE      TXT"), std::string::npos) << twice.out;
}

// ---------------------------------------------------------------------------
// Geometry

TEST(VolumeGeometry, DriveParamsComeFromTheBootSector) {
    InProcess p;
    Geometry g;
    g.bytes_per_sector = 1024;
    g.sectors_per_cluster = 4;
    g.reserved_sectors = 3;
    g.fat_count = 1;
    g.root_entries = 100;  // 3200 bytes: the last of 4 sectors is partly used
    g.total_sectors = 20000;
    ImageBuilder b(g);
    std::string error, warning;
    ASSERT_TRUE(
        host::mount_store('C', std::make_unique<MemoryStore>(b.shared_bytes()), 0, "mem:C", &error, &warning))
        << error;
    EXPECT_EQ(warning, "");
    const host::Volume* v = host::volume_letter('C');
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(host::volume_at(2), v);
    const DriveParams& d = v->params;
    EXPECT_EQ(d.drive_index, 2);
    EXPECT_EQ(d.bytes_per_sector, 1024);
    EXPECT_EQ(d.cluster_mask, 3);
    EXPECT_EQ(d.cluster_shift, 2);
    EXPECT_EQ(d.first_fat_sector, 3);
    EXPECT_EQ(d.fat_count, 1);
    EXPECT_EQ(d.root_entries, 100);
    EXPECT_EQ(d.sectors_per_fat, b.sectors_per_fat());
    EXPECT_EQ(d.first_root_sector, 3 + b.sectors_per_fat());
    EXPECT_EQ(d.first_data_sector, d.first_root_sector + 4);
    EXPECT_EQ(d.max_cluster, b.max_cluster());
    EXPECT_EQ(d.max_cluster, (20000 - d.first_data_sector) / 4 + 1);
    EXPECT_EQ(d.unit_number, 0);
    EXPECT_EQ(d.free_search_cluster, 0);
    EXPECT_EQ(v->total_sectors, 20000u);
}

// ---------------------------------------------------------------------------
// Partitions

// A small FAT12 volume told apart from the others by its root entry count.
std::vector<uint8_t> small_volume(uint16_t root_entries) {
    Geometry g;
    g.total_sectors = 400;
    g.root_entries = root_entries;
    return ImageBuilder(g).bytes();
}

void place(std::vector<uint8_t>& disk, uint64_t lba, const std::vector<uint8_t>& volume) {
    std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(lba * 512));
}

// Sector 0 holds the MBR: 1 a Linux partition, 2 FAT12, 3 an extended
// partition with two logical FAT drives (5 and 6).
std::vector<uint8_t> partitioned_disk() {
    std::vector<uint8_t> disk(3000 * 512, 0);
    disk[0] = 0xFA;  // boot code starts with cli, not a jump
    put_mbr_entry(disk, 0, 0, 0x83, 64, 64);
    put_mbr_entry(disk, 0, 1, 0x01, 128, 400);
    put_mbr_entry(disk, 0, 2, 0x05, 1000, 2000);
    put_mbr_entry(disk, 1000, 0, 0x01, 63, 400);
    put_mbr_entry(disk, 1000, 1, 0x05, 600, 600);
    put_mbr_entry(disk, 1600, 0, 0x06, 63, 400);
    place(disk, 128, small_volume(16));
    place(disk, 1063, small_volume(32));
    place(disk, 1663, small_volume(48));
    return disk;
}

struct PartitionCase {
    int partition;
    uint16_t root_entries;  // of the volume expected; 0: refused
    uint64_t offset;
    const char* error;
};

TEST(VolumePartitions, MountsPrimaryAndLogicalDrivesAsLinuxNumbersThem) {
    const std::vector<uint8_t> disk = partitioned_disk();
    const PartitionCase cases[] = {
        {0, 16, 128 * 512, ""},
        {2, 16, 128 * 512, ""},
        {5, 32, 1063 * 512, ""},
        {6, 48, 1663 * 512, ""},
        {1, 0, 0, "mem:A: partition 1 (type 0x83) holds no FAT volume"},
        {3, 0, 0, "mem:A: partition 3 is an extended partition, not a volume"},
        {4, 0, 0, "mem:A: partition 4 does not exist"},
        {7, 0, 0, "mem:A: partition 7 does not exist"},
    };
    for (const PartitionCase& c : cases) {
        SCOPED_TRACE(c.partition);
        InProcess p;
        EXPECT_EQ(try_mount(disk, c.partition), c.error);
        if (c.root_entries == 0)
            continue;
        const host::Volume* v = host::volume_letter('A');
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->params.root_entries, c.root_entries);
        EXPECT_EQ(v->offset, c.offset);
        // Sector 0 of the drive is the partition's boot sector.
        uint8_t sector[512];
        ASSERT_TRUE(host::sector_read(0, 0, 1, sector));
        EXPECT_EQ(std::memcmp(sector, disk.data() + c.offset, 512), 0);
    }
}

// Broken extended partition chains end the walk; they never hang it or lead
// outside the image.
TEST(VolumePartitions, LoopingAndStrayChainLinksEndTheWalk) {
    InProcess p;
    std::vector<uint8_t> cycle = partitioned_disk();
    put_mbr_entry(cycle, 1600, 1, 0x05, 600, 600);  // the second record links to itself
    EXPECT_EQ(try_mount(cycle, 6), "");
    host::unmount_all();
    EXPECT_EQ(try_mount(cycle, 7), "mem:A: partition 7 does not exist");

    std::vector<uint8_t> stray = partitioned_disk();
    put_mbr_entry(stray, 1000, 1, 0x05, 1900, 600);  // the next record lies outside the image
    EXPECT_EQ(try_mount(stray, 6), "mem:A: partition 6 does not exist");
    EXPECT_EQ(try_mount(stray, 5), "");
}

TEST(VolumePartitions, WithoutFatPartitionOrTableTheMountFails) {
    InProcess p;
    std::vector<uint8_t> disk(200 * 512, 0);
    put_mbr_entry(disk, 0, 0, 0x83, 64, 64);
    EXPECT_EQ(try_mount(disk), "mem:A: no FAT partition found");
    EXPECT_EQ(try_mount(ImageBuilder().bytes(), 1),
              "mem:A: no partition table, so partition 1 does not exist");

    // The builder's own partitioned image is found without @N.
    Geometry g;
    g.partition_lba = 63;
    ImageBuilder b(g);
    EXPECT_EQ(try_mount(b.bytes()), "");
    EXPECT_EQ(host::volume_letter('A')->offset, 63u * 512);
}

// A boot sector is known by its BPB: without its jump instruction, and also
// when its boot code happens to read as a partition table.
TEST(VolumePartitions, BootSectorIsRecognisedByItsBpb) {
    InProcess p;
    ImageBuilder no_jump;
    no_jump.set_boot_field(0, 1, 0);
    no_jump.set_boot_field(1, 1, 0);
    no_jump.set_boot_field(2, 1, 0);
    EXPECT_EQ(try_mount(no_jump.bytes()), "");
    host::unmount_all();

    std::vector<uint8_t> code_like_table = ImageBuilder().bytes();
    put_mbr_entry(code_like_table, 0, 0, 0x01, 100, 50);
    EXPECT_EQ(try_mount(code_like_table), "");
    EXPECT_EQ(host::volume_letter('A')->offset, 0u);
    EXPECT_EQ(host::volume_letter('A')->total_sectors, 2880u);
}

// A read that fails while mounting is reported as what it is: an I/O error
// is not a short image, nor a missing partition.
TEST(VolumePartitions, ReadErrorsWhileMountingAreNamed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> disk;
        int partition;
        int failing_read;  // 1 = the first read of the mount (the container's header);
                           // 2 is sector 0 and 3 sector 1, for a PC-98 table
        const char* error;
    };
    const Case cases[] = {
        {"boot sector", ImageBuilder().bytes(), 0, 1, "mem:A: reading sector 0 failed: Input/output error"},
        {"extended boot record", partitioned_disk(), 5, 4,
         "mem:A: reading the extended partition at byte 512000 failed: Input/output error"},
        {"partition's boot sector", partitioned_disk(), 2, 6,
         "mem:A: partition 2: reading its boot sector failed: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcess p;
        auto store = std::make_unique<MemoryStore>(std::make_shared<std::vector<uint8_t>>(c.disk));
        store->fail_read_number = c.failing_read;
        std::string error, warning;
        EXPECT_FALSE(host::mount_store('A', std::move(store), c.partition, "mem:A", &error, &warning));
        EXPECT_EQ(error, c.error);
    }
}

// ---------------------------------------------------------------------------
// Transfers

TEST(VolumeTransfers, StayInsideTheVolume) {
    InProcess p;
    ImageBuilder b;
    auto bytes = b.shared_bytes();
    p.mount('A', bytes);
    std::vector<uint8_t> buf(2 * 512);
    EXPECT_TRUE(host::sector_read(0, 2879, 1, buf.data()));
    EXPECT_FALSE(host::sector_read(0, 2879, 2, buf.data()));
    EXPECT_FALSE(host::sector_read(0, 2880, 1, buf.data()));
    EXPECT_FALSE(host::sector_read(0, 0xFFFFFFFF, 2, buf.data()));
    EXPECT_FALSE(host::sector_write(0, 2880, 1, buf.data()));
    EXPECT_FALSE(host::sector_read(1, 0, 1, buf.data()));  // B: is not mounted
    EXPECT_EQ(bytes->size(), 2880u * 512);
}

TEST(VolumeTransfers, ReadOnlyMediumListsButRefusesWrites) {
    InProcess p;
    ImageBuilder b;
    b.add_file(0, "A.TXT", "text");
    auto bytes = b.shared_bytes();
    MemoryStore* store = p.mount('A', bytes);
    store->read_only = true;
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(host::sector_read(0, 19, 1, sector.data()));
    EXPECT_EQ(std::memcmp(sector.data(), "A       TXT", 11), 0);
    sector[0] = 'B';
    EXPECT_FALSE(host::sector_write(0, 19, 1, sector.data()));
    EXPECT_EQ((*bytes)[19 * 512], 'A');
}

// The mount and the transfers run in a child process that, when the tests
// run as root (who may write any file), first becomes an ordinary user.
TEST(VolumeTransfers, ReadOnlyImageFileListsButRefusesWrites) {
    TempDir dir;
    const std::string img = dir.file("ro.img");
    ImageBuilder().write_file(img);
    ASSERT_EQ(chmod(img.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string before = read_file(img);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        std::string error, warning;
        if (!host::mount_path('A', img, &error, &warning))
            _exit(11);
        std::vector<uint8_t> sector(512, 0x41);
        if (!host::sector_read(0, 0, 1, sector.data()))
            _exit(12);
        const host::SectorResult r = host::write_sectors(0, 19, 1, sector.data());
        if (r.ok())
            _exit(13);
        if (r.error != EACCES || r.sector != 19)
            _exit(14);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 no user to become, 11 mount, 12 read failed, 13 write succeeded, 14 not EACCES at 19";
    EXPECT_EQ(read_file(img), before);
}

TEST(VolumeTransfers, FailingWriteOrReadIsAFailedTransfer) {
    InProcess p;
    auto bytes = ImageBuilder().shared_bytes();
    MemoryStore* store = p.mount('A', bytes);
    store->fail_write_number = 2;
    store->fail_read_number = 2;
    std::vector<uint8_t> sector(512, 0x11);
    EXPECT_TRUE(host::sector_write(0, 40, 1, sector.data()));
    EXPECT_FALSE(host::sector_write(0, 41, 1, sector.data()));
    EXPECT_TRUE(host::sector_write(0, 42, 1, sector.data()));
    EXPECT_EQ((*bytes)[40 * 512], 0x11);
    EXPECT_EQ((*bytes)[41 * 512], 0x00);
    EXPECT_TRUE(host::sector_read(0, 40, 1, sector.data()));
    EXPECT_FALSE(host::sector_read(0, 40, 1, sector.data()));
}

// A failed transfer keeps its sector and its reason, also behind the DOS
// call that reports only failure.
TEST(VolumeTransfers, FailureKeepsTheSectorAndTheReason) {
    InProcess p;
    ImageBuilder b;
    b.truncate(1000 * 512);
    MemoryStore* store = p.mount('A', b.shared_bytes());
    std::vector<uint8_t> buf(3 * 512, 0x22);
    EXPECT_TRUE(host::last_transfer_failure().ok());

    store->fail_write_number = 1;
    store->fail_error = EIO;
    EXPECT_EQ(absolute_disk_io(kAbsWrite, 0, buf.data(), 41, 3), 1);
    host::SectorResult r = host::last_transfer_failure();
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(r.sector, 41u);
    EXPECT_EQ(r.drive, 'A');
    EXPECT_EQ(host::describe_failure(r), "sector 41: Input/output error");

    struct Case {
        uint32_t first;
        uint32_t count;
        int error;
        uint32_t sector;
        const char* text;
    };
    const Case cases[] = {
        {998, 3, host::kEndOfMedium, 1000, "sector 1000: past the end of the image"},
        {2879, 2, host::kOutsideVolume, 2880, "sector 2880: outside the volume"},
        {0xFFFFFFFF, 2, host::kOutsideVolume, 0xFFFFFFFF, "sector 4294967295: outside the volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        r = host::read_sectors(0, c.first, c.count, buf.data());
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.sector, c.sector);
        EXPECT_EQ(host::describe_failure(r), c.text);
        EXPECT_EQ(host::write_sectors(0, c.first, c.count, buf.data()).error, c.error);
    }
    EXPECT_EQ(host::read_sectors(1, 0, 1, buf.data()).error, host::kNoVolume);  // B: is not mounted
    EXPECT_EQ(store->writes, 1);  // only the first write reached the medium
}

// A medium that cannot flush is said on standard error: DOS gives the
// program no answer at a disk reset, and its next message reports success.
TEST(VolumeTransfers, DiskResetReportsAFlushThatFailed) {
    InProcess p;
    MemoryStore* store = p.mount('A', ImageBuilder().shared_bytes());
    dos_disk_reset();
    EXPECT_EQ(p.output().err, "");
    store->fail_sync_error = EIO;
    EXPECT_EQ(host::sync_all().error, EIO);
    dos_disk_reset();
    EXPECT_EQ(p.output().err, "tarvix: mem:A: flushing to stable storage failed: Input/output error\n");
}

// The write log holds every write in the order it reached the drive: on a
// recovery the FAT's first copy, its second, then the directory sector. A
// dry run logs the same writes and leaves the medium untouched.
TEST(VolumeWriteLog, FatCopiesThenTheDirectorySectorInThatOrder) {
    for (const bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "dry run" : "direct");
        ImageBuilder b(Geometry::fat16_fat200());
        b.add_file(0, "A.TXT", "text");
        InProcess proc;
        host::set_dry_run(dry);
        MountedDrive drive(proc, b);
        const std::vector<uint8_t> before = *drive.image;
        DirCursor cursor(drive.scan_drive);
        std::vector<uint8_t> dir;
        ASSERT_EQ(proc.run([&] {
            drive.fat().start_at(700);  // FAT sector 2, sector 3 of the volume
            drive.fat().set(700, 0xFFFF);
            dir = cursor.read(0);
            dir[0] = 'B';
        }),
                  InProcess::kReturned);
        host::write_log_start();
        int16_t result = -1;
        ASSERT_EQ(proc.run([&] {
            drive.fat().flush();
            result = cursor.write(dir, 0);
        }),
                  InProcess::kReturned);
        ASSERT_EQ(result, 0);
        // Of the window, only the sector that changed is written.
        ASSERT_GT(drive.fat().main_window().sector_count(), 1u);
        const std::vector<host::WriteRecord> expected = {
            {'A', 3, 1, 0}, {'A', 3 + 200, 1, 0}, {'A', b.first_root_sector(), 1, 0}};
        EXPECT_EQ(host::write_log_take(), expected);
        EXPECT_TRUE(host::write_log_take().empty());  // taken, and no longer kept

        EXPECT_EQ(drive.store->writes, dry ? 0 : 3);
        EXPECT_EQ(*drive.image == before, dry);
        // What the run reads back is what it wrote, from the medium or the overlay.
        std::vector<uint8_t> again(512);
        ASSERT_TRUE(host::sector_read(0, b.first_root_sector(), 1, again.data()));
        EXPECT_EQ(again, dir);
    }
}

TEST(VolumeTransfers, ImageFileWritesReachTheFile) {
    InProcess p;
    TempDir dir;
    const std::string img = dir.file("rw.img");
    ImageBuilder().write_file(img);
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    EXPECT_EQ(host::volume_letter('A')->name, img);
    std::vector<uint8_t> two(1024, 0x5A);
    ASSERT_TRUE(host::sector_write(0, 100, 2, two.data()));
    host::sync_all();
    const std::string after = read_file(img);
    EXPECT_EQ(after.substr(100 * 512, 1024), std::string(1024, '\x5A'));
    EXPECT_EQ(after.size(), 2880u * 512);
    // The image stays locked for the run against every other user of it.
    const int other = open(img.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

// Image files are read in blocks ahead of the sector asked for; a write of the
// run is seen by every later read, whichever drive of the file it went
// through, and sectors already read ahead are not read stale.
TEST(VolumeTransfers, ImageFileReadsSeeEveryWriteOfTheRun) {
    InProcess p;
    TempDir dir;
    const std::string img = dir.file("ahead.img");
    ImageBuilder().write_file(img);
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    ASSERT_TRUE(host::mount_path('B', img, &error, &warning)) << error;  // the same file again
    std::vector<uint8_t> sector(512);
    for (uint32_t s = 100; s < 104; ++s) ASSERT_TRUE(host::sector_read(0, s, 1, sector.data()));
    ASSERT_TRUE(host::sector_read(1, 200, 1, sector.data()));
    const std::vector<uint8_t> written(512, 0x5A);
    ASSERT_TRUE(host::sector_write(1, 102, 1, written.data()));
    ASSERT_TRUE(host::sector_write(0, 201, 1, written.data()));
    for (auto [drive, s] : {std::pair{0, 102u}, {1, 102u}, {0, 201u}, {1, 201u}}) {
        ASSERT_TRUE(host::sector_read(drive, s, 1, sector.data()));
        EXPECT_EQ(sector, written) << "drive " << drive << " sector " << s;
    }
    ASSERT_TRUE(host::sector_read(0, 103, 1, sector.data()));
    EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
}

// A block that cannot be read whole (here the file ended under the run) is
// not the answer: the sectors asked for are read exactly, so a sector still
// there reads and the first one missing is the one reported.
TEST(VolumeTransfers, ImageFileCutShortUnderTheRunFailsAtItsFirstMissingSector) {
    InProcess p;
    TempDir dir;
    const std::string img = dir.file("cut.img");
    ImageBuilder().write_file(img);
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    ASSERT_EQ(truncate(img.c_str(), 1000 * 512 + 100), 0);
    std::vector<uint8_t> buf(3 * 512);
    EXPECT_TRUE(host::sector_read(0, 999, 1, buf.data()));
    const host::SectorResult r = host::read_sectors(0, 998, 3, buf.data());
    EXPECT_EQ(r.error, host::kEndOfMedium);
    EXPECT_EQ(r.sector, 1000u);
    EXPECT_EQ(host::read_sectors(0, 1000, 1, buf.data()).sector, 1000u);
}

TEST(VolumeTransfers, DryRunKeepsTheImageAndReadsBackTheWrites) {
    InProcess p;
    TempDir dir;
    const std::string img = dir.file("dry.img");
    ImageBuilder b;
    b.add_file(0, "A.TXT", "text");
    b.write_file(img);
    const std::string before = read_file(img);
    host::set_dry_run(true);
    std::string error, warning;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    std::vector<uint8_t> sectors(3 * 512, 0x77);
    ASSERT_TRUE(host::sector_write(0, 19, 1, sectors.data()));
    ASSERT_TRUE(host::sector_write(0, 19, 2, sectors.data()));  // 19 again, and 20
    std::vector<uint8_t> read(3 * 512);
    ASSERT_TRUE(host::sector_read(0, 18, 3, read.data()));
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 512),
              std::vector<uint8_t>(before.begin() + 18 * 512, before.begin() + 19 * 512));
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 512, read.end()), std::vector<uint8_t>(2 * 512, 0x77));
    host::sync_all();
    EXPECT_EQ(read_file(img), before);
    p.output();
    host::volumes_finish();
    EXPECT_EQ(p.output().err, "tarvix: dry run: 2 sectors not written\n");
}

TEST(VolumeTransfers, DryRunThroughTheProgramReportsTheCount) {
    TempDir dir;
    const std::string img = dir.file("dry.img");
    ImageBuilder().write_file(img);
    const RunResult r = run_tarvix({"--dry-run", "--drive", "A=" + img, "A:\\"});
    const std::string last = "tarvix: dry run: 0 sectors not written\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

TEST(VolumeTransfers, ShortImageMountsWithWarningAndFailsPastItsEnd) {
    InProcess p;
    ImageBuilder b;
    b.truncate(1000 * 512 + 100);
    std::string warning;
    EXPECT_EQ(try_mount(b.bytes(), 0, &warning), "");
    EXPECT_EQ(warning, "mem:A: image is shorter than its volume (1000 of 2880 sectors)");
    std::vector<uint8_t> buf(3 * 512);
    EXPECT_TRUE(host::sector_read(0, 999, 1, buf.data()));
    EXPECT_FALSE(host::sector_read(0, 1000, 1, buf.data()));
    EXPECT_FALSE(host::sector_read(0, 998, 3, buf.data()));
    EXPECT_FALSE(host::sector_write(0, 1500, 1, buf.data()));

    // A write past the end of a real file must not grow it either.
    host::unmount_all();
    TempDir dir;
    const std::string img = dir.file("short.img");
    b.write_file(img);
    std::string error;
    ASSERT_TRUE(host::mount_path('A', img, &error, &warning)) << error;
    EXPECT_EQ(warning, img + ": image is shorter than its volume (1000 of 2880 sectors)");
    EXPECT_FALSE(host::sector_write(0, 1500, 1, buf.data()));
    EXPECT_EQ(read_file(img).size(), 1000u * 512 + 100);
}

// A partition cut off by the image's end: what is there is counted from the
// partition's own start, and the sectors past the end are refused.
TEST(VolumeTransfers, ShortPartitionCountsItsSectorsFromThePartitionsStart) {
    InProcess p;
    Geometry g;
    g.partition_lba = 64;
    ImageBuilder b(g);
    b.truncate((64 + 1000) * 512 + 100);
    for (int partition : {0, 1}) {
        SCOPED_TRACE(partition);
        host::unmount_all();
        std::string warning;
        EXPECT_EQ(try_mount(b.bytes(), partition, &warning), "");
        EXPECT_EQ(warning, "mem:A: image is shorter than its volume (1000 of 2880 sectors)");
        std::vector<uint8_t> buf(512);
        EXPECT_TRUE(host::sector_read(0, 999, 1, buf.data()));
        EXPECT_FALSE(host::sector_read(0, 1000, 1, buf.data()));
    }
}

TEST(VolumeTransfers, ShortImageWarningReachesStandardError) {
    TempDir dir;
    const std::string img = dir.file("short.img");
    ImageBuilder b;
    b.truncate(2000 * 512);
    b.write_file(img);
    const RunResult r = run_tarvix({"--drive", "A=" + img, "A:\\"});
    const std::string line = "tarvix: " + img + ": image is shorter than its volume (2000 of 2880 sectors)\n";
    EXPECT_EQ(r.err.substr(0, line.size()), line);
}

}  // namespace
}  // namespace tarvix::test
