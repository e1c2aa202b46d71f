/*
 * Resets the host's global state around a test and turns a RunEnded exception into an exit code
 * the test can check.
 */
#include "in_process.h"

#include "base/exit.h"
#include "drives/drives.h"
#include "host/console.h"
#include "host/host_state.h"

namespace tarvix::test {

InProcess::InProcess() {
    host::reset_host_state();
    // keys_left() dereferences keys_, so it must be set before a test scripts any keys.
    keys({});
    console_.start();
}

InProcess::~InProcess() {
    host::reset_host_state();
}

MemoryStore* InProcess::mount(char letter, std::shared_ptr<std::vector<uint8_t>> bytes, int partition) {
    auto store = std::make_unique<MemoryStore>(std::move(bytes));
    // Taken before the move below empties store; the caller gets a pointer it does not own.
    MemoryStore* raw = store.get();
    std::string error, warning;
    if (!host::mount_store(letter, std::move(store), partition, std::string("mem:") + letter, &error,
                           &warning)) {
        throw std::runtime_error("mount failed: " + error);
    }
    host::reset_drive_table();
    return raw;
}

void InProcess::keys(std::vector<std::string> batches) {
    keys_ = std::make_unique<ScriptedKeys>(std::move(batches));
    host::set_key_source(keys_.get());
}

int InProcess::run(const std::function<void()>& f) {
    try {
        // Exceptions other than RunEnded pass through to the test.
        f();
    } catch (const RunEnded& ended) {
        host::console_flush();
        return ended.code;
    }
    return kReturned;
}

ConsoleCapture InProcess::output() {
    ConsoleCapture c = console_.take();
    console_.start();
    return c;
}

}  // namespace tarvix::test
