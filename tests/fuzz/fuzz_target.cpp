// The libFuzzer target: each input is an image and a trailer that chooses
// the run (see fuzz_input.h). A run that breaks a rule aborts, so that the
// fuzzer keeps the input; sanitizer reports abort on their own.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tarvix::fuzz::Outcome o = tarvix::fuzz::run_input(data, size);
    if (!o.fault.empty()) {
        std::fprintf(stderr, "tarvix-fuzz: %s (exit code %d)\n", o.fault.c_str(), o.code);
        std::abort();
    }
    return 0;
}
