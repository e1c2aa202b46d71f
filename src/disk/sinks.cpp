/*
 * Carries a volume's sector transfers to a medium, or keeps the writes in memory. The direct sink
 * turns volume sectors into byte ranges of the medium and turns a failed byte offset back into a
 * sector. The overlay sink reads through the sink it owns, then copies its own stored sectors over
 * the result, so a read sees earlier writes. Callers get either one through the two factory
 * functions and use only the base class.
 */
#include "disk/sinks.h"

#include <cstring>
#include <map>
#include <vector>

namespace tarvix::host {

namespace {

class DirectSink : public SectorSink {
  public:
    DirectSink(std::unique_ptr<BlockStore> medium, uint64_t offset, uint16_t bytes_per_sector)
        : medium_(std::move(medium)), offset_(offset), bps_(bytes_per_sector) {}

    SectorResult read(uint32_t first, uint32_t count, uint8_t* buf) override {
        return in_sectors(medium_->read_at(byte_of(first), size_t{count} * bps_, buf), first);
    }
    SectorResult read_fresh(uint32_t first, uint32_t count, uint8_t* buf) override {
        return in_sectors(medium_->read_fresh_at(byte_of(first), size_t{count} * bps_, buf), first);
    }
    SectorResult write(uint32_t first, uint32_t count, const uint8_t* buf) override {
        return in_sectors(medium_->write_at(byte_of(first), size_t{count} * bps_, buf), first);
    }
    SectorResult sync() override { return in_sectors(medium_->sync(), 0); }
    bool known_zero(uint32_t first, uint32_t count) override {
        return medium_->known_zero(byte_of(first), uint64_t{count} * bps_);
    }

  private:
    // The sector is widened before the multiplication: with 512-byte sectors, sector 8388608
    // starts 4 GiB into the volume, which 32 bits would wrap to 0.
    uint64_t byte_of(uint32_t sector) const { return offset_ + uint64_t{sector} * bps_; }

    // The sector of the first byte the medium did not move.
    SectorResult in_sectors(const IoResult& r, uint32_t first) const {
        if (r.ok())
            return {};
        // With offset_ 32256, 512-byte sectors and first 10, a failure at byte 38500 gives (38500
        // - 32256) / 512 = sector 12. An offset before the transfer's start names first instead.
        const uint32_t sector =
            r.offset >= byte_of(first) ? static_cast<uint32_t>((r.offset - offset_) / bps_) : first;
        return SectorResult{r.error, sector, 0, r.untouched};
    }

    std::unique_ptr<BlockStore> medium_;
    uint64_t offset_;
    uint16_t bps_;
};

class OverlaySink : public SectorSink {
  public:
    OverlaySink(std::unique_ptr<SectorSink> behind, uint16_t bytes_per_sector)
        : behind_(std::move(behind)), bps_(bytes_per_sector) {}

    SectorResult read(uint32_t first, uint32_t count, uint8_t* buf) override {
        // The sink behind must deliver the whole range, even where stored sectors would cover it;
        // its failure is returned before anything is laid over.
        if (const SectorResult r = behind_->read(first, count, buf); !r.ok())
            return r;
        lay_over(first, count, buf);
        return {};
    }
    SectorResult read_fresh(uint32_t first, uint32_t count, uint8_t* buf) override {
        if (const SectorResult r = behind_->read_fresh(first, count, buf); !r.ok())
            return r;
        lay_over(first, count, buf);
        return {};
    }
    SectorResult write(uint32_t first, uint32_t count, const uint8_t* buf) override {
        for (uint32_t i = 0; i < count; ++i) {
            // Each sector gets its own copy, so the caller may reuse buf; writing a sector again
            // replaces its bytes and does not raise unwritten_sectors().
            written_[first + i].assign(buf + size_t{i} * bps_, buf + size_t{i + 1} * bps_);
        }
        return {};
    }
    SectorResult sync() override { return {}; }
    size_t unwritten_sectors() const override { return written_.size(); }

  private:
    // The sectors this run wrote, over what the medium gave.
    void lay_over(uint32_t first, uint32_t count, uint8_t* buf) const {
        // lower_bound makes it->first at least first, so the subtraction cannot wrap, and no first
        // + count is formed that could overflow. For first 10 and count 4, stored sector 12 lands
        // two sectors into buf.
        for (auto it = written_.lower_bound(first); it != written_.end() && it->first - first < count; ++it) {
            std::memcpy(buf + size_t{it->first - first} * bps_, it->second.data(), bps_);
        }
    }

    std::unique_ptr<SectorSink> behind_;
    uint16_t bps_;
    std::map<uint32_t, std::vector<uint8_t>> written_;  // by volume sector number
};

}  // namespace

SectorResult SectorSink::write_sequence(const std::vector<SectorTransfer>& transfers, size_t* failed) {
    for (size_t i = 0; i < transfers.size(); ++i) {
        const SectorTransfer& t = transfers[i];
        // Goes through the virtual write, so a sink that does not override this keeps its own
        // policy for each transfer. *failed is set only on failure.
        if (const SectorResult r = write(t.first, t.count, t.bytes); !r.ok()) {
            *failed = i;
            return r;
        }
    }
    return {};
}

std::string describe_failure(const SectorResult& r) {
    return "sector " + std::to_string(r.sector) + ": " + io_reason(r.error);
}

std::unique_ptr<SectorSink> direct_sink(std::unique_ptr<BlockStore> medium, uint64_t offset,
                                        uint16_t bytes_per_sector) {
    return std::make_unique<DirectSink>(std::move(medium), offset, bytes_per_sector);
}

std::unique_ptr<SectorSink> overlay_sink(std::unique_ptr<SectorSink> behind, uint16_t bytes_per_sector) {
    return std::make_unique<OverlaySink>(std::move(behind), bytes_per_sector);
}

}  // namespace tarvix::host
