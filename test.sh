#!/bin/sh
# Installs what the tests need (when missing), then builds and runs the whole
# suite three times: in a normal Debug build, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and in a Release build (where the optimiser
# finds other things to warn about). Warnings are errors here, and a test
# whose judge (mkfs.fat, fsck.fat, mtools, tmux) is missing fails instead of
# skipping.
set -eu
cd "$(dirname "$0")"

need=""
for pkg in cmake g++ make libgtest-dev dosfstools mtools tmux man-db; do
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
echo "== all tests passed"
