// Keys for in-process tests, typed in batches: a batch stands for what the
// user types at one moment. The first batch is typed ahead, before the run
// starts, and is waiting at once; each further batch arrives only when the
// program reads a key after the one before is used up (the user answers after
// the prompt has appeared). So {"", "y"} answers the first question with y.
// When every batch is used up, a read returns 3, as the end of a pipe does.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host/terminal.h"

namespace tarvix::test {

class ScriptedKeys : public host::KeySource {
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

}  // namespace tarvix::test
