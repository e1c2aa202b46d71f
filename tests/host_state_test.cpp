// What a run leaves in the host is gone after one reset: the next run (or
// the next in-process test) starts as a fresh process would.
#include "host/host_state.h"

#include <gtest/gtest.h>

#include "console_capture.h"
#include "disk/disk_state.h"
#include "drives/drives.h"
#include "drives/namespace.h"
#include "image_builder.h"
#include "memory_store.h"
#include "scripted_keys.h"

namespace tarvix::test {
namespace {

TEST(HostState, OneResetForgetsEverythingARunLeft) {
    host::reset_host_state();
    host::set_dry_run(true);
    std::string error, warning;
    ASSERT_TRUE(host::mount_store('C', std::make_unique<MemoryStore>(ImageBuilder().shared_bytes()), 0,
                                  "mem:C", &error, &warning));
    host::reset_drive_table();
    host::write_log_start();
    uint8_t sector[512] = {};
    ASSERT_TRUE(host::sector_write(2, 40, 1, sector));
    EXPECT_FALSE(host::sector_read(2, 4000, 1, sector));
    host::console_set_mode(host::ConsoleMode::Utf8);
    ConsoleRecorder console;
    console.start();
    host::console_write(host::Stream::Out, "\x82", 1);  // a lead byte waiting for its trail byte
    ScriptedKeys keys({"y"});
    host::set_key_source(&keys);
    EXPECT_EQ(host::current_drive(), 'C');

    host::reset_host_state();
    const host::HostState& s = host::host_state();
    EXPECT_EQ(host::volume_letter('C'), nullptr);
    EXPECT_EQ(host::current_drive(), 'A');  // what DOS reports with no drive set
    EXPECT_FALSE(host::dry_run());
    EXPECT_FALSE(host::disk_state().write_log.has_value());
    EXPECT_TRUE(host::last_transfer_failure().ok());
    EXPECT_EQ(host::console_mode(), host::ConsoleMode::Cp932);
    EXPECT_EQ(s.output_hook, nullptr);
    EXPECT_TRUE(s.out_buffer.empty());
    EXPECT_FALSE(s.converters[0].pending());
    EXPECT_EQ(s.key_source, nullptr);
    EXPECT_TRUE(s.program_args.empty());
}

}  // namespace
}  // namespace tarvix::test
