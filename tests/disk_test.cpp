#include "dos/disk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"
#include "in_process.h"

namespace tarvix {
namespace {

// Message 5, "invalid cluster number", as code page 932 bytes.
const std::string kInvalidCluster = test::message_cp932(5);

class ClusterToSector : public ::testing::Test {
  protected:
    void SetUp() override {
        // 512-byte sectors, 4 sectors per cluster, data from sector 500, and
        // enough clusters to reach past sector 0xFFFF.
        dp.bytes_per_sector = 512;
        dp.cluster_mask = 3;
        dp.first_data_sector = 500;
        dp.max_cluster = 0x4000;
    }
    test::InProcess proc;
    DriveParams dp;
};

TEST_F(ClusterToSector, CountsWholeClustersFromTheDataArea) {
    struct Case {
        uint16_t cluster;
        uint32_t sector;
    };
    const Case cases[] = {
        {2, 500},
        {3, 504},
        {0x100, 1516},
        // The product is formed in 32 bits: 0x3FFE * 4 + 500 is above 0xFFFF.
        {0x4000, 66028},
    };
    for (const Case& c : cases) {
        uint32_t sector = 0;
        EXPECT_EQ(proc.run([&] { sector = cluster_to_sector(dp, c.cluster); }), test::InProcess::kReturned);
        EXPECT_EQ(sector, c.sector) << "cluster " << c.cluster;
    }
}

TEST_F(ClusterToSector, RefusesClustersOutsideTheDataAreaWithMessage5) {
    for (uint16_t cluster : {uint16_t{0}, uint16_t{1}, uint16_t{0x4001}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(proc.run([&] { cluster_to_sector(dp, cluster); }), 1) << "cluster " << cluster;
        const test::ConsoleCapture out = proc.output();
        EXPECT_EQ(out.err, kInvalidCluster) << "cluster " << cluster;
        EXPECT_EQ(out.out, "");
    }
}

}  // namespace
}  // namespace tarvix
