// Choosing the clusters of a rebuilt file. The walk starts at the file's first
// cluster and goes upward through the cluster numbers, wrapping round past the
// highest, taking free clusters until the size is covered. Nothing is written
// here: the clusters taken are marked in the bitmap, and the chain writer
// links them once the whole file has been chosen.
#include "recover/collect.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/keys.h"
#include "base/run_codes.h"
#include "console/messages.h"
#include "console/print.h"
#include "console/prompts.h"
#include "dos/dos_services.h"
#include "fat/chain.h"
#include "fat/fat_window.h"
#include "host/host_state.h"
#include "recover/claims.h"
#include "recover/dir_chain.h"
#include "recover/scan.h"
#include "recover/walk_choice.h"
#include "view/viewer.h"

namespace tarvix {

namespace {

// Clusters 0 and 1 hold the media byte and the end mark of the reserved FAT
// entries; they are never part of a file.
constexpr Cluster kFirstDataCluster = 2;

// A cluster the walk passes over because another chain holds it: its entry
// is in use, or a chain runs into it although the FAT calls it free. A bad
// cluster holds no file's data.
bool held_by_a_chain(const ScanDrive& drive, const RunWords& words, Cluster cluster) {
    const FatValue value = drive.fat().walk_entry(cluster);
    return value != 0 ? value != fat_chain_end(drive.fat().kind()) : words.linked_free_cluster(cluster);
}

bool is_printable_ascii(unsigned key) {
    return key >= 0x20 && key <= 0x7E;
}

void take_banner(const ScanDrive& drive, Cluster cluster) {
    // The English banners keep the width of the Japanese ones.
    if (english_texts()) {
        err_printf("\r   *------------------------------------------ cluster %s allocated ------*   \n",
                   cluster_text(cluster, drive.fat().kind()).c_str());
        return;
    }
    err_printf("\r   *------------------------------ 番号 %s のクラスタを割り当てます ------*   \n",
               cluster_text(cluster, drive.fat().kind()).c_str());
}

void skip_banner(const ScanDrive& drive, Cluster cluster) {
    if (english_texts()) {
        err_printf("\r   *--------------------------------------------- cluster %s skipped -----*   \n",
                   cluster_text(cluster, drive.fat().kind()).c_str());
        return;
    }
    err_printf("\r   *----------------------------- 番号 %s のクラスタはスキップします -----*   \n",
               cluster_text(cluster, drive.fat().kind()).c_str());
}

// The first cluster of a rebuilt file cannot be skipped: the user only
// acknowledges it.
ClusterAnswer first_cluster_notice(const ScanDrive& drive, Cluster cluster) {
    if (english_texts())
        err_printf("\nCluster (%s) | ", cluster_text(cluster, drive.fat().kind()).c_str());
    else
        err_printf("\nクラスタ番号 (%s) | ", cluster_text(cluster, drive.fat().kind()).c_str());
    print_message(Msg::first_cluster_used);
    const unsigned key = dos_read_key();
    drain_keys();
    if (key == kCtrlC) {
        print_message(Msg::forced_end);
        return ClusterAnswer::break_off;
    }
    take_banner(drive, cluster);
    return ClusterAnswer::take;
}

ClusterAnswer cluster_question(const ScanDrive& drive, Collected& collected, Cluster cluster,
                               uint32_t missing) {
    out_char('\n');
    for (;;) {
        if (english_texts())
            out_printf("\rCluster (%s) | ", cluster_text(cluster, drive.fat().kind()).c_str());
        else
            out_printf("\rクラスタ番号 (%s) | ", cluster_text(cluster, drive.fat().kind()).c_str());
        print_message(Msg::ask_allocate_cluster);
        const unsigned key = dos_read_key();
        drain_keys();
        if (key == 'y' || key == 'Y') {
            out_char(static_cast<uint8_t>(key));
            take_banner(drive, cluster);
            return ClusterAnswer::take;
        }
        if (key == 'n' || key == 'N') {
            if (collected.skip_state == 0) {
                collected.first_skipped_cluster = cluster;
                collected.skip_state = 1;
            }
            skip_banner(drive, cluster);
            return ClusterAnswer::skip;
        }
        if (key == kCtrlC) {
            print_message(Msg::forced_end);
            return ClusterAnswer::break_off;
        }
        if (key == kEsc) {
            const ClusterAnswer r = ask_finish_file(drive, cluster, missing, collected.skip_state);
            return r == ClusterAnswer::skip ? ClusterAnswer::break_off : r;
        }
        if (is_printable_ascii(key))
            out_char(static_cast<uint8_t>(key));
    }
}

// The walk has met no free cluster that is not taken already over one whole
// pass: the free-space figure promised more than the FAT holds. In view and
// dump mode the user decides as when the walk comes back to a skipped
// cluster, but there is no cluster left to add, so a yes ends the file with
// the clusters taken. 3 ends the file, -1 breaks off.
ClusterAnswer no_cluster_left(const ScanDrive& drive, const RunOptions& options, Collected& collected,
                              Cluster cluster, uint32_t missing) {
    print_message(Msg::no_further_free_cluster);
    if (!options.viewing())
        return ClusterAnswer::end_without;
    collected.skip_state = 2;
    ClusterAnswer r = ask_finish_file(drive, cluster, missing, collected.skip_state);
    err_char('\n');
    if (r == ClusterAnswer::skip)
        r = ClusterAnswer::break_off;
    return r == ClusterAnswer::take_and_end ? ClusterAnswer::end_without : r;
}

void take(Scan& scan, uint8_t* entry, Cluster cluster) {
    const DriveParams& dp = scan.drive.params();
    ChainSteps& steps = scan.steps;
    if (scan.options.manual() && scan.words.clusters_linked == 0)
        DirEntry{entry}.set_first_cluster(cluster, dp.fat32);
    if (steps.pending != 0) {
        // Clusters of another chain lay between this cluster and the last
        // one taken, where the file's old clusters would have been.
        if (steps.stepped == 0)
            steps.first_stepped = steps.pending_first;
        steps.stepped += steps.pending;
        steps.pending = 0;
    }
    steps.taken.push_back(cluster);
    scan.collected.cluster_bitmap.mark(cluster);
    scan.collected.bytes_collected += dp.cluster_bytes();
    ++scan.words.clusters_linked;
}

}  // namespace

int16_t collect_clusters(Scan& scan, uint8_t* entry) {
    const ScanDrive& drive = scan.drive;
    RunWords& words = scan.words;
    ChainSteps& steps = scan.steps;
    Collected& collected = scan.collected;
    DirEntry e{entry};
    const DriveParams& dp = drive.params();
    const bool viewing = scan.options.viewing();

    // Each file starts with nothing skipped: a cluster the user turned down
    // for an earlier file says nothing about this one.
    collected.first_skipped_cluster = 0;
    collected.skip_state = 0;

    steps = ChainSteps{};
    // The span the old size covered: from the first cluster on, as many free
    // clusters as the old size needs, the clusters in use among them not
    // counted. A file rebuilt in manual mode has no old size.
    const uint32_t cluster_bytes = dp.cluster_bytes();
    uint32_t span_left = 0;
    if (scan.options.manual_mode == ManualMode::off && cluster_bytes != 0)
        span_left = scan.search.entry_old_size() / cluster_bytes +
                    (scan.search.entry_old_size() % cluster_bytes != 0 ? 1 : 0);

    Cluster c = scan.options.manual() ? scan.options.start_cluster : e.first_cluster(dp.fat32);
    if (scan.options.manual_mode == ManualMode::exact)
        e.set_first_cluster(c, dp.fat32);
    if (scan.options.manual_mode != ManualMode::search) {
        if (e.first_cluster(dp.fat32) > dp.max_cluster) {
            print_message(Msg::invalid_cluster);
            return 1;
        }
        // A reserved entry reads as in use whatever a damaged FAT holds in it.
        if (c < kFirstDataCluster || drive.fat().walk_entry(c) != 0 || words.linked_free_cluster(c)) {
            print_message(Msg::first_cluster_in_use);
            return 1;
        }
    }
    // A directory has no size to collect: its chain is found again from
    // what it holds.
    ClusterDialogues dialogues(drive, scan.options, scan.text_view, collected);
    if ((e.attr() & kAttrDirectory) != 0)
        return collect_directory_clusters(scan, entry, dialogues);

    // With --smart a file of recovery mode may walk around the clusters the
    // directory's other deleted files claim.
    std::optional<DirectoryClaims> claims;
    std::optional<ClaimsWalk> around;
    if (host::host_state().smart && !scan.options.manual() && cluster_bytes != 0) {
        claims = choose_walk(scan, entry, e.size() / cluster_bytes + (e.size() % cluster_bytes != 0 ? 1 : 0));
        if (claims)
            around.emplace(*claims, c);
    }

    collected.bytes_collected = 0;
    // Cluster numbers looked at, so that the walk ends after one whole pass
    // even when the FAT holds fewer free clusters than the size needs. A
    // cluster taken in this walk still reads as free in the FAT (nothing is
    // written before the walk ends) and is passed over like a used one.
    uint32_t examined = 0;
    const uint32_t all_clusters = uint32_t{dp.max_cluster} + 1;
    while (e.size() > collected.bytes_collected) {
        if (c > dp.max_cluster) {
            c = 0;
            drive.fat().start_at(0);
        }
        // After a skip the walk goes round until it is back at the skipped
        // cluster, where the user decides; the cap only stops a walk that can
        // come back to nothing.
        if (examined >= all_clusters && (collected.skip_state != 1 || examined >= 2 * all_clusters)) {
            const ClusterAnswer r =
                no_cluster_left(drive, scan.options, collected, c, e.size() - collected.bytes_collected);
            if (r == ClusterAnswer::break_off)
                end_run(Exit::failed);
            if (scan.options.manual() && words.clusters_linked == 0)
                end_run(Exit::manual_start);  // the file would get no cluster
            e.set_size(collected.bytes_collected);
            break;
        }
        ++examined;
        if (c < kFirstDataCluster) {
            ++c;
            continue;
        }
        if (drive.fat().walk_entry(c) != 0 || collected.cluster_bitmap.is_marked(c) ||
            words.linked_free_cluster(c)) {
            // Only the first pass lies in the span; a cluster of this file
            // met again after the walk went round ends it.
            if (collected.cluster_bitmap.is_marked(c))
                span_left = 0;
            if (span_left != 0 && examined <= all_clusters && held_by_a_chain(drive, words, c)) {
                if (steps.pending == 0)
                    steps.pending_first = c;
                ++steps.pending;
            }
            ++c;
            continue;
        }
        // Another deleted file's claim, left to it.
        if (around && around->passes_over(c)) {
            ++c;
            continue;
        }
        if (span_left != 0)
            --span_left;
        if (scan.options.manual_mode == ManualMode::search && words.clusters_linked == 0)
            e.set_first_cluster(c, dp.fat32);
        if (!viewing) {
            take(scan, entry, c);
            ++c;
            continue;
        }
        const ClusterAnswer r = dialogues.confirm_cluster(c, e.size(), collected.bytes_collected);
        if (r == ClusterAnswer::break_off)
            end_run(Exit::failed);  // broken off: nothing has been written
        if (r == ClusterAnswer::end_without) {
            if (scan.options.manual() && words.clusters_linked == 0)
                end_run(Exit::manual_start);  // the file would get no cluster
            e.set_size(collected.bytes_collected);
            break;
        }
        if (r == ClusterAnswer::take || r == ClusterAnswer::take_and_end) {
            take(scan, entry, c);
            if (r == ClusterAnswer::take_and_end)
                e.set_size(collected.bytes_collected);
        }
        ++c;
    }

    collected.file_first_cluster = e.first_cluster(dp.fat32);
    collected.cluster_bitmap.mark(collected.file_first_cluster);
    // The chain writer starts at the first cluster and writes back every
    // window it leaves. The walk's last window holds no change; left in
    // place it would be written for nothing when a long file's walk ended in
    // a later window, so the window goes back to the first cluster, which
    // the chain writer would read next anyway.
    drive.fat().walk_to(collected.file_first_cluster);
    return 0;
}

ClusterAnswer ClusterDialogues::confirm_cluster(Cluster cluster, uint32_t file_size,
                                                uint32_t bytes_collected) {
    const uint32_t missing = file_size - bytes_collected;
    if (cluster == collected_.first_skipped_cluster) {
        // Back at the first cluster the user turned down: every free cluster
        // has been offered once.
        print_message(Msg::no_further_free_cluster);
        collected_.skip_state = 2;
        ClusterAnswer r = ask_finish_file(drive_, cluster, missing, collected_.skip_state);
        if (r == ClusterAnswer::skip)
            r = ClusterAnswer::break_off;
        err_char('\n');
        return r;
    }
    if (bytes_collected == 0)
        dialogues_shown = 0;
    if (show_cluster(drive_.fat(), cluster, text_, view_modes(options_)) == PauseAnswer::break_off) {
        err_char('\n');
        return ClusterAnswer::break_off;
    }
    const ClusterAnswer r = !options_.manual() && dialogues_shown == 0
                                ? first_cluster_notice(drive_, cluster)
                                : cluster_question(drive_, collected_, cluster, missing);
    ++dialogues_shown;
    err_char('\n');
    return r;
}

ClusterAnswer ask_finish_file(const ScanDrive& drive, Cluster cluster, uint32_t missing, int16_t skip_state) {
    const uint16_t cluster_bytes = drive.params().cluster_bytes();
    err_char('\n');
    for (;;) {
        print_message(Msg::ask_make_file);
        const unsigned key = dos_read_key();
        if (is_printable_ascii(key))
            err_char(static_cast<uint8_t>(key));
        if (key == 'n' || key == 'N')
            return ClusterAnswer::skip;
        if (key == kCtrlC) {
            print_message(Msg::forced_end);
            return ClusterAnswer::break_off;
        }
        if (key != 'y' && key != 'Y')
            continue;
        // The sizes are whole clusters, so this cluster either completes
        // the file or leaves at least one more missing.
        missing = missing <= cluster_bytes ? 0 : missing - cluster_bytes;
        if (missing == 0)
            return ClusterAnswer::take_and_end;
        if (skip_state == 2)
            return ClusterAnswer::end_without;
        err_char('\n');
        for (;;) {
            if (english_texts())
                err_printf("\rCluster %s ", cluster_text(cluster, drive.fat().kind()).c_str());
            else
                err_printf("\rクラスタ番号 %s ", cluster_text(cluster, drive.fat().kind()).c_str());
            print_message(Msg::ask_use_too);
            const unsigned second = dos_read_key();
            if (is_printable_ascii(second))
                err_char(static_cast<uint8_t>(second));
            if (second == 'y' || second == 'Y')
                return ClusterAnswer::take_and_end;
            if (second == 'n' || second == 'N')
                return ClusterAnswer::end_without;
            if (second == kCtrlC) {
                print_message(Msg::forced_end);
                return ClusterAnswer::break_off;
            }
        }
    }
}

}  // namespace tarvix
