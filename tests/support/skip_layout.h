// A root directory that holds one deleted entry for each reason --all skips a
// file, beside files that do come back, for the tests of --all in either
// language: a live MEMO.TXT on cluster 2; DEMO.TXT, NOTE.TXT and TWIN.TXT
// deleted on their own clusters; an empty EMPTY.TXT; FAR.TXT whose first
// cluster (0xFF0) is past the volume's end; TWIN2.TXT starting on TWIN.TXT's
// second cluster; INUSE.TXT starting on MEMO.TXT's cluster.
#pragma once

#include <string>

#include "image_builder.h"

namespace tarvix::test {

inline void add_all_skip_entries(ImageBuilder& b) {
    b.add_file(0, "MEMO.TXT", "live", {2});
    b.delete_entry(0, b.add_file(0, "DEMO.TXT", random_bytes(100, 1), {3}));
    b.delete_entry(0, b.add_file(0, "NOTE.TXT", random_bytes(600, 2), {4, 5}));
    b.delete_entry(0, b.add_file(0, "EMPTY.TXT", ""));
    const int far = b.add_file(0, "FAR.TXT", random_bytes(10, 3), {6});
    b.delete_entry(0, far);
    std::string e = b.entry_bytes(0, far);
    e[26] = static_cast<char>(0xF0);
    e[27] = 0x0F;
    b.set_entry_bytes(0, far, e);
    b.delete_entry(0, b.add_file(0, "TWIN.TXT", random_bytes(1000, 4), {7, 8}));
    // Two more deleted entries, written as they are: one whose first cluster
    // is TWIN.TXT's second, one whose first cluster MEMO.TXT holds.
    ImageBuilder::Entry twin2{short_name("TWIN2.TXT"), 0x20, 0, 0, 8, 100};
    twin2.name11[0] = static_cast<char>(0xE5);
    b.add_entry(0, twin2);
    ImageBuilder::Entry in_use{short_name("INUSE.TXT"), 0x20, 0, 0, 2, 100};
    in_use.name11[0] = static_cast<char>(0xE5);
    b.add_entry(0, in_use);
}

}  // namespace tarvix::test
