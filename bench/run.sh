#!/bin/sh
# Measures a listing of a directory of 10,000 entries (9,000 deleted) on a
# sparse 400 MB FAT16 image: whole-process wall time over several runs, bytes
# read from the image and the number of write calls, from strace.
#   bench/run.sh [build-dir]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
command -v strace >/dev/null 2>&1 || apt-get install -y -qq strace >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvix >/dev/null
img=$(mktemp /tmp/tarvix-bench.XXXXXX.img)
trap 'rm -f "$img" "$img.trace"' EXIT
python3 bench/make_image.py "$img"

python3 - "$build/tarvix" "$img" <<'PY'
import subprocess, sys, time
binary, img = sys.argv[1], sys.argv[2]
cmd = [binary, '--console=cp932', '--drive', 'C=' + img, 'C:\\DATA\\']
best = None
runs = 10
times = []
for _ in range(runs):
    t = time.perf_counter()
    subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append(time.perf_counter() - t)
times.sort()
print(f'wall time over {runs} runs: min {times[0]*1000:.1f} ms, median {times[runs//2]*1000:.1f} ms')
PY

strace -f -o "$img.trace" -e trace=pread64,write "$build/tarvix" --console=cp932 --drive "C=$img" 'C:\DATA\' \
    </dev/null >/dev/null 2>&1 || true
awk '
/pread64\(/ { n = $NF; if (n ~ /^[0-9]+$/) { bytes += n; reads++ } }
/write\(1,/ { out++ }
/write\(2,/ { err++ }
END {
    printf "image reads: %d pread calls, %d bytes (%.1f KiB)\n", reads, bytes, bytes / 1024
    printf "write calls: %d to standard output, %d to standard error\n", out, err
}' "$img.trace"
"$build/tarvix" --console=cp932 --drive "C=$img" 'C:\DATA\' </dev/null 2>&1 | tail -3
