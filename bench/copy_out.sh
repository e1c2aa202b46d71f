#!/bin/sh
# Measures copying a deleted file out with --to: the 100 MiB file (3,200
# clusters of 32 KiB, in a row) of bench/rebuild.sh's image, against a floor
# program that preads the same clusters and writes them to a new file with
# one fdatasync (bench/copy_floor.c). Both write into the same directory and
# run in interleaved rounds, so that the load of the machine falls on both
# alike; reports the median wall time of each and their ratio, and from
# strace Tarvix's flushes and the bytes it read from the image.
#   bench/copy_out.sh [build-dir] [rounds]
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
bench_start copy-out "$(nproc)" 15 "$@"
cc -O2 -o "$build/copy_floor" bench/copy_floor.c
img=$work/big.img
set -- $(python3 bench/make_rebuild_image.py "$img" contiguous)
first_data=$1 clusters=$4
mkdir "$work/out"
python3 - "$build" "$img" "$first_data" "$clusters" "$work/out" "$rounds" <<'PY'
import os, re, statistics, subprocess, sys, time
build, img = sys.argv[1:3]
first_data, clusters = int(sys.argv[3]), int(sys.argv[4])
out, rounds = sys.argv[5], int(sys.argv[6])
cluster_bytes, first = 32768, 1000
offset = (first_data + (first - 2) * 64) * 512
length = clusters * cluster_bytes
env = dict(os.environ, TARVIX_UNDO_DIR=os.path.join(out, '..', 'undo'))
tarvix = [os.path.join(build, 'tarvix'), '--console=cp932', '--to', out, '--drive', 'C=' + img, 'C:\\BIG.DAT']
floor = [os.path.join(build, 'copy_floor'), img, str(offset), str(length), os.path.join(out, 'floor.dat')]

def clear():
    for name in os.listdir(out):
        os.unlink(os.path.join(out, name))

def timed(cmd, keys=b''):
    clear()
    t = time.perf_counter()
    r = subprocess.run(cmd, input=keys, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f'{cmd[0]}: exit {r.returncode}: {r.stderr[-300:]!r}')
    return elapsed

keys = b'y%d\r' % clusters
# A first run of each, not counted, so that both find the image in the page cache.
timed(tarvix, keys)
timed(floor)
ours, base = [], []
for _ in range(rounds):
    ours.append(timed(tarvix, keys))
    base.append(timed(floor))
clear()
t, f = statistics.median(ours) * 1000, statistics.median(base) * 1000
print(f'copy-out of {length >> 20} MiB ({clusters} clusters of 32 KiB), median of {rounds} interleaved rounds:')
print(f'  tarvix --to: {t:.1f} ms, floor (pread, write, one fdatasync): {f:.1f} ms, ratio {t / f:.2f}')
trace = os.path.join(out, '..', 'trace')
clear()
subprocess.run(['strace', '-f', '-y', '-o', trace, '-e', 'trace=pread64,write,fdatasync,fsync'] + tarvix,
               input=keys, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=True)
reads = syncs = 0
read_bytes = 0
for line in open(trace):
    m = re.search(r'pread64\(\d+<([^>]*)>, .*\) = (\d+)', line)
    if m and m.group(1) == img:
        reads += 1
        read_bytes += int(m.group(2))
    if re.search(r'(fdatasync|fsync)\(', line):
        syncs += 1
print(f'  tarvix: {reads} preads of the image ({read_bytes >> 10} KiB), {syncs} flushes (the file, then DIR)')
PY
