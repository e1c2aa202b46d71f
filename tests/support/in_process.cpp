#include "in_process.h"

#include "base/exit.h"
#include "base/run_state.h"
#include "fat/fat_window.h"
#include "host/drives.h"

namespace tarvix::test {

InProcess::InProcess() {
    reset_run_state();
    reset_fat_windows();
    host::unmount_all();
    host::clear_substs();
    host::set_dry_run(false);
    host::console_set_mode(host::ConsoleMode::Cp932);
    set_end_run_throws(true);
    keys({});
    host::console_capture_start();
}

InProcess::~InProcess() {
    host::console_capture_take();
    host::set_key_source(nullptr);
    set_end_run_throws(false);
    host::unmount_all();
    host::clear_substs();
    host::set_dry_run(false);
    reset_run_state();
    reset_fat_windows();
}

host::MemoryStore* InProcess::mount(char letter, std::shared_ptr<std::vector<uint8_t>> bytes, int partition) {
    auto store = std::make_unique<host::MemoryStore>(std::move(bytes));
    host::MemoryStore* raw = store.get();
    std::string error, warning;
    if (!host::mount_store(letter, std::move(store), partition, std::string("mem:") + letter, &error,
                           &warning)) {
        throw std::runtime_error("mount failed: " + error);
    }
    host::reset_drive_table();
    return raw;
}

void InProcess::keys(std::vector<std::string> batches) {
    keys_ = std::make_unique<host::ScriptedKeys>(std::move(batches));
    host::set_key_source(keys_.get());
}

int InProcess::run(const std::function<void()>& f) {
    try {
        f();
    } catch (const RunEnded& ended) {
        return ended.code;
    }
    return kReturned;
}

host::ConsoleCapture InProcess::output() {
    host::ConsoleCapture c = host::console_capture_take();
    host::console_capture_start();
    return c;
}

}  // namespace tarvix::test
