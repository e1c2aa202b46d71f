#!/bin/sh
# Installs what the tests need (when missing), then builds and runs the whole
# suite three times: in a normal Debug build, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and in a Release build (where the optimiser
# finds other things to warn about). Warnings are errors here, and a test
# whose judge (mkfs.fat, fsck.fat, mtools, tmux) is missing fails instead of
# skipping. Last, the fuzz target is built with clang and run for a fixed
# number of executions from a fresh seed corpus.
set -eu
cd "$(dirname "$0")"

need=""
for pkg in cmake g++ clang libclang-rt-14-dev make libgtest-dev dosfstools mtools tmux man-db; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
    echo "installing:$need"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
    else
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
    fi
fi

export TARVIX_REQUIRE_JUDGES=1
jobs=$(nproc)
for variant in normal sanitize release; do
    dir=build-test-$variant
    type=Debug
    sanitize=OFF
    [ "$variant" = sanitize ] && sanitize=ON
    [ "$variant" = release ] && type=Release
    echo "== $variant build"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=$type -DTARVIX_SANITIZE=$sanitize -DTARVIX_WERROR=ON >/dev/null
    cmake --build "$dir" -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done

# The same fixed seed every time, so that CI does not fail on a fault found
# by chance in a change that did not make it; long runs (README) explore.
echo "== fuzz target (clang, libFuzzer)"
dir=build-test-fuzz
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_COMPILER=clang++ \
    -DTARVIX_FUZZ=ON -DTARVIX_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target tarvix-fuzz
rm -rf "$dir/corpus" "$dir/found"
mkdir -p "$dir/found"
tests/fuzz/make_corpus.sh "$dir/corpus"
"$dir/tarvix-fuzz" -runs=20000 -seed=1 -max_len=65536 -dict=tests/fuzz/fat.dict -timeout=30 \
    -rss_limit_mb=2048 -artifact_prefix="$dir/" "$dir/found" "$dir/corpus" tests/fuzz/regression </dev/null
echo "== all tests passed"
