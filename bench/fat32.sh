#!/bin/sh
# FAT32 figures: lists \DATA (10,000 entries, 90 % deleted) on a sparse 32 GiB
# FAT32 image of 32 KiB clusters (a FAT of 4 MiB per copy) beside the floor
# program bench/floor.c, which preads the boot sector, one FAT copy and the
# directory's clusters; then brings a deleted 100 MiB file (3,200 clusters)
# back on a second such image and reports the wall time of that (median of 9
# runs; with the undo journal, with --no-undo and with --dry-run).
#   bench/fat32.sh [build-dir] [rounds]
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
bench_start fat32-bench 2 40 "$@"
cc -O2 bench/floor.c -o "$work/floor"
cc -O2 bench/runner.c -o "$work/runner"
truncate -s 32G "$work/list.img"
mkfs.fat -F 32 -s 64 --invariant "$work/list.img" >/dev/null
geo=$(python3 bench/make_fat32_image.py "$work/list.img" 10000)
printf 'floor\t%s\ncp932\t%s\t--console=cp932\t--drive\tC=%s\tC:\\DATA\\\n' \
    "$(echo "$work/floor $geo" | tr ' ' '\t')" "$build/tarvix" "$work/list.img" >"$work/commands"
"$work/runner" "$rounds" <"$work/commands" | awk -F'\t' '{ t[$1] = $2 } END {
    printf "listing, median of '"$rounds"' rounds: floor %.0f us, tarvix %.0f us, tarvix/floor %.2f\n",
        t["floor"], t["cp932"], t["cp932"] / t["floor"] }'

truncate -s 32G "$work/rebuild.img"
mkfs.fat -F 32 -s 64 --invariant "$work/rebuild.img" >/dev/null
truncate -s 104857600 "$work/big.dat"
MTOOLS_SKIP_CHECK=1 mcopy -i "$work/rebuild.img" "$work/big.dat" ::BIG.DAT
MTOOLS_SKIP_CHECK=1 mdel -i "$work/rebuild.img" ::BIG.DAT
python3 - "$build/tarvix" "$work/rebuild.img" "$work/undo" <<'PY'
import os, statistics, struct, subprocess, sys, time
binary, img, undo = sys.argv[1:4]
boot = open(img, 'rb').read(512)
reserved, spf = struct.unpack_from('<H', boot, 14)[0], struct.unpack_from('<I', boot, 36)[0]
# Everything a run writes lies in the reserved sectors, the FATs and the root.
meta = open(img, 'rb').read((reserved + 2 * spf + 64) * 512)
env = dict(os.environ, TARVIX_UNDO_DIR=undo)
# The file's high word is 0 on a volume of 16 times 65,536 clusters: the
# first candidate is its own cluster.
keys = b'y13200\r'
for label, extra in (('with the undo journal', []), ('with --no-undo', ['--no-undo']), ('with --dry-run', ['--dry-run'])):
    times = []
    for _ in range(9):
        with open(img, 'r+b') as f:
            f.write(meta)
        start = time.perf_counter()
        r = subprocess.run([binary, '--console=cp932'] + extra + ['--drive', 'C=' + img, 'C:\\BIG.DAT'], input=keys,
                           capture_output=True, env=env)
        times.append(time.perf_counter() - start)
        if r.returncode != 0:
            sys.exit(r.stderr.decode(errors='replace'))
    print(f'100 MiB brought back {label}: {statistics.median(times) * 1000:.1f} ms')
PY
