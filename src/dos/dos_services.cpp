/*
 * Answers the program's DOS calls for keys, disk reset and the clock from the host. Key and flush
 * calls pass straight to the host layer, while the clock calls take local time and pack it into
 * 16-bit DOS words.
 */
#include "dos/dos_services.h"

#include <ctime>

#include "disk/volume.h"
#include "host/console.h"
#include "host/terminal.h"

namespace tarvix {

unsigned dos_read_key() {
    return static_cast<unsigned>(host::read_key()) & 0xFF;
}

unsigned dos_key_waiting() {
    return host::key_waiting() ? 0xFF : 0;
}

void dos_drain_keys() {
    host::drain_typed_ahead();
}

void dos_disk_reset() {
    // DOS gives the program no answer here, so the host says it when a medium
    // could not flush: the program's next words would report success.
    const host::SectorResult r = host::sync_all();
    if (r.ok())
        return;
    // The volume look-up can give nullptr; the message then names the bare drive letter.
    const host::Volume* v = host::volume_letter(r.drive);
    host::console_write_native(host::Stream::Err,
                               "tarvix: " + (v != nullptr ? v->name : std::string(1, r.drive)) +
                                   ": flushing to stable storage failed: " + host::io_reason(r.error) + "\n");
}

uint16_t pack_time_word(unsigned hour, unsigned minute, unsigned second) {
    // Seconds are stored halved to fit five bits, so an odd second is lost: 13:45:30 and 13:45:31
    // both give 0x6DAF.
    return static_cast<uint16_t>(((hour << 11) & 0xF800) | ((minute << 5) & 0x07E0) |
                                 ((second >> 1) & 0x001F));
}

uint16_t pack_date_word(unsigned year, unsigned month, unsigned day) {
    // 0x7800 is 1980 << 9 modulo 65536, so the year field is year - 1980.
    const auto year_bits = static_cast<uint16_t>(static_cast<uint16_t>(year << 9) - 0x7800);
    // 15 March 2024 gives 0x5800 | 0x60 | 0x0F = 0x586F. The seven year bits cover 1980 to 2107;
    // 2108 wraps to 1980.
    return static_cast<uint16_t>((year_bits & 0xFE00) | ((month << 5) & 0x01E0) | (day & 0x001F));
}

namespace {
std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}
}  // namespace

uint16_t dos_time_word() {
    const std::tm tm = local_now();
    return pack_time_word(static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                          static_cast<unsigned>(tm.tm_sec));
}

uint16_t dos_date_word() {
    const std::tm tm = local_now();
    // tm_year counts from 1900 and tm_mon from 0, while the packer takes the full year and months
    // from 1.
    return pack_date_word(static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                          static_cast<unsigned>(tm.tm_mday));
}

}  // namespace tarvix
