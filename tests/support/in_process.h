// Runs parts of Tarvix inside the test process: a fresh run state, images
// mounted from memory, scripted keys, and the console captured. Code that ends
// the run throws RunEnded, and run() catches it.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_capture.h"
#include "disk/volume.h"
#include "memory_store.h"
#include "scripted_keys.h"

namespace tarvix::test {

class InProcess {
  public:
    InProcess();
    ~InProcess();
    InProcess(const InProcess&) = delete;
    InProcess& operator=(const InProcess&) = delete;

    // Mounts the bytes as drive letter; the returned store can be told to
    // fail. The bytes are shared: the test sees every write.
    MemoryStore* mount(char letter, std::shared_ptr<std::vector<uint8_t>> bytes, int partition = 0);

    // Keys in batches (see ScriptedKeys): {"", "y"} answers the first
    // question with y.
    void keys(std::vector<std::string> batches);
    // Keys not read yet, in every batch.
    size_t keys_left() const { return keys_->keys_left(); }

    // Runs f; returns the exit code it ended the run with, or kReturned.
    // Ended, the run has its console flushed, and no more: a test that wants
    // the close of a whole run (the volumes finished, the terminal restored)
    // calls finish_run itself.
    static constexpr int kReturned = -1000;
    int run(const std::function<void()>& f);

    // What the console received since the start (or the last call).
    ConsoleCapture output();

  private:
    std::unique_ptr<ScriptedKeys> keys_;
    ConsoleRecorder console_;
};

}  // namespace tarvix::test
