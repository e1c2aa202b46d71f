#include "scripted_keys.h"

namespace tarvix::test {

int ScriptedKeys::read_key() {
    while (batch_ < batches_.size() && pos_ >= batches_[batch_].size()) {
        ++batch_;
        pos_ = 0;
    }
    if (batch_ >= batches_.size())
        return 3;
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

}  // namespace tarvix::test
