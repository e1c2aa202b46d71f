/*
 * Prints a prompt, reads keys through the DOS services and turns them into an answer for the
 * caller. The yes/no question and the cluster count pass Ctrl-C to fail, while the pause hands it
 * back as a return value. Typed-ahead keys are discarded before the yes/no question but can answer
 * the other two.
 */
#include "console/prompts.h"

#include "base/exit.h"
#include "base/keys.h"
#include "base/numbers.h"
#include "console/messages.h"
#include "console/print.h"
#include "dos/dos_services.h"

namespace tarvix {

void drain_keys() {
    dos_drain_keys();
}

Answer ask_yes_no_esc(Question question) {
    for (;;) {
        drain_keys();
        print_message(question == Question::shrink ? Msg::ask_shrink : Msg::ask_allocate_file);
        const unsigned key = dos_read_key();
        if (key == kCtrlC)
            fail(Msg::forced_end, Exit::aborted);
        if (key == 'y' || key == 'Y') {
            out_char(static_cast<uint8_t>(key));
            drain_keys();
            return Answer::yes;
        }
        // No leaves any further typed-ahead keys waiting.
        if (key == 'n' || key == 'N')
            return Answer::no;
        if (key == kEsc) {
            drain_keys();
            return Answer::esc;
        }
        // Anything else asks again on the same line; the scan code of an
        // extended key is removed by the next drain.
    }
}

int32_t ask_cluster_count(int digits) {
    char entry[10];
    // Nine characters and the NUL just fill entry, and 999999999 still fits int32_t.
    digits = digits < 1 ? 1 : digits > 9 ? 9 : digits;
    print_message(Msg::ask_cluster_count);
    int count = 0;
    // The last allowed character ends the entry without Enter, so it cannot be erased: with digits
    // 5, the fifth one does.
    while (count < digits) {
        const unsigned key = dos_read_key();
        if (key == kCtrlC)
            fail(Msg::forced_end, Exit::aborted);
        if (key == kEnter)
            break;
        if (key >= 0x20 && key <= 0x7E) {
            entry[count++] = static_cast<char>(key);
            out_char(static_cast<uint8_t>(key));
        } else if (key == kBackspace) {
            if (count > 0) {
                out_write("\b \b", 3);
                --count;
            }
        } else {
            // Drops an extended key's second code, which could pass for a typed character: Up
            // sends 0, then 0x48, an 'H'.
            drain_keys();
        }
    }
    entry[count] = '\0';
    const int32_t value = parse_decimal(entry);
    out_char('\n');
    return value;
}

PauseAnswer pause_screen(Cluster cluster, FatKind kind) {
    if (english_texts())
        err_printf("Cluster (%s) | ", cluster_text(cluster, kind).c_str());
    else
        err_printf("クラスタ番号 (%s) | ", cluster_text(cluster, kind).c_str());
    print_message(Msg::press_any_key);
    // Keys typed ahead are not drained: a waiting key answers the pause.
    if (dos_read_key() == kCtrlC) {
        print_message(Msg::forced_end);
        return PauseAnswer::break_off;
    }
    // Blanks the pause line and returns to column 0, so later output starts there.
    out_printf("\r                                              \r");
    return PauseAnswer::go_on;
}

}  // namespace tarvix
