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
python3 - "$img" "$img.trace" <<'PY'
import re, struct, sys
from collections import Counter
img, trace = sys.argv[1], sys.argv[2]
with open(img, 'rb') as f:
    boot = f.read(512)
bps, spc, reserved, fats, root_entries = struct.unpack_from('<HBHBH', boot, 11)
spf = struct.unpack_from('<H', boot, 22)[0]
first_root = reserved + fats * spf
first_data = first_root + root_entries * 32 // bps
reads = Counter()
calls = bytes_read = out_writes = err_writes = 0
for line in open(trace):
    m = re.search(r'pread64\(\d+, .*, (\d+), (\d+)\) = (\d+)', line)
    if m:
        count, offset, got = map(int, m.groups())
        calls += 1
        bytes_read += got
        for s in range(offset // bps, (offset + got) // bps):
            reads[s] += 1
    elif re.search(r'write\(1,', line):
        out_writes += 1
    elif re.search(r'write\(2,', line):
        err_writes += 1
fat = [n for s, n in reads.items() if reserved <= s < reserved + spf]
data = [n for s, n in reads.items() if s >= first_data]
print(f'image reads: {calls} pread calls, {bytes_read} bytes ({bytes_read / 1024:.1f} KiB)')
print(f'  FAT sectors read: {len(fat)} of {spf}, each at most {max(fat)} times '
      f'(the free-space count at start reads the FAT once, the windows of the scan overlap by one sector)')
print(f'  directory sectors read: {len(data)}, each at most {max(data)} times')
print(f'write calls: {out_writes} to standard output, {err_writes} to standard error')
PY
