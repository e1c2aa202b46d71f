#!/bin/sh
# Measures bringing a deleted file back on sparse FAT16 images: a 100 MiB file
# on a 2 GiB volume of 32 KiB clusters (in a row, and fragmented around a live
# file) and a file of 20,000 clusters of 512 bytes; and a 100 MiB file on a
# sparse 32 GiB FAT32 volume of 32 KiB clusters (a FAT of 4 MiB per copy).
# TARVIX_REBUILD_KINDS names fewer of them. Reports the whole-process
# wall time of steady runs (the image put back and flushed before each run,
# the undo directory kept with the journals of earlier runs),
# in interleaved rounds: with the undo journal, as every writing run has it;
# with --no-undo; with --dry-run, which does the same work without writing or
# flushing; and the floor program bench/rebuild_floor.c, which makes the
# same transfers as the run (read from its strace) and nothing else, with a
# journal file flushed once before the writes and without. Then from strace
# the sectors read and written per FAT sector of the chain, the flushes of the
# image, the journal and the undo directory, and the journal's size. Given
# another build of the program (an earlier commit's), its three runs go into
# the same rounds, labelled "before".
#   bench/rebuild.sh [build-dir] [rounds] [earlier-tarvix]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-15}
before=${3:-}
command -v strace >/dev/null 2>&1 || apt-get install -y -qq strace >/dev/null
. bench/common.sh
build_tarvix "$build" 4
img=$(mktemp /tmp/tarvix-rebuild.XXXXXX.img)
undo=$(mktemp -d /tmp/tarvix-rebuild-undo.XXXXXX)
trap 'rm -rf "$img" "$img.meta" "$img.trace" "$img.keys" "$img.floor" "$undo"' EXIT
cc -O2 bench/rebuild_floor.c -o "$img.floor"

for kind in ${TARVIX_REBUILD_KINDS:-contiguous fragmented small fat32}; do
    set -- $(python3 bench/make_rebuild_image.py "$img" "$kind")
    first_data=$1 spf=$2 reserved=$3 clusters=$4 root=$5 root_end=$6 width=$7 first=$8
    # Everything Tarvix writes lies before the end of the root directory (on
    # FAT32 its first cluster, the first of the data area); it is put back
    # before each run.
    dd if="$img" of="$img.meta" bs=512 count="$root_end" status=none
    python3 - "$build/tarvix" "$img" "$kind" "$clusters" "$first_data" "$spf" "$reserved" "$undo" "$rounds" \
        "$before" "$root" "$root_end" "$width" "$first" <<'PY'
import os, re, shutil, statistics, subprocess, sys, time
from collections import Counter
binary, img, kind = sys.argv[1:4]
clusters, first_data, spf, reserved = map(int, sys.argv[4:8])
undo = sys.argv[8]
rounds = int(sys.argv[9])
before = sys.argv[10]
first_root, root_end, width, first = map(int, sys.argv[11:15])
env = dict(os.environ, TARVIX_UNDO_DIR=undo)
keys = b'y%d\r' % clusters
if width == 4:
    # mdel leaves the high word of the first cluster 0, as on a volume of
    # 16 times 65,536 clusters it could have been cleared: the question lists
    # the candidates, and the first is the file's own cluster.
    keys = b'y1%d\r' % clusters
with open(img + '.keys', 'wb') as f:
    f.write(keys)
cmd = [binary, '--console=cp932', '--drive', 'C=' + img, 'C:\\BIG.DAT']
meta = open(img + '.meta', 'rb').read()

def restore():
    with open(img, 'r+b') as f:
        f.write(meta)
        f.flush()
        os.fsync(f.fileno())
    # The undo directory is kept as the runs leave it, journals and index;
    # only the floor program's files go.
    for name in os.listdir(undo):
        if name.startswith('floor-'):
            os.unlink(os.path.join(undo, name))

def run(extra=(), trace=None):
    restore()
    full = ([*trace] if trace else []) + cmd[:1] + list(extra) + cmd[1:]
    r = subprocess.run(full, input=keys, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if r.returncode != 0:
        sys.exit(f'{kind}: exit {r.returncode}: {r.stderr[-200:]!r}')

# One spawn, timed from just before it to the child's end; standard input
# the keys, the output thrown away.
def timed(argv):
    restore()
    actions = [(os.POSIX_SPAWN_OPEN, 0, img + '.keys', os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, '/dev/null', os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, '/dev/null', os.O_WRONLY, 0)]
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - t
    if status != 0:
        sys.exit(f'{kind}: {argv}: status {status}')
    return elapsed

# -y names the file behind each descriptor: the image's transfers are told
# from the journal's.
def trace(extra=()):
    run(extra, trace=['strace', '-f', '-y', '-T', '-o', img + '.trace', '-e',
                      'trace=pread64,pwrite64,fdatasync,fsync'])
    reads, writes, syncs, sync_time = Counter(), Counter(), Counter(), Counter()
    transfers = []
    for line in open(img + '.trace'):
        m = re.search(r'(pread64|pwrite64)\(\d+<([^>]*)>, .*, (\d+), (\d+)\) = (\d+)', line)
        if m:
            if m.group(2) != img:
                continue
            op, offset, got = m.group(1), int(m.group(4)), int(m.group(5))
            table = reads if op == 'pread64' else writes
            for s in range(offset // 512, (offset + got) // 512):
                table[s] += 1
            if op == 'pwrite64':
                transfers.append(f'{offset // 512}:{got // 512}')
            continue
        m = re.search(r'(fdatasync|fsync)\(\d+<([^>]*)>.*<([\d.]+)>', line)
        if m:
            what = 'image' if m.group(2) == img else 'journal' if m.group(2).endswith('.tvundo') else 'directory'
            syncs[what] += 1
            sync_time[what] += float(m.group(3))
    return reads, writes, syncs, sync_time, transfers

run()  # the undo directory made and indexed: the runs measured are steady ones
plain_reads, plain_writes, _, _, _ = trace(['--no-undo'])
reads, writes, syncs, sync_time, transfers = trace()
journal_bytes = os.path.getsize(max((os.path.join(undo, f) for f in os.listdir(undo) if f.endswith('.tvundo')),
                                    key=os.path.getmtime))
floor = [img + '.floor', img, undo, str(reserved), str(first_root), str(root_end)] + transfers
floor_plain = floor[:2] + ['-'] + floor[3:]
commands = [('journal', cmd[:1] + cmd[1:]), ('no-undo', cmd[:1] + ['--no-undo'] + cmd[1:]),
            ('dry-run', cmd[:1] + ['--dry-run'] + cmd[1:]), ('floor journal', floor), ('floor', floor_plain)]
if before:
    commands += [('before journal', [before] + cmd[1:]), ('before no-undo', [before, '--no-undo'] + cmd[1:]),
                 ('before dry-run', [before, '--dry-run'] + cmd[1:])]
times = {label: [] for label, _ in commands}
for _ in range(rounds):
    for label, argv in commands:
        times[label].append(timed(argv))
t = {label: statistics.median(v) * 1000 for label, v in times.items()}
# The FAT sectors that hold the rebuilt chain's entries, in the first copy.
restore()
fat = open(img, 'rb').read((reserved + spf) * 512)[reserved * 512:]
last = first
c = first
taken = 0
while taken < clusters:
    if int.from_bytes(fat[width * c:width * c + width], 'little') & 0x0FFFFFFF == 0:
        taken += 1
        last = c
    c += 1
chain_sectors = range(reserved + first * width // 512, reserved + last * width // 512 + 1)
read_counts = Counter(plain_reads[s] for s in chain_sectors)
journal_read_counts = Counter(reads[s] for s in chain_sectors)
write_counts = Counter(writes[s] + writes[s + spf] for s in chain_sectors)
print(f'{kind}: {clusters} clusters, chain entries in FAT sectors {chain_sectors.start}-{chain_sectors.stop - 1}'
      f' ({len(chain_sectors)} sectors)')
print(f'  wall time, median of {rounds} rounds: {t["journal"]:.2f} ms with the undo journal,'
      f' {t["no-undo"]:.2f} ms with --no-undo, {t["dry-run"]:.2f} ms with --dry-run; the floor'
      f' {t["floor journal"]:.2f} ms with a journal, {t["floor"]:.2f} ms without')
print(f'  against the floor: {t["journal"] / t["floor journal"]:.2f} with the journal,'
      f' {t["no-undo"] / t["floor"]:.2f} without')
if before:
    print(f'  before: {t["before journal"]:.2f} ms with the undo journal ({t["before journal"] / t["floor journal"]:.2f}'
          f' of the floor), {t["before no-undo"]:.2f} ms with --no-undo ({t["before no-undo"] / t["floor"]:.2f}),'
          f' {t["before dry-run"]:.2f} ms with --dry-run')
print(f'  transfers written: {" ".join(transfers)}')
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
