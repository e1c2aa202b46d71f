#!/bin/sh
# Listing benchmark, everything side by side in one run so that the machine's
# load falls on all of it alike; the figures to read are the ratios.
#
# Lists \DATA on sparse 2 GiB FAT16 images (32 KiB clusters) holding 1,000,
# 10,000 and 60,000 files, 90 % of them deleted, and an empty 1.44 MB floppy,
# in both console modes, with a Release build; runs --help; and runs the floor
# program bench/floor.c, which only preads what the listing needs (boot
# sector, FAT, root directory, the directory's clusters, one transfer each),
# built as an ordinary C program and as a static PIE like Tarvix. Then it
# counts system calls with strace, instructions with callgrind (when valgrind
# is installed) and runs bench/rebuild.sh and bench/copy_out.sh.
#   bench/run.sh [build-dir] [rounds]
set -eu
cd "$(dirname "$0")/.."
command -v strace >/dev/null 2>&1 || apt-get install -y -qq strace >/dev/null
. bench/common.sh
bench_start bench 2 200 "$@"
cc -O2 bench/floor.c -o "$work/floor"
cc -O2 -static-pie bench/floor.c -o "$work/floor-static" 2>/dev/null || cp "$work/floor" "$work/floor-static"
cc -O2 bench/runner.c -o "$work/runner"
for n in 1000 10000 60000; do
    python3 bench/make_image.py "$work/d$n.img" dir "$n" >"$work/d$n.geo"
done
python3 bench/make_image.py "$work/floppy.img" floppy >"$work/floppy.geo"

python3 - "$build/tarvix" "$work" "$rounds" <<'PY'
import os, re, shutil, subprocess, sys
tarvix, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3]
images = [('1k', 'd1000', 900), ('10k', 'd10000', 9000), ('60k', 'd60000', 54000), ('floppy', 'floppy', 0)]
target = {'floppy': 'A:\\'}
commands = [('floor start', [f'{work}/floor']), ('floor-static start', [f'{work}/floor-static']),
            ('--help', [tarvix, '--help'])]
def listing(img, mode):
    letter = 'A' if img == 'floppy' else 'C'
    path = 'A:\\' if img == 'floppy' else 'C:\\DATA\\'
    return [tarvix, f'--console={mode}', '--drive', f'{letter}={work}/{img}.img', path]
for label, img, _ in images:
    geo = open(f'{work}/{img}.geo').read().split()
    commands.append((f'floor {label}', [f'{work}/floor'] + geo))
    for mode in ('cp932', 'utf-8'):
        commands.append((f'{mode} {label}', listing(img, mode)))
command_lines = ''.join(label + '\t' + '\t'.join(argv) + '\n' for label, argv in commands)
out = subprocess.run([f'{work}/runner', rounds], input=command_lines, capture_output=True, text=True, check=True).stdout
t = {}
for line in out.splitlines():
    label, median, low = line.split('\t')
    t[label] = float(median)

print(f'wall time, median of {rounds} rounds (microseconds; one round runs every command once)')
print(f'{"":>10} {"floor":>8} {"cp932":>8} {"utf-8":>8} {"cp932/floor":>12} {"utf-8/cp932":>12}')
for label, _, lines in images:
    f, c, u = t[f'floor {label}'], t[f'cp932 {label}'], t[f'utf-8 {label}']
    print(f'{label:>10} {f:8.0f} {c:8.0f} {u:8.0f} {c / f:12.2f} {u / c:12.2f}')
print(f'{"--help":>10} {t["floor start"]:8.0f} {t["--help"]:8.0f} {"":8} {t["--help"] / t["floor start"]:12.2f}'
      f'   (floor start {t["floor start"]:.0f}, as a static PIE {t["floor-static start"]:.0f}:'
      f' --help/static floor {t["--help"] / t["floor-static start"]:.2f})')
for mode in ('cp932', 'utf-8'):
    per_line = (t[f'{mode} 60k'] - t[f'{mode} 10k']) * 1000 / (54000 - 9000)
    print(f'{mode}: cost per listed line, from 10,000 to 60,000 entries: {per_line:.0f} ns')

def syscalls(argv):
    trace = f'{work}/trace'
    subprocess.run(['strace', '-f', '-c', '-U', 'name,calls', '-o', trace] + argv, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    calls = {}
    for line in open(trace):
        m = re.match(r'\s*(\w+)\s+(\d+)\s*$', line)
        if m and m.group(1) != 'total':
            calls[m.group(1)] = int(m.group(2))
    return calls
print('system calls, start-up included (strace):')
for label, argv in [('floor 10k', commands[[c[0] for c in commands].index('floor 10k')][1]),
                    ('cp932 10k', listing('d10000', 'cp932')), ('utf-8 10k', listing('d10000', 'utf-8')),
                    ('cp932 60k', listing('d60000', 'cp932')), ('floppy', listing('floppy', 'cp932')),
                    ('--help', [tarvix, '--help'])]:
    c = syscalls(argv)
    print(f'  {label:>10}: {sum(c.values()):3} in all, {c.get("pread64", 0)} pread64, {c.get("write", 0)} write')

if shutil.which('valgrind'):
    print('instructions (callgrind), the program alone:')
    ir = {}
    for label, img, lines in images[:3]:
        for mode in ('cp932', 'utf-8'):
            r = subprocess.run(['valgrind', '--tool=callgrind', f'--callgrind-out-file={work}/cg.out'] +
                               listing(img, mode), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors='replace')
            m = re.search(r'Collected : (\d+)', r.stderr)
            ir[(label, mode)] = int(m.group(1))
    for mode in ('cp932', 'utf-8'):
        per_line = (ir[('60k', mode)] - ir[('10k', mode)]) / (54000 - 9000)
        print(f'  {mode}: ' + ', '.join(f'{l} {ir[(l, mode)] / 1e6:.1f} M' for l, _, _ in images[:3]) +
              f'; {per_line:.0f} per listed line')
PY

sh bench/rebuild.sh "$build"
sh bench/copy_out.sh "$build"
