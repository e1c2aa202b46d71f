#!/usr/bin/env python3
"""Writes the benchmark image: a sparse 400 MB FAT16 volume whose directory
\\DATA holds 10,000 files, 9,000 of them deleted as DOS deletes them (first
name byte 0xE5, chain freed, size and first cluster kept).

Usage: make_image.py OUT.img [ENTRIES] [DELETED_PERCENT]
"""
import struct
import sys

BPS = 512
SPC = 16                      # 8 KiB clusters
RESERVED = 1
FATS = 2
ROOT_ENTRIES = 512
TOTAL = 819200                # 400 MB

root_sectors = ROOT_ENTRIES * 32 // BPS
spf = 1
while True:
    data_sectors = TOTAL - RESERVED - FATS * spf - root_sectors
    clusters = data_sectors // SPC
    need = (clusters + 2) * 2
    if spf * BPS >= need:
        break
    spf += 1
first_root = RESERVED + FATS * spf
first_data = first_root + root_sectors
max_cluster = clusters + 1


def cluster_offset(c):
    return (first_data + (c - 2) * SPC) * BPS


def entry(name11, attr, cluster, size, date=0x2A51, time=0x5000):
    return struct.pack('<11sB10sHHHI', name11, attr, b'\0' * 10, time, date, cluster, size)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    deleted_percent = int(sys.argv[3]) if len(sys.argv) > 3 else 90
    fat = [0] * (max_cluster + 1)
    fat[0], fat[1] = 0xFFF8, 0xFFFF

    dir_bytes = (count + 2) * 32
    dir_clusters = list(range(2, 2 + (dir_bytes + SPC * BPS - 1) // (SPC * BPS)))
    for a, b in zip(dir_clusters, dir_clusters[1:]):
        fat[a] = b
    fat[dir_clusters[-1]] = 0xFFFF
    nxt = dir_clusters[-1] + 1

    entries = [entry(b'.          ', 0x10, dir_clusters[0], 0), entry(b'..         ', 0x10, 0, 0)]
    for i in range(count):
        n = 1 + i % 4
        chain = list(range(nxt, nxt + n))
        nxt += n
        deleted = (i % 100) < deleted_percent
        if not deleted:
            for a, b in zip(chain, chain[1:]):
                fat[a] = b
            fat[chain[-1]] = 0xFFFF
        name = b'F%07d' % i + b'TXT'
        if deleted:
            name = b'\xe5' + name[1:]
        entries.append(entry(name, 0x20, chain[0], n * SPC * BPS - 100))
    directory = b''.join(entries)

    boot = bytearray(BPS)
    boot[0:3] = b'\xEB\x3C\x90'
    boot[3:11] = b'TARVIXBN'
    struct.pack_into('<HBHBHHBHHHII', boot, 11, BPS, SPC, RESERVED, FATS, ROOT_ENTRIES, 0, 0xF8, spf, 63, 255,
                     0, TOTAL)
    boot[36] = 0x80
    boot[38] = 0x29
    boot[43:54] = b'BENCH      '
    boot[54:62] = b'FAT16   '
    boot[510:512] = b'\x55\xAA'

    fat_bytes = struct.pack('<%dH' % len(fat), *fat).ljust(spf * BPS, b'\0')
    root = entry(b'DATA       ', 0x10, dir_clusters[0], 0).ljust(root_sectors * BPS, b'\0')

    with open(out, 'wb') as f:
        f.truncate(TOTAL * BPS)
        f.write(boot)
        for i in range(FATS):
            f.seek((RESERVED + i * spf) * BPS)
            f.write(fat_bytes)
        f.seek(first_root * BPS)
        f.write(root)
        f.seek(cluster_offset(dir_clusters[0]))
        f.write(directory)
    print(f'{out}: FAT16, {clusters} clusters of {SPC * BPS} bytes, FAT of {spf} sectors, '
          f'\\DATA with {count} files ({deleted_percent}% deleted) in {len(dir_clusters)} clusters')


main()
