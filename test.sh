#!/bin/sh
# Installs what the tests need (when missing), then builds and runs the whole
# suite twice: in a normal build and with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")"

need=""
for pkg in cmake g++ make libgtest-dev dosfstools mtools tmux; do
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

jobs=$(nproc)
for variant in normal sanitize; do
    dir=build-test-$variant
    opt=OFF
    [ "$variant" = sanitize ] && opt=ON
    echo "== $variant build"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DTARVIX_SANITIZE=$opt >/dev/null
    cmake --build "$dir" -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done
echo "== all tests passed"
