#!/bin/sh
# Installs what the tests need (when missing), then builds and runs the whole
# suite three times: in a normal Debug build, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and in a Release build (where the optimiser
# finds other things to warn about). Warnings are errors here, and a test
# whose judge (mkfs.fat, fsck.fat, mtools, tmux, sleuthkit's fls and istat,
# python3) is missing fails instead of skipping. The sources keep the layout
# of .clang-format, and the program's pass the checks of .clang-tidy. Last,
# the fuzz target is built with clang and run for a fixed number of
# executions from a fresh seed corpus.
set -eu
cd "$(dirname "$0")"

# Installs those of the named packages that are missing; the package lists
# are fetched once, before the first install.
updated=no
install_missing() {
    need=""
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
    done
    [ -n "$need" ] || return 0
    echo "installing:$need"
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root=sudo
    if [ "$updated" = no ]; then
        $as_root apt-get update -qq
        updated=yes
    fi
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
}

install_missing cmake g++ clang make libgtest-dev dosfstools mtools tmux man-db strace sleuthkit python3 libjpeg-turbo-progs \
    dpkg-dev file lintian
# The fuzzer's runtime and the static checker must be those of the clang that
# builds the fuzz target, whichever version the distribution's clang is.
llvm=$(echo __clang_major__ | clang++ -E -P -x c++ -)
case "$llvm" in
    '' | *[!0-9]*)
        echo "test.sh: cannot tell the version of clang++ (got '$llvm')" >&2
        exit 1
        ;;
esac
install_missing "libclang-rt-$llvm-dev" "clang-tidy-$llvm" "clang-format-$llvm"

export TARVIX_REQUIRE_JUDGES=1
jobs=$(nproc)

# The layout of .clang-format over the hand-written sources, C and C++, with
# the clang-format of the same version (another version lays some lines out
# otherwise). The code page 932 table is left as its generator writes it.
echo "== layout (clang-format-$llvm)"
find src tests tools bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) ! -path src/base/cp932_unicode.h |
    sort | xargs "clang-format-$llvm" --dry-run --Werror

# The checks of .clang-tidy over every source of the program, with the
# compile commands of the build in $1, one clang-tidy per core. Every
# finding fails.
tidy_errors='*'
tidy() {
    echo "== clang-tidy-$llvm"
    log="$1/clang-tidy.log"
    status=0
    find src -name '*.cpp' | sort |
        xargs -P "$jobs" -n 4 "clang-tidy-$llvm" -p "$1" --quiet --warnings-as-errors="$tidy_errors" \
            >"$log" 2>&1 || status=$?
    # clang-tidy's count, for each file, of the warnings it hid (those of the
    # system headers and of the checks left off).
    grep -v '^[0-9]* warnings\{0,1\} generated\.$' "$log" || true
    return "$status"
}

for variant in normal sanitize release; do
    dir=build-test-$variant
    type=Debug
    sanitize=OFF
    [ "$variant" = sanitize ] && sanitize=ON
    [ "$variant" = release ] && type=Release
    echo "== $variant build"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=$type -DTARVIX_SANITIZE=$sanitize -DTARVIX_WERROR=ON >/dev/null
    if [ "$variant" = normal ]; then tidy "$dir"; fi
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
