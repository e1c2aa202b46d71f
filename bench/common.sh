# shellcheck shell=sh
# Sourced by the benchmark scripts, from the top of the tree.

# build_tarvix BUILD-DIR JOBS: a Release tarvix in BUILD-DIR, without the tests.
build_tarvix() {
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$1" -j"$2" --target tarvix >/dev/null
}

# make_work NAME: $work, a new directory /tmp/tarvix-NAME.XXXXXX, removed when
# the script ends.
make_work() {
    work=$(mktemp -d "/tmp/tarvix-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# bench_start NAME JOBS ROUNDS "$@": $build and $rounds from the script's
# arguments [build-dir] [rounds] (build-bench and ROUNDS when not given), a
# Release tarvix built there with JOBS jobs, and $work (see make_work).
bench_start() {
    build=${4:-build-bench}
    # shellcheck disable=SC2034 # the sourcing script reads it
    rounds=${5:-$3}
    build_tarvix "$build" "$2"
    make_work "$1"
}
