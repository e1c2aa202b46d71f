#!/bin/sh
# The cost of a full undo directory: a listing (the empty floppy, and the
# 10,000-entry directory of a 2 GiB FAT16 volume) and a recovery (one cluster
# linked into a new file of the floppy by -m) with 10,000 journals of other
# volumes' finished runs and 19 of this volume's in the undo directory, against
# the same runs with an empty one, in interleaved rounds. Before each recovery
# the image is put back and flushed, and after it its journal is taken out
# again, so that every round starts from the same directory.
#   bench/undo_store.sh [build-dir] [rounds]
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
bench_start undo-store 4 100 "$@"
cc -O2 bench/runner.c -o "$work/runner"
python3 bench/make_image.py "$work/floppy.img" floppy >/dev/null
python3 bench/make_image.py "$work/d10000.img" dir 10000 >/dev/null
python3 - "$build/tarvix" "$work" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, time
tarvix, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
floppy = open(f'{work}/floppy.img', 'rb').read()

def undo_env(d):
    return dict(os.environ, TARVIX_UNDO_DIR=d, LC_ALL='C')

def recover(image, d):
    subprocess.run([tarvix, '--console=cp932', '--drive', f'A={image}', '--cd', 'A:\\', '-m/2/1', 'NEW.TXT'],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=undo_env(d), check=True)

def put_back(image, content):
    with open(image, 'r+b') as f:
        f.write(content)
        f.flush()
        os.fsync(f.fileno())

# A real journal of this volume and one of another volume (another OEM name in
# its boot sector), each made by a run.
other = bytearray(floppy)
other[3:11] = b'OTHERVOL'
open(f'{work}/other.img', 'wb').write(other)
rec = f'{work}/rec.img'
open(rec, 'wb').write(floppy)
dirs = {'empty': f'{work}/empty', 'full': f'{work}/full'}
for d in dirs.values():
    put_back(rec, floppy)
    recover(rec, d)
recover(f'{work}/other.img', dirs['full'])
index = f'{dirs["full"]}/index'
keys = [k for k in os.listdir(index) if len(k) == 16]
own_key = next(k for k in keys if any(e.startswith('rec.img-') for e in os.listdir(f'{index}/{k}')))
other_key = next(k for k in keys if k != own_key)
own = next(e for e in os.listdir(f'{index}/{own_key}'))[:-len('.done')]
theirs = next(e for e in os.listdir(f'{index}/{other_key}'))[:-len('.done')]
# 10,000 journals of 500 other volumes' finished runs, and 19 more of this
# volume's, all recent (hard links to the real ones: the names are what counts).
stamp = time.strftime('%Y%m%dT%H%M%SZ', time.gmtime(time.time() - 86400))
n = 0
for v in range(500):
    key = f'{v:016x}'
    os.makedirs(f'{index}/{key}', exist_ok=True)
    for i in range(20):
        name = f'vol{v}.img-{stamp}-{n:08x}'
        os.link(f'{dirs["full"]}/{theirs}.tvundo', f'{dirs["full"]}/{name}.tvundo')
        open(f'{index}/{key}/{name}.done', 'w').close()
        n += 1
for i in range(19):
    name = f'rec.img-{stamp}-{i:08x}'
    os.link(f'{dirs["full"]}/{own}.tvundo', f'{dirs["full"]}/{name}.tvundo')
    open(f'{index}/{own_key}/{name}.done', 'w').close()
count = len([f for f in os.listdir(dirs['full']) if f.endswith('.tvundo')])

def own_entries(d):
    key_dir = f'{d}/index/{own_key}'
    return set(os.listdir(key_dir)) if os.path.isdir(key_dir) else set()

baseline = {label: own_entries(d) for label, d in dirs.items()}
listings = {'floppy': ['--drive', f'A={work}/floppy.img', 'A:\\'],
            '10,000 entries': ['--drive', f'C={work}/d10000.img', 'C:\\DATA\\']}
# The listings through bench/runner.c, which starts each command once a round
# and nothing else; the directory is named by --undo-dir.
commands = ''
for what, args in listings.items():
    for label, d in dirs.items():
        commands += f'listing, {what}, {label}\t' + '\t'.join([tarvix, '--console=cp932', f'--undo-dir={d}'] + args) + '\n'
out = subprocess.run([f'{work}/runner', str(rounds * 4)], input=commands, capture_output=True, text=True,
                     check=True).stdout
runner = {}
for row in out.splitlines():
    label, median, low = row.split('\t')
    runner[label] = float(median)
print(f'listings through the runner, median of {rounds * 4} rounds (microseconds)')
for what in listings:
    e, f = runner[f'listing, {what}, empty'], runner[f'listing, {what}, full']
    print(f'{"listing, " + what:>28} {e:8.0f} {f:8.0f} {f / e:6.3f}')

times = {}
for r in range(rounds):
    # Each round the other directory goes first, so that neither always
    # follows the other's flushes.
    order = list(dirs.items()) if r % 2 == 0 else list(reversed(dirs.items()))
    for what, args in listings.items():
        for label, d in order:
            t = time.perf_counter()
            subprocess.run([tarvix, '--console=cp932'] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=undo_env(d))
            times.setdefault((f'listing, {what}', label), []).append(time.perf_counter() - t)
    for label, d in order:
        put_back(rec, floppy)
        t = time.perf_counter()
        recover(rec, d)
        times.setdefault(('recovery', label), []).append(time.perf_counter() - t)
        for entry in own_entries(d) - baseline[label]:
            os.unlink(f'{d}/{entry.rsplit(".", 1)[0]}.tvundo')
            os.unlink(f'{d}/index/{own_key}/{entry}')

print(f'wall time, median of {rounds} interleaved rounds (microseconds)')
print(f'{"":>28} {"empty":>8} {f"{count:,}":>8} {"ratio":>6} {"per round":>10}   (journals in the undo directory;')
print(f'{"":>28} {"":>8} {"":>8} {"":>6} {"":>10}    per round: the median of each round\'s ratio)')
for what in [f'listing, {w}' for w in listings] + ['recovery']:
    e = statistics.median(times[(what, 'empty')]) * 1e6
    f = statistics.median(times[(what, 'full')]) * 1e6
    paired = statistics.median(x / y for x, y in zip(times[(what, 'full')], times[(what, 'empty')]))
    print(f'{what:>28} {e:8.0f} {f:8.0f} {f / e:6.3f} {paired:10.3f}')
PY
