#include "host/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "base/cp932.h"
#include "base/keys.h"
#include "base/utf8.h"
#include "host/console.h"
#include "host/encoding.h"
#include "host/host_state.h"

namespace tarvix::host {

namespace {

// DOS scan codes of the extended keys.
constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanF6 = 0x40;
constexpr uint8_t kScanHome = 0x47;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanPgUp = 0x49;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanEnd = 0x4F;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanPgDn = 0x51;
constexpr uint8_t kScanIns = 0x52;
constexpr uint8_t kScanDel = 0x53;
constexpr uint8_t kScanF11 = 0x85;
constexpr uint8_t kScanF12 = 0x86;

// A terminal sends the bytes of one key's sequence together, so a lone ESC is
// an ESC after which nothing follows within this time. Once a sequence has
// begun (ESC [ or ESC O) its rest is awaited longer: a sequence split over
// two reads must not leak its tail as typed keys.
constexpr int kEscapeWaitMs = 50;
constexpr int kSequenceWaitMs = 500;
constexpr size_t kMaxSequenceParams = 16;

KeySource& current_source() {
    HostState& state = host_state();
    if (state.key_source != nullptr)
        return *state.key_source;
    if (!state.stdin_keys) {
        const FdKeys::Kind kind = ::isatty(0) ? FdKeys::Kind::Terminal : FdKeys::Kind::Stream;
        state.stdin_keys = std::make_unique<FdKeys>(0, kind, console_mode());
    }
    return *state.stdin_keys;
}

// The terminal's settings from before the run. Only async-signal-safe calls
// touch them, since the signal handlers restore them too.
termios saved_termios;
volatile sig_atomic_t raw_active = 0;
bool exit_handler_registered = false;

void restore_now() {
    if (raw_active == 0)
        return;
    ::tcsetattr(0, TCSANOW, &saved_termios);
    raw_active = 0;
}

extern "C" void restore_and_leave(int sig) {
    restore_now();
    ::_exit(128 + sig);
}

void restore_at_exit() {
    restore_now();
}

}  // namespace

int FdKeys::read_key() {
    while (keys_.empty()) {
        if (ended_ && pushback_ < 0)
            return kCtrlC;
        const int b = next_byte(-1);
        if (b >= 0)
            decode_key(b);
    }
    const uint8_t key = keys_.front();
    keys_.pop_front();
    last_key_ = key;
    answer_undrained_ = true;
    return key;
}

void FdKeys::drain_typed_ahead() {
    if (kind_ == Kind::Terminal) {
        KeySource::drain_typed_ahead();
        return;
    }
    // Once per answer: a second drain before the next key is read would
    // take a line end that belongs to the next answer.
    if (!answer_undrained_)
        return;
    answer_undrained_ = false;
    if (last_key_ >= 0 && cp932::is_lead(static_cast<uint8_t>(last_key_)) && key_waiting() &&
        cp932::is_trail(keys_.front())) {
        keys_.pop_front();
    }
    if (key_waiting() && keys_.front() == kEnter)
        keys_.pop_front();
}

bool FdKeys::key_waiting() {
    while (keys_.empty()) {
        if (pushback_ < 0) {
            if (ended_ || !readable_now())
                return false;
        }
        // A byte is there, so this read does not wait for the user; it may
        // wait the short time that tells a lone ESC from a sequence.
        const int b = next_byte(-1);
        if (b >= 0)
            decode_key(b);
    }
    return true;
}

bool FdKeys::readable_now() {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, 0);
        if (r >= 0)
            return r > 0;  // a hang-up or an error is readable too: the read then ends the input
        if (errno != EINTR)
            return false;
    }
}

// The next byte of input: a byte, kTimedOut when timeout_ms (if not negative)
// passed without one, or kEnded at the end of input or on a read error.
int FdKeys::next_byte(int timeout_ms) {
    if (pushback_ >= 0) {
        const int b = pushback_;
        pushback_ = -1;
        return b;
    }
    if (ended_)
        return kEnded;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (timeout_ms >= 0) {
            const int r = ::poll(&p, 1, timeout_ms);
            if (r == 0)
                return kTimedOut;
            if (r < 0 && errno == EINTR)
                continue;
        }
        unsigned char c;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever started us.
            if (timeout_ms >= 0)
                return kTimedOut;
            ::poll(&p, 1, -1);
            continue;
        }
        ended_ = true;
        return kEnded;
    }
}

void FdKeys::push_extended(uint8_t scan_code) {
    keys_.push_back(0);
    keys_.push_back(scan_code);
}

void FdKeys::decode_key(int first) {
    if (kind_ == Kind::Terminal) {
        switch (first) {
            case kEsc:
                decode_escape();
                return;
            case '\r':
            case '\n':
                keys_.push_back(kEnter);
                return;
            case 0x7F:
            case kBackspace:
                keys_.push_back(kBackspace);
                return;
            case 0:
                // Ctrl-@ or a line break: a lone 0 would make the next key
                // look like a scan code.
                return;
            default:
                break;
        }
    } else if (first == '\r' || first == '\n') {
        // CR LF written together is one line end, as is either alone.
        if (first == '\r' && readable_now()) {
            const int next = next_byte(-1);
            if (next >= 0 && next != '\n')
                pushback_ = next;
        }
        keys_.push_back(kEnter);
        return;
    }
    if (encoding_ == ConsoleMode::Utf8 && first >= 0x80) {
        decode_utf8(first);
        return;
    }
    keys_.push_back(static_cast<uint8_t>(first));
}

void FdKeys::decode_escape() {
    const int c = next_byte(kEscapeWaitMs);
    if (c == kTimedOut || c == kEnded) {
        keys_.push_back(kEsc);
        return;
    }
    if (c == '[') {
        decode_csi();
        return;
    }
    if (c == 'O') {
        decode_ss3();
        return;
    }
    // ESC and a printable character together are Alt with that key, which
    // has no code here. Anything else followed a lone ESC.
    if (c >= 0x20 && c <= 0x7E)
        return;
    keys_.push_back(kEsc);
    pushback_ = c;
}

namespace {

// The scan code of the cursor keys and F1 to F4 that end a CSI or SS3
// sequence with a letter (ESC [ A, ESC O P, ESC [ 1 ; 5 C ...), 0 for none.
uint8_t final_byte_scan_code(int c) {
    switch (c) {
        case 'A':
            return kScanUp;
        case 'B':
            return kScanDown;
        case 'C':
            return kScanRight;
        case 'D':
            return kScanLeft;
        case 'H':
            return kScanHome;
        case 'F':
            return kScanEnd;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return static_cast<uint8_t>(kScanF1 + (c - 'P'));
        default:
            return 0;
    }
}

}  // namespace

// ESC [ has been read: parameter and intermediate bytes, then a final byte.
void FdKeys::decode_csi() {
    int c = next_byte(kSequenceWaitMs);
    if (c == '[') {
        // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
        const int f = next_byte(kSequenceWaitMs);
        if (f >= 'A' && f <= 'E') {
            push_extended(static_cast<uint8_t>(kScanF1 + (f - 'A')));
        } else if (f >= 0 && (f < 0x40 || f > 0x7E)) {
            pushback_ = f;
        }
        return;
    }
    std::string params;
    while (c >= 0x20 && c <= 0x3F) {
        if (params.size() < kMaxSequenceParams)
            params.push_back(static_cast<char>(c));
        c = next_byte(kSequenceWaitMs);
    }
    if (c < 0)
        return;  // the sequence broke off: what came of it is dropped
    if (c > 0x7E || c < 0x40) {
        pushback_ = c;  // not part of a sequence: it starts the next key
        return;
    }
    // The first parameter names the key in the "~" forms; a second one
    // (xterm's modifiers, as in ESC [ 1 ; 5 C) is not looked at.
    int number = 0;
    for (char p : params) {
        if (p < '0' || p > '9')
            break;
        number = number * 10 + (p - '0');
    }
    if (c != '~') {
        const uint8_t scan = final_byte_scan_code(c);
        if (scan != 0)
            push_extended(scan);
        return;  // a key DOS had no code for, when none
    }
    switch (number) {
        case 1:
        case 7:
            push_extended(kScanHome);
            return;
        case 2:
            push_extended(kScanIns);
            return;
        case 3:
            push_extended(kScanDel);
            return;
        case 4:
        case 8:
            push_extended(kScanEnd);
            return;
        case 5:
            push_extended(kScanPgUp);
            return;
        case 6:
            push_extended(kScanPgDn);
            return;
        case 23:
            push_extended(kScanF11);
            return;
        case 24:
            push_extended(kScanF12);
            return;
        default:
            break;
    }
    if (number >= 11 && number <= 15) {
        push_extended(static_cast<uint8_t>(kScanF1 + (number - 11)));
    } else if (number >= 17 && number <= 21) {
        push_extended(static_cast<uint8_t>(kScanF6 + (number - 17)));
    }
}

// ESC O has been read: xterm's cursor keys in application mode and F1 to F4,
// possibly with a modifier parameter before the final byte.
void FdKeys::decode_ss3() {
    int c = next_byte(kSequenceWaitMs);
    for (size_t n = 0; c >= 0x20 && c <= 0x3F && n < kMaxSequenceParams; ++n) c = next_byte(kSequenceWaitMs);
    if (c < 0)
        return;
    if (c < 0x40 || c > 0x7E) {
        pushback_ = c;
        return;
    }
    const uint8_t scan = final_byte_scan_code(c);
    if (scan != 0)
        push_extended(scan);
}

// A UTF-8 character typed or piped in UTF-8 mode becomes the code page 932
// bytes of the same character, one key each.
void FdKeys::decode_utf8(int first) {
    const size_t length = utf8::sequence_length(static_cast<uint8_t>(first));
    if (length < 2)
        return;  // not the start of a character
    std::string character(1, static_cast<char>(first));
    // The rest of a character comes with its first byte (a terminal sends it
    // in one go, a script writes it in one write). The wait is bounded even on
    // a pipe, so that the key-waiting test never blocks on a character whose
    // rest never comes; such a broken character is dropped.
    while (character.size() < length) {
        const int c = next_byte(kSequenceWaitMs);
        if (c < 0)
            return;
        if ((c & 0xC0) != 0x80) {
            pushback_ = c;
            return;
        }
        character.push_back(static_cast<char>(c));
    }
    std::string cp932;
    if (!utf8_to_cp932(character, &cp932))
        return;
    for (char b : cp932) keys_.push_back(static_cast<uint8_t>(b));
}

void set_key_source(KeySource* s) {
    host_state().key_source = s;
    if (s == nullptr)
        host_state().stdin_keys.reset();
}

int read_key() {
    console_flush();
    return current_source().read_key();
}

bool key_waiting() {
    console_flush();
    return current_source().key_waiting();
}

void drain_typed_ahead() {
    console_flush();
    current_source().drain_typed_ahead();
}

void terminal_start() {
    if (raw_active != 0 || !::isatty(0))
        return;
    if (::tcgetattr(0, &saved_termios) != 0)
        return;
    termios raw = saved_termios;
    // Keys one at a time as typed: no echo, no line editing, Ctrl-C, Ctrl-Z
    // and Ctrl-\ as plain bytes, Ctrl-S and Ctrl-Q too, CR not turned into LF,
    // all eight bits kept for code page 932. Output processing stays on, so a
    // line feed still starts a new line on the screen.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction action {};
    action.sa_handler = restore_and_leave;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &action, nullptr);
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(restore_at_exit);
    }
    // Marked before the change, so that a signal arriving during it restores.
    raw_active = 1;
    if (::tcsetattr(0, TCSANOW, &raw) != 0)
        raw_active = 0;
}

void terminal_restore() {
    restore_now();
}

}  // namespace tarvix::host
