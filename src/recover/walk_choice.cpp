#include "recover/walk_choice.h"

#include <string>
#include <vector>

#include "base/dir_entry.h"
#include "base/exit.h"
#include "base/keys.h"
#include "console/messages.h"
#include "console/print.h"
#include "dos/dos_services.h"
#include "fat/fat_window.h"
#include "host/host_texts.h"
#include "host/locale.h"
#include "recover/content_check.h"
#include "recover/scan.h"

namespace tarvix {

namespace {

// The line goes to standard error as code page 932 bytes (a name reaches
// the console in its encoding as the listing showed it), in Japanese where
// the run speaks it.
void say_text(const std::string& english) {
    const std::string text = host::host_language() == host::Language::Japanese
                                 ? host::japanese_host_lines(english, true)
                                 : english;
    err_write(text.data(), text.size());
}

void say(const std::string& line) {
    say_text("tarvix: " + line + "\n");
}

// 1 or 2 from the user.
int ask_which_walk() {
    for (;;) {
        drain_keys();
        say_text("tarvix: which walk? [1/2/ESC] : ");
        const unsigned key = dos_read_key();
        if (key == kCtrlC) {
            err_char('\n');
            fail(Msg::forced_end, Exit::aborted);
        }
        if (key == '1' || key == '2') {
            err_char(static_cast<uint8_t>(key));
            err_char('\n');
            drain_keys();
            return key == '1' ? 1 : 2;
        }
        if (key == kEsc) {
            err_char('\n');
            drain_keys();
            end_run(Exit::ok);
        }
        err_char('\n');
    }
}

}  // namespace

std::optional<DirectoryClaims> choose_walk(Scan& scan, const uint8_t* entry, uint32_t needed) {
    const ScanDrive& drive = scan.drive;
    const DirEntry e{const_cast<uint8_t*>(entry)};
    const Cluster first = e.first_cluster(drive.params().fat32);
    DirectoryClaims claims = DirectoryClaims::gather(drive, scan.words, scan.words.dir_start_cluster);
    const std::vector<Cluster> plain = plan_walk(drive, scan.words, first, needed, nullptr);
    const std::vector<Cluster> around = plan_walk(drive, scan.words, first, needed, &claims);
    // The walks looked the FAT up from the first cluster on; the collection
    // starts its walk there again.
    drive.fat().start_at(first);
    if (scan.options.viewing())
        return claims;
    if (plain == around)
        return std::nullopt;

    const std::string name = claim_name(entry);
    // The count question leaves the cursor on its line.
    err_char('\n');
    say(name + ": the two walks take different clusters:");
    say("  1 (the next free clusters): " + cluster_runs_text(plain, drive.fat().kind()));
    say("  2 (around the other deleted files' clusters): " + cluster_runs_text(around, drive.fat().kind()));
    // The content of each walk may tell: a walk that took another file's
    // clusters usually breaks the format where they begin.
    const uint32_t size = scan.search.entry_old_size();
    const ContentVerdict checks[2] = {check_chain_content(drive.params(), entry, size, plain),
                                      check_chain_content(drive.params(), entry, size, around)};
    drive.fat().start_at(first);
    for (int walk = 0; walk < 2; ++walk) {
        const ContentVerdict& good = checks[walk];
        const ContentVerdict& bad = checks[1 - walk];
        if (good.result == ContentResult::passes && bad.result == ContentResult::fails) {
            say(name + ": walk " + std::to_string(walk + 1) + " passes the " + good.kind +
                " check and walk " + std::to_string(2 - walk) + " does not (" + bad.reason + "): walk " +
                std::to_string(walk + 1) + " is taken");
            if (walk == 0)
                return std::nullopt;
            return claims;
        }
    }
    if (ask_which_walk() == 1)
        return std::nullopt;
    return claims;
}

}  // namespace tarvix
