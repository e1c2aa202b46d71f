// Keys as DOS delivers them (function 07h without echo, 0Bh key waiting), read
// from a terminal in raw mode, from a pipe, or from any other KeySource (the
// in-process tests type theirs from a script).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "host/console.h"

namespace tarvix::host {

// A replaceable source of key codes (0-255).
class KeySource {
  public:
    virtual ~KeySource() = default;
    virtual int read_key() = 0;
    virtual bool key_waiting() = 0;
    // Discards what was typed ahead: by default every key already waiting.
    virtual void drain_typed_ahead() {
        while (key_waiting()) read_key();
    }
};

// Keys read from a file descriptor.
//
// From a terminal (in raw mode): Enter (CR or LF) gives 0x0D, 0x7F and 0x08
// give 0x08, Ctrl-C gives 3, and the escape sequences of the cursor, editing
// and function keys give 0 followed by the DOS scan code, in their xterm and
// Linux console forms. A lone ESC gives 0x1B; it is told from the start of a
// sequence by a short wait for the next byte. Unknown sequences are swallowed
// whole, so no part of one ever arrives as a key.
//
// From a pipe or a file each byte is one key, unchanged, except that a line
// end (LF, CR or CR LF) is one Enter key (0x0D). What was written ahead there
// is meant as answers, so draining drops only what typing leaves behind the
// answer just read: the trail byte of a double-byte character whose lead byte
// it was, and a line end directly after it. So "y5\r" and "y\n5\n" both
// answer a yes/no question and then a count.
//
// In UTF-8 mode a typed character arrives as its code page 932 bytes, one key
// each; a character code page 932 lacks is dropped. At the end of input no key
// waits and a read gives 3, which every dialogue takes as a forced end.
class FdKeys : public KeySource {
  public:
    enum class Kind { Terminal, Stream };
    FdKeys(int fd, Kind kind, ConsoleMode encoding) : fd_(fd), kind_(kind), encoding_(encoding) {}
    int read_key() override;
    bool key_waiting() override;  // never waits for a key that has not been typed
    void drain_typed_ahead() override;

  private:
    static constexpr int kTimedOut = -1;
    static constexpr int kEnded = -2;
    int next_byte(int timeout_ms);
    bool readable_now();
    void decode_key(int first);
    void decode_escape();
    void decode_csi();
    void decode_ss3();
    void decode_utf8(int first);
    void push_extended(uint8_t scan_code);

    int fd_;
    Kind kind_;
    ConsoleMode encoding_;
    std::deque<uint8_t> keys_;  // decoded and not yet read
    int pushback_ = -1;         // a byte read ahead that starts the next key
    bool ended_ = false;
    int last_key_ = -1;              // the key read last
    bool answer_undrained_ = false;  // no drain since the last key was read
};

// nullptr restores the standard input (read afresh by a new FdKeys).
void set_key_source(KeySource* source);

// Flush standard output, then one key (0-255) / whether one is waiting.
int read_key();
bool key_waiting();
// Discards the keys typed ahead, as the key source understands them.
void drain_typed_ahead();

// Puts a terminal on standard input into raw mode for the run (no echo, no
// line editing, no signals from Ctrl-C or Ctrl-Z, no flow control, CR kept),
// and arranges for the terminal to be restored at exit and on SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE, which then end the process with 128 + the signal.
// SIGINT is ignored by the start-up. Does nothing when standard input is not
// a terminal.
void terminal_start();

// Gives the terminal back its settings. Safe to call more than once.
void terminal_restore();

}  // namespace tarvix::host
