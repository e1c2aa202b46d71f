// The sector layer: every transfer of the program and of the host namespace,
// checked against the volume and handed to the volume's sink.
#include <algorithm>
#include <cstring>

#include "disk/disk_state.h"
#include "disk/volume.h"
#include "host/console.h"

namespace tarvix::host {

namespace {

SectorResult failed(int error, uint32_t sector, char drive) {
    return SectorResult{error, sector, drive};
}

// A transfer may touch only sectors inside the volume and inside the medium.
// Past the medium's end is a short image; past the volume's end, a sector
// that does not exist.
SectorResult check_range(const Volume& v, uint32_t first, uint32_t count) {
    const uint64_t end = uint64_t{first} + count;
    if (end > v.total_sectors)
        return failed(kOutsideVolume, std::max(first, v.total_sectors), v.letter);
    if (end > v.present_sectors)
        return failed(kEndOfMedium, std::max(first, v.present_sectors), v.letter);
    return {};
}

SectorResult noted(SectorResult r, char drive) {
    if (r.ok())
        return r;
    r.drive = drive;
    disk_state().last_failure = r;
    disk_state().last_failure_reported = false;
    ++disk_state().failed_transfers;
    return r;
}

}  // namespace

std::string sector_region(const DriveParams& p, uint32_t sector) {
    if (sector < p.first_fat_sector)
        return sector == 0 ? "boot sector" : "reserved sector";
    if (sector < p.first_root_sector)
        return "FAT copy " + std::to_string((sector - p.first_fat_sector) / p.sectors_per_fat + 1);
    if (sector < p.first_data_sector)
        return "root directory";
    const uint32_t cluster = (sector - p.first_data_sector) / (p.cluster_mask + 1) + 2;
    if (cluster > p.max_cluster)
        return "past the last cluster";
    return "cluster " + std::to_string(cluster);
}

namespace {

// Through the sink as every read of the run goes, or past the run's own caches
// (the read-ahead blocks) to what the medium holds now.
enum class ReadFrom { sink, medium };

// The held writes of a sequence under way over what a read gave, in the
// order they were made.
void lay_held_over(const Volume& v, uint32_t first, uint32_t count, uint8_t* buf) {
    const size_t bps = v.params.bytes_per_sector;
    for (const Volume::HeldWrite& w : v.held) {
        const uint32_t from = std::max(first, w.first);
        const uint32_t to = std::min(first + count, w.first + w.count);
        if (from < to)
            std::memcpy(buf + size_t{from - first} * bps, w.bytes.data() + size_t{from - w.first} * bps,
                        size_t{to - from} * bps);
    }
}

// The volume a transfer of count sectors from first goes to, once it is
// mounted and the sectors lie inside it. nullptr when there is nothing to
// transfer: *r holds the failure, noted, or success for a count of 0.
Volume* transfer_volume(int drive_index, uint32_t first, uint32_t count, SectorResult* r) {
    Volume* v = volume_at(drive_index);
    if (v == nullptr) {
        *r = noted(failed(kNoVolume, first, 0), 0);
        return nullptr;
    }
    if (const SectorResult range = check_range(*v, first, count); !range.ok()) {
        *r = noted(range, v->letter);
        return nullptr;
    }
    *r = {};
    return count == 0 ? nullptr : v;
}

SectorResult read_checked(int drive_index, uint32_t first, uint32_t count, uint8_t* buf, ReadFrom from) {
    SectorResult checked;
    const Volume* v = transfer_volume(drive_index, first, count, &checked);
    if (v == nullptr)
        return checked;
    const SectorResult r = noted(
        from == ReadFrom::medium ? v->sink->read_fresh(first, count, buf) : v->sink->read(first, count, buf),
        v->letter);
    if (r.ok() && !v->held.empty())
        lay_held_over(*v, first, count, buf);
    return r;
}

void log_write(char drive, uint32_t first, uint32_t count, int error) {
    if (std::optional<std::vector<WriteRecord>>& log = disk_state().write_log)
        log->push_back(WriteRecord{drive, first, count, error});
}

// A write the sink made: the bytes kept of its sectors are the written ones.
void written(Volume& v, uint32_t first, uint32_t count, const uint8_t* buf) {
    const size_t bps = v.params.bytes_per_sector;
    for (auto it = v.read_bytes.lower_bound(first); it != v.read_bytes.end() && it->first - first < count;
         ++it)
        std::memcpy(it->second.data(), buf + size_t{it->first - first} * bps, bps);
}

}  // namespace

SectorResult read_sectors(int drive_index, uint32_t first, uint32_t count, uint8_t* buf) {
    return read_checked(drive_index, first, count, buf, ReadFrom::sink);
}

SectorResult read_sectors_fresh(int drive_index, uint32_t first, uint32_t count, uint8_t* buf) {
    return read_checked(drive_index, first, count, buf, ReadFrom::medium);
}

bool sectors_known_zero(int drive_index, uint32_t first, uint32_t count) {
    const Volume* v = volume_at(drive_index);
    if (v == nullptr || count == 0 || !v->held.empty() || !check_range(*v, first, count).ok())
        return false;
    return v->sink->known_zero(first, count);
}

void keep_read_bytes(int drive_index, uint32_t sector, const uint8_t* bytes) {
    if (Volume* v = volume_at(drive_index))
        v->read_bytes[sector].assign(bytes, bytes + v->params.bytes_per_sector);
}

void drop_read_bytes(int drive_index, uint32_t sector) {
    if (Volume* v = volume_at(drive_index))
        v->read_bytes.erase(sector);
}

const uint8_t* kept_read_bytes(int drive_index, uint32_t sector) {
    const Volume* v = volume_at(drive_index);
    if (v == nullptr)
        return nullptr;
    const auto it = v->read_bytes.find(sector);
    return it == v->read_bytes.end() ? nullptr : it->second.data();
}

CopyRead fat_copy_read(int drive_index, uint16_t copy, uint32_t sector_in_copy, const uint8_t** bytes) {
    const Volume* v = volume_at(drive_index);
    if (v == nullptr || copy >= v->fat_compared.size() || sector_in_copy >= v->fat_compared[copy])
        return CopyRead::not_read;
    const DriveParams& p = v->params;
    *bytes = kept_read_bytes(drive_index,
                             p.first_fat_sector + uint32_t{copy} * p.sectors_per_fat + sector_in_copy);
    return *bytes != nullptr ? CopyRead::own : CopyRead::same_as_first;
}

SectorResult write_sectors(int drive_index, uint32_t first, uint32_t count, const uint8_t* buf) {
    SectorResult checked;
    Volume* v = transfer_volume(drive_index, first, count, &checked);
    if (v == nullptr)
        return checked;
    // What the mount kept of the FAT for the first free count is the disk's
    // no longer.
    v->mount_count.reset();
    if (v->holding) {
        const size_t bps = v->params.bytes_per_sector;
        v->held.push_back(
            Volume::HeldWrite{first, count, std::vector<uint8_t>(buf, buf + size_t{count} * bps)});
        written(*v, first, count, buf);
        return {};
    }
    const SectorResult r = noted(v->sink->write(first, count, buf), v->letter);
    if (r.ok())
        written(*v, first, count, buf);
    log_write(v->letter, first, count, r.error);
    return r;
}

WriteSequence::WriteSequence(int drive_index) : drive_index_(drive_index) {
    if (Volume* v = volume_at(drive_index)) {
        v->holding = true;
        v->held.clear();
    }
}

WriteSequence::~WriteSequence() {
    if (Volume* v = volume_at(drive_index_)) {
        v->holding = false;
        v->held.clear();
    }
}

WriteSequence::Outcome WriteSequence::release() {
    Volume* v = volume_at(drive_index_);
    if (v == nullptr || !v->holding)
        return {};
    v->holding = false;
    const std::vector<Volume::HeldWrite> held = std::move(v->held);
    v->held.clear();
    if (held.empty())
        return {};
    std::vector<SectorTransfer> transfers;
    transfers.reserve(held.size());
    for (const Volume::HeldWrite& w : held)
        transfers.push_back(SectorTransfer{w.first, w.count, w.bytes.data()});
    size_t failed_at = transfers.size();
    const SectorResult r = noted(v->sink->write_sequence(transfers, &failed_at), v->letter);
    if (r.ok())
        failed_at = transfers.size();
    // The log shows each write that was made, and the one that failed.
    for (size_t i = 0; i < transfers.size() && i <= failed_at; ++i)
        log_write(v->letter, transfers[i].first, transfers[i].count, i == failed_at ? r.error : 0);
    if (r.ok())
        return {};
    return Outcome{r, transfers[std::min(failed_at, transfers.size() - 1)].first};
}

void report_transfer_failure(const SectorResult& r) {
    if (r.ok())
        return;
    DiskState& state = disk_state();
    if (r.error == state.last_failure.error && r.sector == state.last_failure.sector &&
        r.drive == state.last_failure.drive)
        state.last_failure_reported = true;
    // The undo journal that refused a write has said why in its own line.
    if (r.error == kNoJournal)
        return;
    // A DOS look-up that failed on a sector, and then the program on the
    // same sector, is one failure to the user: said once.
    const SectorResult& said = state.last_reported;
    if (said.error == r.error && said.sector == r.sector && said.drive == r.drive)
        return;
    state.last_reported = r;
    const Volume* v = r.drive != 0 ? volume_letter(r.drive) : nullptr;
    if (v == nullptr) {
        console_write_native(Stream::Err, "tarvix: " + describe_failure(r) + "\n");
        return;
    }
    const std::string reason = r.error == kEndOfMedium && v->ends_at_partition
                                   ? std::string("past the end of the partition")
                                   : io_reason(r.error);
    console_write_native(Stream::Err, "tarvix: " + std::string(1, v->letter) + ": sector " +
                                          std::to_string(r.sector) + " (" +
                                          sector_region(v->params, r.sector) + "): " + reason + "\n");
}

void report_last_failure() {
    if (!disk_state().last_failure_reported)
        report_transfer_failure(disk_state().last_failure);
}

SectorResult last_transfer_failure() {
    return disk_state().last_failure;
}

uint32_t failed_transfer_count() {
    return disk_state().failed_transfers;
}

SectorResult sync_all() {
    SectorResult first_failure;
    for (const auto& v : disk_state().volumes) {
        if (v == nullptr)
            continue;
        const SectorResult r = noted(v->sink->sync(), v->letter);
        if (first_failure.ok())
            first_failure = r;
    }
    return first_failure;
}

void volumes_finish() {
    const DiskState& state = disk_state();
    for (const auto& v : state.volumes) {
        if (v != nullptr)
            v->sink->finish();
    }
    if (!state.dry_run)
        return;
    size_t sectors = 0;
    for (const auto& v : state.volumes) {
        if (v != nullptr)
            sectors += v->sink->unwritten_sectors();
    }
    console_write_native(Stream::Err,
                         "tarvix: dry run: " + std::to_string(sectors) + " sectors not written\n");
}

void write_log_start() {
    disk_state().write_log.emplace();
}

std::vector<WriteRecord> write_log_take() {
    std::vector<WriteRecord> log = std::move(disk_state().write_log).value_or(std::vector<WriteRecord>{});
    disk_state().write_log.reset();
    return log;
}

}  // namespace tarvix::host
