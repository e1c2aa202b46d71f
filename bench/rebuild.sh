#!/bin/sh
# Measures bringing a deleted file back on sparse FAT16 images: a 100 MiB file
# on a 2 GiB volume of 32 KiB clusters (in a row, and fragmented around a live
# file) and a file of 20,000 clusters of 512 bytes. Reports the whole-process
# wall time (median of several runs: with the undo journal, as every writing
# run has it; with --no-undo; and with --dry-run, which does the same work
# without writing or flushing), and from strace the sectors read and written
# per FAT sector of the chain, the fdatasync calls on the image and on the
# journal, and the journal's size.
#   bench/rebuild.sh [build-dir]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
command -v strace >/dev/null 2>&1 || apt-get install -y -qq strace >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvix >/dev/null
img=$(mktemp /tmp/tarvix-rebuild.XXXXXX.img)
undo=$(mktemp -d /tmp/tarvix-rebuild-undo.XXXXXX)
trap 'rm -rf "$img" "$img.meta" "$img.trace" "$undo"' EXIT

for kind in contiguous fragmented small; do
    set -- $(python3 bench/make_rebuild_image.py "$img" "$kind")
    first_data=$1 spf=$2 reserved=$3 clusters=$4
    # Everything Tarvix writes lies before the data area; it is put back
    # before each run.
    dd if="$img" of="$img.meta" bs=512 count="$first_data" status=none
    python3 - "$build/tarvix" "$img" "$kind" "$clusters" "$first_data" "$spf" "$reserved" "$undo" <<'PY'
import os, re, shutil, statistics, subprocess, sys, time
from collections import Counter
binary, img, kind = sys.argv[1:4]
clusters, first_data, spf, reserved = map(int, sys.argv[4:8])
undo = sys.argv[8]
env = dict(os.environ, TARVIX_UNDO_DIR=undo)
keys = b'y%d\r' % clusters
cmd = [binary, '--console=cp932', '--drive', 'C=' + img, 'C:\\BIG.DAT']
meta = open(img + '.meta', 'rb').read()

def restore():
    with open(img, 'r+b') as f:
        f.write(meta)
        f.flush()

def run(extra=(), trace=None):
    restore()
    shutil.rmtree(undo, ignore_errors=True)
    full = ([*trace] if trace else []) + cmd[:1] + list(extra) + cmd[1:]
    t = time.perf_counter()
    r = subprocess.run(full, input=keys, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f'{kind}: exit {r.returncode}: {r.stderr[-200:]!r}')
    return elapsed

runs = 9
wall = statistics.median(run() for _ in range(runs)) * 1000
plain = statistics.median(run(['--no-undo']) for _ in range(runs)) * 1000
dry = statistics.median(run(['--dry-run']) for _ in range(runs)) * 1000

# -y names the file behind each descriptor: the image's transfers are told
# from the journal's.
def trace(extra=()):
    run(extra, trace=['strace', '-f', '-y', '-T', '-o', img + '.trace', '-e',
                      'trace=pread64,pwrite64,fdatasync,fsync'])
    reads, writes, syncs, sync_time = Counter(), Counter(), Counter(), Counter()
    for line in open(img + '.trace'):
        m = re.search(r'(pread64|pwrite64)\(\d+<([^>]*)>, .*, (\d+), (\d+)\) = (\d+)', line)
        if m:
            if m.group(2) != img:
                continue
            op, offset, got = m.group(1), int(m.group(4)), int(m.group(5))
            table = reads if op == 'pread64' else writes
            for s in range(offset // 512, (offset + got) // 512):
                table[s] += 1
            continue
        m = re.search(r'(fdatasync|fsync)\(\d+<([^>]*)>.*<([\d.]+)>', line)
        if m:
            what = 'image' if m.group(2) == img else 'journal' if m.group(2).endswith('.tvundo') else 'directory'
            syncs[what] += 1
            sync_time[what] += float(m.group(3))
    return reads, writes, syncs, sync_time

plain_reads, plain_writes, _, _ = trace(['--no-undo'])
reads, writes, syncs, sync_time = trace()
journal_bytes = sum(os.path.getsize(os.path.join(undo, f)) for f in os.listdir(undo))
# The FAT sectors that hold the rebuilt chain's entries, in the first copy.
restore()
fat = open(img, 'rb').read((reserved + spf) * 512)[reserved * 512:]
first = 1000
last = first
c = first
taken = 0
while taken < clusters:
    if int.from_bytes(fat[2 * c:2 * c + 2], 'little') == 0:
        taken += 1
        last = c
    c += 1
chain_sectors = range(reserved + first * 2 // 512, reserved + last * 2 // 512 + 1)
read_counts = Counter(plain_reads[s] for s in chain_sectors)
journal_read_counts = Counter(reads[s] for s in chain_sectors)
write_counts = Counter(writes[s] + writes[s + spf] for s in chain_sectors)
print(f'{kind}: {clusters} clusters, chain entries in FAT sectors {chain_sectors.start}-{chain_sectors.stop - 1}'
      f' ({len(chain_sectors)} sectors)')
print(f'  wall time, median of {runs}: {wall:.1f} ms with the undo journal, {plain:.1f} ms with --no-undo;'
      f' with --dry-run {dry:.1f} ms')
print('  flushes: ' + ', '.join(f'{what} {syncs[what]} ({sync_time[what] * 1000:.1f} ms)'
                                for what in ('image', 'journal', 'directory')))
print(f'  undo journal: {journal_bytes} bytes')
print(f'  sectors read: {sum(reads.values())} ({sum(plain_reads.values())} with --no-undo),'
      f' written: {sum(writes.values())} ({sum(plain_writes.values())} with --no-undo)')
print('  chain FAT sectors by times read: ' + ', '.join(f'{n}x: {k}' for n, k in sorted(read_counts.items())) +
      '; with the journal ' + ', '.join(f'{n}x: {k}' for n, k in sorted(journal_read_counts.items())))
print('  chain FAT sectors by times written (both copies): ' +
      ', '.join(f'{n}x: {k}' for n, k in sorted(write_counts.items())))
PY
done
