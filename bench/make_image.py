#!/usr/bin/env python3
"""Writes a listing benchmark image.

  make_image.py OUT.img dir ENTRIES [DELETED_PERCENT]
      A sparse 2 GiB FAT16 volume (32 KiB clusters, 65,493 of them, a FAT of
      256 sectors) whose directory \\DATA holds ENTRIES files, DELETED_PERCENT
      of them (default 90) deleted as DOS deletes them: first name byte 0xE5,
      chain freed, size and first cluster kept.
  make_image.py OUT.img floppy
      An empty 1.44 MB FAT12 floppy.

Prints one line: the image, the directory's first cluster and its cluster
count, the sectors per cluster, and the FAT's, root's and data area's first
sectors, for the floor program that reads what a listing needs.
"""
import sys

from fat_image import BPS, FATS, RESERVED, boot_sector, entry, fat16_bytes, fat16_size, write_image

LABEL = b'BENCH      '


def floppy(out):
    spc, root_entries, total, spf = 1, 224, 2880, 9
    first_root = RESERVED + FATS * spf
    first_data = first_root + root_entries * 32 // BPS
    fat = bytearray(spf * BPS)
    fat[0:3] = b'\xF0\xFF\xFF'
    write_image(out, total, boot_sector(spc, root_entries, total, spf, 0xF0, b'FAT12   ', LABEL), fat, spf, [])
    print(out, 0, 0, spc, RESERVED, first_root, first_data)


def directory(out, count, deleted_percent):
    spc, root_entries, total = 64, 512, 4194304 - 1024
    root_sectors = root_entries * 32 // BPS
    spf, clusters = fat16_size(total, spc, root_sectors)
    first_root = RESERVED + FATS * spf
    first_data = first_root + root_sectors
    max_cluster = clusters + 1
    fat = [0] * (max_cluster + 1)
    fat[0], fat[1] = 0xFFF8, 0xFFFF

    dir_bytes = (count + 2) * 32
    dir_clusters = list(range(2, 2 + (dir_bytes + spc * BPS - 1) // (spc * BPS)))
    for a, b in zip(dir_clusters, dir_clusters[1:]):
        fat[a] = b
    fat[dir_clusters[-1]] = 0xFFFF

    # The files were written one after the other from the start of the data
    # area, wrapping round at its end (a directory of 60,000 files does not
    # fit otherwise); a live file's chain passes over clusters a file written
    # before it still holds.
    data_start = dir_clusters[-1] + 1
    cursor = data_start
    live = 0
    entries = [entry(b'.          ', 0x10, dir_clusters[0], 0), entry(b'..         ', 0x10, 0, 0)]
    for i in range(count):
        n = 1 + i % 4
        if cursor + n > max_cluster:
            cursor = data_start
        deleted = (i % 100) < deleted_percent
        if deleted:
            first = cursor
            cursor += n
        else:
            chain = []
            while len(chain) < n:
                if cursor > max_cluster:
                    cursor = data_start
                if fat[cursor] == 0:
                    chain.append(cursor)
                cursor += 1
            live += n
            if live > max_cluster - data_start:
                sys.exit('too many live files for the volume')
            for a, b in zip(chain, chain[1:]):
                fat[a] = b
            fat[chain[-1]] = 0xFFFF
            first = chain[0]
        name = b'F%07d' % i + b'TXT'
        if deleted:
            name = b'\xe5' + name[1:]
        entries.append(entry(name, 0x20, first, n * spc * BPS - 100))

    root = entry(b'DATA       ', 0x10, dir_clusters[0], 0).ljust(root_sectors * BPS, b'\0')
    write_image(out, total, boot_sector(spc, root_entries, total, spf, 0xF8, b'FAT16   ', LABEL),
                fat16_bytes(fat, spf), spf,
                [(first_root, root), (first_data + (dir_clusters[0] - 2) * spc, b''.join(entries))])
    print(out, dir_clusters[0], len(dir_clusters), spc, RESERVED, first_root, first_data)


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ('dir', 'floppy'):
        sys.exit(__doc__)
    if sys.argv[2] == 'floppy':
        floppy(sys.argv[1])
    else:
        directory(sys.argv[1], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 90)


main()
