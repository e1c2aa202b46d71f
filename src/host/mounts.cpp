// The mount table: finding the volume in a medium (at its start or in a
// partition), checking its boot sector, and giving it a drive letter.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/fat_codec.h"
#include "host/boot_sector.h"
#include "host/file_io.h"
#include "host/host_state.h"
#include "host/partitions.h"
#include "host/volume.h"

namespace tarvix::host {

namespace {

std::string num(uint64_t v) {
    return std::to_string(v);
}

// A read at mount that failed: the end of the medium keeps the plain
// sentence of its case, anything else is said as what it is (an I/O error on
// a card must not read as a short image).
std::string read_failure(const IoResult& r, const std::string& short_medium, const std::string& what) {
    return r.error == kEndOfMedium ? short_medium : what + ": " + io_reason(r.error);
}

// The partition the user asked for (0: the first FAT12/FAT16 one), or
// nullptr with the reason in *why.
const Partition* choose_partition(const std::vector<Partition>& parts, int partition,
                                  const IoResult& failed_read, std::string* why) {
    for (const Partition& p : parts) {
        if (partition == 0 ? is_fat_type(p.type) : p.number == partition)
            return &p;
    }
    if (!failed_read.ok() && failed_read.error != kEndOfMedium) {
        // The partition may well be in the part of the chain that could not be read.
        *why = "reading the extended partition at byte " + num(failed_read.offset) +
               " failed: " + io_reason(failed_read.error);
        return nullptr;
    }
    *why =
        partition == 0 ? "no FAT12/FAT16 partition found" : "partition " + num(partition) + " does not exist";
    return nullptr;
}

// A GPT disk keeps an MBR in sector 0 only to protect itself from tools that
// know no GPT: one partition of type 0xEE over the whole disk. Its real
// partitions are listed elsewhere, so nothing in that MBR is a volume.
bool is_gpt_protective(const uint8_t* s) {
    if (s[kSignature] != 0x55 || s[kSignature + 1] != 0xAA)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (s[0x1BE + i * 16 + 4] == 0xEE)
            return true;
    }
    return false;
}

// Finds the volume in the medium, checks its boot sector and fills v. False
// with the reason in *why. When partition 0 picked the first of several FAT
// partitions, *note says which one was taken.
bool find_volume(BlockStore& medium, int partition, Volume* v, std::string* why, std::string* note) {
    const uint64_t size = medium.size();
    const uint64_t units = size / kTableUnit;
    uint8_t s[kBootBytes];
    if (size < kBootBytes) {
        *why = "too short to hold a boot sector";
        return false;
    }
    if (const IoResult read = medium.read_at(0, sizeof s, s); !read.ok()) {
        *why = read_failure(read, "too short to hold a boot sector", "reading sector 0 failed");
        return false;
    }
    if (!plausible_bpb(s) && is_gpt_protective(s)) {
        *why = "GPT partition tables are not supported";
        return false;
    }
    const bool table = is_partition_table(s, units);
    uint64_t offset = 0;
    if (partition == 0 && !table) {
        if (!looks_like_boot_sector(s)) {
            *why = "no FAT12/FAT16 volume found";
            return false;
        }
    } else if (partition == 0 && plausible_bpb(s)) {
        // A boot sector whose code happens to look like a partition table:
        // its BPB decides.
    } else {
        if (!table) {
            *why = "no partition table, so partition " + num(partition) + " does not exist";
            return false;
        }
        IoResult failed_read;
        const std::vector<Partition> parts = list_partitions(medium, s, units, &failed_read);
        const Partition* chosen = choose_partition(parts, partition, failed_read, why);
        if (chosen == nullptr)
            return false;
        const std::string name = "partition " + num(chosen->number);
        if (partition == 0) {
            const auto fat_parts = std::count_if(parts.begin(), parts.end(),
                                                 [](const Partition& p) { return is_fat_type(p.type); });
            if (fat_parts > 1) {
                *note = "mounted " + name + ", the first of " + num(static_cast<uint64_t>(fat_parts)) +
                        " FAT partitions";
            }
        }
        if (is_extended_type(chosen->type)) {
            *why = name + " is an extended partition, not a volume";
            return false;
        }
        offset = chosen->first * kTableUnit;
        if (const IoResult read = medium.read_at(offset, sizeof s, s); !read.ok()) {
            *why = read_failure(read, name + " lies outside the image",
                                name + ": reading its boot sector failed");
            return false;
        }
        if (!looks_like_boot_sector(s)) {
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X", chosen->type);
            *why = name + " (type " + type + ") holds no FAT12/FAT16 volume";
            return false;
        }
    }
    BootGeometry geometry;
    if (!check_boot_sector(s, &geometry, why))
        return false;
    v->params = geometry.params;
    v->total_sectors = geometry.total_sectors;
    v->sectors_per_cluster = geometry.sectors_per_cluster;
    v->offset = offset;
    const uint64_t present = (size - offset) / v->params.bytes_per_sector;
    v->present_sectors = static_cast<uint32_t>(std::min<uint64_t>(present, v->total_sectors));
    return true;
}

// FAT copies that differ are damage the user should know of before Tarvix
// writes: it reads the first copy and writes every FAT sector it changes to
// all copies, so a sector where copy 2 held the better data is overwritten.
// Only the sectors that hold cluster entries are compared, the ones Tarvix
// reads and writes; a FAT as large as the boot sector allows (65535 sectors
// of 4 KiB) could otherwise take minutes. A read that fails ends the
// comparison without a word: the sector is reported where the program reads it.
std::string compare_fat_copies(const Volume& v, BlockStore& medium) {
    const DriveParams& dp = v.params;
    if (dp.fat_count < 2)
        return {};
    const FatKind kind = fat_kind_for_clusters(static_cast<uint16_t>(dp.max_cluster - 1));
    const uint32_t bps = dp.bytes_per_sector;
    const auto used = static_cast<uint32_t>((fat_bytes_for(kind, dp.max_cluster) + bps - 1) / bps);
    const uint32_t sectors = std::min<uint32_t>(used, dp.sectors_per_fat);
    // Each copy in one read: at most 128 KiB, the entries of 65525 clusters.
    const size_t span = static_cast<size_t>(sectors) * bps;
    std::vector<uint8_t> first(span), other(span);
    auto read_copy = [&](uint32_t copy, std::vector<uint8_t>& into) {
        const uint32_t at = dp.first_fat_sector + copy * dp.sectors_per_fat;
        return at + sectors <= v.present_sectors &&
               medium.read_at(v.offset + uint64_t{at} * bps, span, into.data()).ok();
    };
    if (!read_copy(0, first))
        return {};
    for (uint32_t copy = 1; copy < dp.fat_count; ++copy) {
        if (!read_copy(copy, other))
            return {};
        for (uint32_t s = 0; s < sectors; ++s) {
            if (std::memcmp(first.data() + size_t{s} * bps, other.data() + size_t{s} * bps, bps) != 0) {
                const uint32_t copy_at = dp.first_fat_sector + copy * dp.sectors_per_fat + s;
                return v.name + ": the FAT copies differ, first in sector " + num(copy_at) + " (sector " +
                       num(s) + " of copy " + num(copy + 1) +
                       "); Tarvix reads copy 1 and writes what it changes to every copy";
            }
        }
    }
    return {};
}

char upper_letter(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// "PATH@N" names partition N; anything else is a path as it stands.
void split_location(const std::string& location, std::string* path, int* partition) {
    *path = location;
    *partition = 0;
    const size_t at = location.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == location.size() || location.size() - at - 1 > 6)
        return;
    for (size_t i = at + 1; i < location.size(); ++i) {
        if (location[i] < '0' || location[i] > '9')
            return;
    }
    *path = location.substr(0, at);
    *partition = std::stoi(location.substr(at + 1));
}

}  // namespace

bool mount_store(char letter, std::unique_ptr<BlockStore> medium, int partition, const std::string& name,
                 std::string* error, std::string* warning) {
    letter = upper_letter(letter);
    if (letter < 'A' || letter > 'Z') {
        *error = name + ": drive letter is not A to Z";
        return false;
    }
    HostState& state = host_state();
    if (state.volumes[letter - 'A'] != nullptr) {
        *error = name + ": drive " + std::string(1, letter) + " is already mounted";
        return false;
    }
    auto v = std::make_unique<Volume>();
    std::string why;
    std::string note;
    if (!find_volume(*medium, partition, v.get(), &why, &note)) {
        *error = name + ": " + why;
        return false;
    }
    v->letter = letter;
    v->name = name;
    v->params.drive_index = static_cast<uint16_t>(letter - 'A');
    const std::string differ = compare_fat_copies(*v, *medium);
    medium->mounted();
    // The sink is chosen here, once: the sector layer never asks whether
    // this is a dry run.
    const uint16_t bps = v->params.bytes_per_sector;
    v->sink = direct_sink(std::move(medium), v->offset, bps);
    if (state.dry_run)
        v->sink = overlay_sink(std::move(v->sink), bps);
    // The mount's lines, one per fact, in the order a user meets them.
    std::vector<std::string> lines;
    if (!note.empty())
        lines.push_back(name + ": " + note + " (" + name + "@N mounts partition N)");
    if (v->present_sectors < v->total_sectors) {
        lines.push_back(name + ": image is shorter than its volume (" + num(v->present_sectors) + " of " +
                        num(v->total_sectors) + " sectors)");
    }
    if (!differ.empty())
        lines.push_back(differ);
    warning->clear();
    for (const std::string& line : lines) *warning += (warning->empty() ? "" : "\ntarvix: ") + line;
    state.volumes[letter - 'A'] = std::move(v);
    return true;
}

bool mount_path(char letter, const std::string& location, std::string* error, std::string* warning) {
    std::string path;
    int partition;
    split_location(location, &path, &partition);
    if (partition == 0 && path != location) {
        *error = location + ": partition 0 does not exist";
        return false;
    }
    std::unique_ptr<BlockStore> medium;
    std::string device_warning;
    if (!open_medium(path, &medium, error, &device_warning))
        return false;
    std::string short_warning;
    if (!mount_store(letter, std::move(medium), partition, location, error, &short_warning))
        return false;
    *warning = !device_warning.empty() ? device_warning : short_warning;
    if (!device_warning.empty() && !short_warning.empty())
        *warning += "\ntarvix: " + short_warning;
    return true;
}

void unmount_all() {
    for (auto& v : host_state().volumes) v.reset();
}

Volume* volume_at(int drive_index) {
    if (drive_index < 0 || drive_index >= 26)
        return nullptr;
    return host_state().volumes[drive_index].get();
}

Volume* volume_letter(char letter) {
    letter = upper_letter(letter);
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    return host_state().volumes[letter - 'A'].get();
}

void set_dry_run(bool on) {
    host_state().dry_run = on;
}

bool dry_run() {
    return host_state().dry_run;
}

}  // namespace tarvix::host
