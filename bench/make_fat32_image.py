#!/usr/bin/env python3
"""Writes the FAT32 listing benchmark image.

  make_fat32_image.py OUT.img ENTRIES [DELETED_PERCENT]
      OUT.img, made by mkfs.fat -F 32 -s 64 on a sparse 32 GiB file (32 KiB
      clusters, a FAT of about 4 MiB per copy), gets a directory \\DATA in the
      root holding ENTRIES files, DELETED_PERCENT of them (default 90) deleted
      as mtools deletes them: first name byte 0xE5, chain freed, both words of
      the first cluster, and the size, kept.

Prints one line for the floor program: the image, the directory's first
cluster and its cluster count, the sectors per cluster, and the first sectors
of the FAT and of the data area (twice: a FAT32 volume has no fixed root).
"""
import struct
import sys


def entry(name11, attr, cluster, size, date=0x2A51, time=0x5000):
    return struct.pack('<11sBBBHHHHHHHI', name11, attr, 0, 0, 0, 0, 0, cluster >> 16, time, date,
                       cluster & 0xFFFF, size)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, count = sys.argv[1], int(sys.argv[2])
    deleted_percent = int(sys.argv[3]) if len(sys.argv) > 3 else 90
    with open(out, 'r+b') as f:
        boot = f.read(512)
        bps, spc, reserved, fats = struct.unpack_from('<HBHB', boot, 11)
        total = struct.unpack_from('<I', boot, 32)[0]
        spf, = struct.unpack_from('<I', boot, 36)
        root_cluster, = struct.unpack_from('<I', boot, 44)
        first_data = reserved + fats * spf
        max_cluster = (total - first_data) // spc + 1
        cluster_bytes = spc * bps
        fat = [0] * (max_cluster + 1)
        fat[0], fat[1] = 0x0FFFFFF8, 0x0FFFFFFF
        fat[root_cluster] = 0x0FFFFFFF
        dir_bytes = (count + 2) * 32
        dir_clusters = list(range(root_cluster + 1, root_cluster + 1 + (dir_bytes + cluster_bytes - 1) // cluster_bytes))
        for a, b in zip(dir_clusters, dir_clusters[1:]):
            fat[a] = b
        fat[dir_clusters[-1]] = 0x0FFFFFFF
        # The files one after the other, past cluster 65,535 so that the high
        # word of their first cluster is not 0.
        cursor = max(dir_clusters[-1] + 1, 0x10000)
        entries = [entry(b'.          ', 0x10, dir_clusters[0], 0), entry(b'..         ', 0x10, 0, 0)]
        free = max_cluster - 1 - 1 - len(dir_clusters)
        for i in range(count):
            n = 1 + i % 4
            deleted = (i % 100) < deleted_percent
            first = cursor
            if not deleted:
                for c in range(cursor, cursor + n - 1):
                    fat[c] = c + 1
                fat[cursor + n - 1] = 0x0FFFFFFF
                free -= n
            cursor += n
            name = b'F%07d' % i + b'TXT'
            if deleted:
                name = b'\xe5' + name[1:]
            entries.append(entry(name, 0x20, first, n * cluster_bytes - 100))
        fat_bytes = struct.pack('<%dI' % len(fat), *fat)
        for i in range(fats):
            f.seek((reserved + i * spf) * bps)
            f.write(fat_bytes)
        f.seek((first_data + (root_cluster - 2) * spc) * bps)
        f.write(entry(b'DATA       ', 0x10, dir_clusters[0], 0).ljust(cluster_bytes, b'\0'))
        f.seek((first_data + (dir_clusters[0] - 2) * spc) * bps)
        f.write(b''.join(entries))
        # The FSInfo free count, as a formatter would leave it.
        fsinfo, = struct.unpack_from('<H', boot, 48)
        f.seek(fsinfo * bps + 488)
        f.write(struct.pack('<I', free))
    print(out, dir_clusters[0], len(dir_clusters), spc, reserved, first_data, first_data)


main()
