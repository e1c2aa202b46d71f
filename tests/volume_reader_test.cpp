// The one reader of a mounted volume: where the root's sectors and entries
// end, the entries a directory walk offers with their sectors, and the
// search for the entry that owns a cluster, which must end on a tree that
// contains itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/dir_entry.h"
#include "image_builder.h"
#include "in_process.h"
#include "volume/reader.h"

namespace tarvix {
namespace {

using test::ImageBuilder;
using test::InProcess;
using test::short_name;

DriveParams params(uint16_t root_entries, uint16_t first_root, uint16_t first_data) {
    DriveParams p;
    p.bytes_per_sector = 512;
    p.first_fat_sector = 1;
    p.root_entries = root_entries;
    p.first_root_sector = first_root;
    p.first_data_sector = first_data;
    p.max_cluster = 100;
    return p;
}

TEST(VolumeReaderLayout, TheRootEndsAtItsLastEntryAndNeverInTheDataArea) {
    struct Case {
        const char* what;
        DriveParams p;
        uint32_t end;
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // sector, entries it holds
    };
    const std::vector<Case> cases = {
        {"a floppy's root", params(224, 19, 33), 33, {{0, 0}, {18, 0}, {19, 16}, {32, 16}, {33, 16}}},
        {"a last sector holding part of a sector's entries", params(20, 3, 5), 5, {{3, 16}, {4, 4}, {5, 16}}},
        {"a root that would run into the data area", params(64, 3, 5), 5, {{4, 16}, {5, 16}, {6, 16}}},
        {"a root that begins past the data area", params(16, 9, 5), 9, {{9, 16}, {4, 0}}},
        {"a root left short of the data area", params(16, 3, 6), 4, {{3, 16}, {4, 0}, {5, 0}, {6, 16}}},
        {"no root entries", params(0, 3, 3), 3, {{2, 0}, {3, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host::RootBounds root = host::root_bounds(c.p);
        EXPECT_EQ(root.first, c.p.first_root_sector);
        EXPECT_EQ(root.end, c.end);
        for (const auto& [sector, entries] : c.entries)
            EXPECT_EQ(host::dir_entries_in_sector(c.p, sector), entries) << "sector " << sector;
    }
    EXPECT_EQ(host::cluster_first_sector(params(224, 19, 33), 2), 33u);
    DriveParams four = params(224, 19, 33);
    four.cluster_mask = 3;
    EXPECT_EQ(host::cluster_first_sector(four, 5), 33u + 3 * 4);
}

// The names a walk of the directory at cluster offers, with their sectors.
std::vector<std::pair<uint32_t, std::string>> walk(char letter, uint16_t cluster) {
    std::vector<std::pair<uint32_t, std::string>> seen;
    host::VolumeReader reader(letter);
    EXPECT_TRUE(reader.ok());
    reader.scan_dir(cluster, [&](uint32_t sector, const uint8_t* entry) {
        seen.emplace_back(sector, std::string(reinterpret_cast<const char*>(entry), 11));
        return false;
    });
    return seen;
}

TEST(VolumeReaderWalk, TheRootOffersItsEntriesAndNoSlotPastTheLast) {
    test::Geometry g;
    g.root_entries = 20;  // two sectors, the second holding 4 entries
    ImageBuilder b(g);
    for (int i = 0; i < 20; ++i) b.add_file(0, "F" + std::to_string(i) + ".TXT", "x");
    // Bytes in the slots of the second sector past the root's last entry:
    // not entries, whatever they hold.
    const size_t past = static_cast<size_t>(b.first_root_sector()) * 512 + 20 * 32;
    std::memcpy(b.bytes().data() + b.volume_offset() + past, short_name("GHOST.TXT").data(), 11);
    InProcess ip;
    ip.mount('A', b.shared_bytes());
    const auto seen = walk('A', 0);
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen.front(), std::make_pair(b.first_root_sector(), short_name("F0.TXT")));
    EXPECT_EQ(seen[16], std::make_pair(b.first_root_sector() + 1, short_name("F16.TXT")));
    EXPECT_EQ(seen.back(), std::make_pair(b.first_root_sector() + 1, short_name("F19.TXT")));
}

TEST(VolumeReaderWalk, TheOwnerOfAClusterIsFoundOnceEveryDirectoryIsWalkedOnce) {
    ImageBuilder b;
    const uint16_t outer = b.add_dir(0, "OUTER");
    const uint16_t inner = b.add_dir(outer, "INNER");
    b.add_file(inner, "DEEP.TXT", "deep");
    const uint16_t deep = static_cast<uint16_t>(b.entry_bytes(inner, 2)[26] & 0xFF);
    // A subdirectory entry that leads back to OUTER: the tree contains
    // itself, and only walking each directory once ends the search.
    ImageBuilder::Entry back;
    back.name11 = short_name("BACK");
    back.attr = kAttrDirectory;
    back.first_cluster = outer;
    b.add_entry(inner, back);
    InProcess ip;
    ip.mount('A', b.shared_bytes());

    std::vector<bool> clusters(static_cast<size_t>(b.max_cluster()) + 1);
    clusters[deep] = true;
    uint32_t sector = 0;
    uint8_t entry[32] = {};
    ASSERT_TRUE(host::find_entry_owning('A', clusters, &sector, entry));
    EXPECT_EQ(sector, b.first_data_sector() + (inner - 2));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry), 11), short_name("DEEP.TXT"));

    // No entry owns a free cluster: the search ends, loop and all.
    clusters.assign(clusters.size(), false);
    clusters[b.max_cluster()] = true;
    EXPECT_FALSE(host::find_entry_owning('A', clusters, &sector, entry));
}

}  // namespace
}  // namespace tarvix
