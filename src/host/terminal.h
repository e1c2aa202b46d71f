// Keys as DOS delivers them (function 07h without echo, 0Bh key waiting), read
// from a terminal in raw mode, from a pipe, or in tests from a script.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvix::host {

// A replaceable source of key codes (0-255).
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual int read_key() = 0;
    virtual bool key_waiting() = 0;
};

// Keys for in-process tests, typed in batches: a batch stands for what the
// user types at one moment. The first batch is typed ahead, before the run
// starts, and is waiting at once; each further batch arrives only when the
// program reads a key after the one before is used up (the user answers after
// the prompt has appeared). So {"", "y"} answers the first question with y.
// When every batch is used up, a read returns 3, as the end of a pipe does.
class ScriptedKeys : public KeySource {
public:
    explicit ScriptedKeys(std::vector<std::string> batches) : batches_(std::move(batches)) {}
    int read_key() override;
    bool key_waiting() override;
    // Keys still unread, in every batch.
    size_t keys_left() const;

private:
    std::vector<std::string> batches_;
    size_t batch_ = 0;
    size_t pos_ = 0;
};

// nullptr restores the standard input.
void set_key_source(KeySource* source);

// Flush standard output, then one key (0-255) / whether one is waiting.
int read_key();
bool key_waiting();

// Puts a terminal on standard input into raw mode for the run (no echo, no
// line editing, no signals from Ctrl-C or Ctrl-Z, no flow control, CR kept),
// ignores SIGINT, and arranges for the terminal to be restored on SIGTERM and
// SIGHUP. Does nothing when standard input is not a terminal.
void terminal_start();

// Gives the terminal back its settings. Safe to call more than once.
void terminal_restore();

}  // namespace tarvix::host
