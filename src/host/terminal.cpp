#include "host/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/console.h"

namespace tarvix::host {

namespace {

KeySource* source = nullptr;
bool input_ended = false;

int stdin_read_key() {
    if (input_ended) return 3;
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(0, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        input_ended = true;
        return 3;
    }
}

bool stdin_key_waiting() {
    if (input_ended) return false;
    pollfd p{0, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r <= 0) return false;
    if (p.revents & POLLIN) return true;
    input_ended = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return false;
}

}  // namespace

int ScriptedKeys::read_key() {
    while (batch_ < batches_.size() && pos_ >= batches_[batch_].size()) {
        ++batch_;
        pos_ = 0;
    }
    if (batch_ >= batches_.size()) return 3;
    return static_cast<unsigned char>(batches_[batch_][pos_++]);
}

bool ScriptedKeys::key_waiting() {
    // Only the batch being typed is waiting; the next one comes after a read.
    return batch_ < batches_.size() && pos_ < batches_[batch_].size();
}

size_t ScriptedKeys::keys_left() const {
    size_t n = 0;
    for (size_t b = batch_; b < batches_.size(); ++b) n += batches_[b].size() - (b == batch_ ? pos_ : 0);
    return n;
}

void set_key_source(KeySource* s) { source = s; }

int read_key() {
    console_flush();
    return source ? source->read_key() : stdin_read_key();
}

bool key_waiting() {
    console_flush();
    return source ? source->key_waiting() : stdin_key_waiting();
}

void terminal_start() {}
void terminal_restore() {}

}  // namespace tarvix::host
