/*
 * Finds and presents the clusters where a deleted FAT32 file may have begun when only the low 16
 * bits of its first cluster are left. An entry goes through the test first, and its low word is
 * then tried with each high word the volume has room for. The resulting list feeds either the
 * listing's extra line or the question put to the user. Both show it from the front, so its
 * ascending order decides which candidates are seen when there are too many.
 */
#include "recover/high_word.h"

#include <string>

#include "base/bytes.h"
#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/keys.h"
#include "console/messages.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "host/host_texts.h"
#include "host/locale.h"
#include "recover/run_words.h"
#include "view/viewer.h"

namespace tarvix {

namespace {

// At most this many candidates are shown, and offered by their number key.
constexpr size_t kShown = 8;

constexpr Cluster kFirstDataCluster = 2;

}  // namespace

bool high_word_cleared(const DriveParams& dp, const uint8_t* entry) {
    // Clusters are numbered from 2, so the volume has max_cluster - 1 of them. Up to max_cluster
    // 65,537 no low word from 2 up fits two clusters; at 65,538 low word 2 names both 2 and
    // 65,538. A low word of 0 is left out because an empty file stores 0 in both halves.
    return dp.fat32 && dp.max_cluster - 1 > 0x10000 && (entry[kDirAttr] & kAttrDirectory) == 0 &&
           load_le16(entry + kDirFirstClusterHigh) == 0 && load_le16(entry + kDirFirstCluster) != 0;
}

std::vector<Cluster> high_word_candidates(const ScanDrive& drive, const uint8_t* entry,
                                          const RunWords& words) {
    const DriveParams& dp = drive.params();
    const Cluster low = load_le16(entry + kDirFirstCluster);
    std::vector<Cluster> free;
    for (Cluster c = low; c >= kFirstDataCluster && c <= dp.max_cluster; c += 0x10000) {
        if (drive.fat().walk_entry(c) == 0 && !words.linked_free_cluster(c))
            free.push_back(c);
        // Leaves before a step past the highest cluster. With low word 5 and max_cluster 200,000
        // the loop tries 5, 65,541, 131,077 and 196,613, then stops, as 196,613 is above 134,464.
        if (c > dp.max_cluster - 0x10000)
            break;
    }
    return free;
}

void print_candidates_line(const std::vector<Cluster>& candidates, FatKind kind) {
    if (candidates.empty())
        return;
    std::string line = "    candidates:";
    // Appended piece by piece: GCC 12's optimiser warns of an overlapping
    // memcpy inside operator+(const char*, std::string&&) that cannot happen
    // (GCC bug 105329), which stops the Release build.
    for (size_t i = 0; i < candidates.size() && i < kShown; ++i) {
        line += ' ';
        line += cluster_text(candidates[i], kind);
    }
    if (candidates.size() > kShown) {
        line += " and ";
        line += std::to_string(candidates.size() - kShown);
        line += " more";
    }
    out_host_line(line);
}

std::optional<Cluster> choose_candidate(const Fat& fat, const std::vector<Cluster>& candidates,
                                        ViewModes modes) {
    // This one limit governs the preview, the list, the prompt and the accepted keys, so their
    // numbers agree.
    const size_t shown = candidates.size() < kShown ? candidates.size() : kShown;
    // Viewing, each candidate's first cluster first: what it holds tells
    // which one the file began at.
    if (modes.view || modes.dump) {
        // The text view starts again at each cluster.
        TextView text;
        for (size_t i = 0; i < shown; ++i) {
            const std::string head = "\ntarvix: candidate " + std::to_string(i + 1) + ", cluster " +
                                     cluster_text(candidates[i], fat.kind()) + ":\n";
            err_host_text(head);
            if (show_cluster(fat, candidates[i], text, modes) == PauseAnswer::break_off)
                end_run(Exit::failed);  // broken off: nothing has been written
        }
    }
    std::string list =
        "tarvix: the entry's high word reads 0; each of these free clusters may be its first:\n";
    for (size_t i = 0; i < shown; ++i)
        list += "  " + std::to_string(i + 1) + "  " + cluster_text(candidates[i], fat.kind()) + "\n";
    err_host_text(list);
    if (candidates.size() > shown) {
        const std::string more =
            "  (and " + std::to_string(candidates.size() - shown) + " more, not offered)";
        err_host_text((host::host_language() == host::Language::Japanese
                           ? host::japanese_host_text(more, true)
                           : more) +
                      "\n");
    }
    err_host_text("tarvix: which one begins the file [1-" + std::to_string(shown) + "/ESC skips it] : ");
    // Other keys are ignored and the wait goes on; with no candidates, only ESC or Ctrl-C would
    // end it.
    for (;;) {
        const unsigned key = dos_read_key();
        if (key == kCtrlC)
            fail(Msg::forced_end, Exit::aborted);
        if (key == kEsc) {
            dos_drain_keys();
            err_write("\n", 1);
            return std::nullopt;
        }
        // At most eight are offered, so one digit is enough: with three shown, '1' to '3' pass,
        // and '3' returns candidates[2].
        if (key >= '1' && key < '1' + shown) {
            const char answer[2] = {static_cast<char>(key), '\n'};
            err_write(answer, 2);
            return candidates[key - '1'];
        }
    }
}

}  // namespace tarvix
