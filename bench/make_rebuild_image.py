#!/usr/bin/env python3
"""Writes a benchmark image for bringing a deleted file back: a sparse FAT16
volume whose root directory holds live files and one deleted file BIG.DAT
(first name byte 0xE5, chain freed, size and first cluster kept).

Usage: make_rebuild_image.py OUT.img KIND
  contiguous  2 GiB, 32 KiB clusters; BIG.DAT had 3200 clusters (100 MiB) in a row
  fragmented  the same, but a live file holds every ninth cluster among BIG.DAT's
  small       30 MiB, 512-byte clusters; BIG.DAT had 20,000 clusters in a row
  fat32       a sparse 32 GiB FAT32 volume of 32 KiB clusters (a FAT of 4 MiB
              per copy) made by mkfs.fat, BIG.DAT (100 MiB) copied in by mcopy
              and deleted by mdel

Prints the first data sector, the FAT's sector count, the reserved sectors,
BIG.DAT's cluster count, the root directory's first sector and the sector
after it (on FAT32 its first cluster), the bytes of a FAT entry and BIG.DAT's
first cluster.
"""
import os
import struct
import subprocess
import sys
import tempfile

from fat_image import BPS, FATS, RESERVED, boot_sector, entry, fat16_bytes, fat16_size, write_image

KINDS = {
    # total sectors, sectors per cluster, clusters of BIG.DAT, live cluster every n (0: none)
    'contiguous': (4194304 - 1024, 64, 3200, 0),
    'fragmented': (4194304 - 1024, 64, 3200, 9),
    'small': (61440, 1, 20000, 0),
}
ROOT_ENTRIES = 512
FIRST = 1000  # BIG.DAT's first cluster; clusters 2 to 999 belong to LIVE1.DAT


def fat32(out):
    if os.path.exists(out):
        os.unlink(out)
    subprocess.run(['truncate', '-s', '32G', out], check=True)
    subprocess.run(['mkfs.fat', '-F', '32', '-s', '64', '--invariant', out], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    with tempfile.TemporaryDirectory() as d:
        big = os.path.join(d, 'BIG.DAT')
        with open(big, 'wb') as f:
            f.truncate(100 << 20)
        subprocess.run(['mcopy', '-i', out, big, '::BIG.DAT'], check=True, env=env)
    subprocess.run(['mdel', '-i', out, '::BIG.DAT'], check=True, env=env)
    with open(out, 'rb') as f:
        boot = f.read(BPS)
        spc, reserved, fats = boot[13], struct.unpack_from('<H', boot, 14)[0], boot[16]
        spf, root = struct.unpack_from('<I', boot, 36)[0], struct.unpack_from('<I', boot, 44)[0]
        first_data = reserved + fats * spf
        root_sector = first_data + (root - 2) * spc
        f.seek(root_sector * BPS)
        entries = f.read(spc * BPS)
    for at in range(0, len(entries), 32):
        e = entries[at:at + 32]
        if e[0] == 0xE5 and e[1:11] == b'IG     DAT':
            first = struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
            size = struct.unpack_from('<I', e, 28)[0]
            break
    else:
        sys.exit('BIG.DAT not found')
    print(first_data, spf, reserved, -(-size // (spc * BPS)), root_sector, root_sector + spc, 4, first)


def main():
    out, kind = sys.argv[1], sys.argv[2]
    if kind == 'fat32':
        fat32(out)
        return
    total, spc, big, every = KINDS[kind]
    root_sectors = ROOT_ENTRIES * 32 // BPS
    spf, clusters = fat16_size(total, spc, root_sectors)
    assert 4085 < clusters <= 65524
    first_root = RESERVED + FATS * spf
    first_data = first_root + root_sectors
    max_cluster = clusters + 1
    cluster_bytes = spc * BPS

    fat = [0] * (max_cluster + 1)
    fat[0], fat[1] = 0xFFF8, 0xFFFF

    def link(chain):
        for a, b in zip(chain, chain[1:]):
            fat[a] = b
        fat[chain[-1]] = 0xFFFF

    live1 = list(range(2, FIRST))
    link(live1)
    # BIG.DAT's clusters, and in the fragmented image the live clusters among
    # them, which the walk steps over.
    big_chain, live2 = [], []
    c = FIRST
    while len(big_chain) < big:
        if every and (c - FIRST) % every == every - 1:
            live2.append(c)
        else:
            big_chain.append(c)
        c += 1
    entries = [entry(b'LIVE1   DAT', 0x20, live1[0], len(live1) * cluster_bytes)]
    if live2:
        link(live2)
        entries.append(entry(b'LIVE2   DAT', 0x20, live2[0], len(live2) * cluster_bytes))
    entries.append(entry(b'\xe5IG     DAT', 0x20, FIRST, big * cluster_bytes - 1000))

    boot = boot_sector(spc, ROOT_ENTRIES, total, spf, 0xF8, b'FAT16   ', b'REBUILD    ')
    write_image(out, total, boot, fat16_bytes(fat, spf), spf, [(first_root, b''.join(entries))])
    print(first_data, spf, RESERVED, big, first_root, first_data, 2, FIRST)


main()
