"""Pieces of the FAT12 and FAT16 benchmark images that make_image.py and
make_rebuild_image.py write: 512-byte sectors, one reserved sector, two FAT
copies, the directory entries, the boot sector, the size of a 16-bit FAT, and
the sparse image file itself."""
import struct

BPS = 512
RESERVED = 1
FATS = 2


def entry(name11, attr, cluster, size, date=0x2A51, time=0x5000):
    return struct.pack('<11sB10sHHHI', name11, attr, b'\0' * 10, time, date, cluster, size)


def boot_sector(spc, root_entries, total, spf, media, fat_name, label):
    boot = bytearray(BPS)
    boot[0:3] = b'\xEB\x3C\x90'
    boot[3:11] = b'TARVIXBN'
    small_total = total if total < 0x10000 else 0
    struct.pack_into('<HBHBHHBHHHII', boot, 11, BPS, spc, RESERVED, FATS, root_entries, small_total, media, spf,
                     63, 255, 0, total if small_total == 0 else 0)
    boot[36] = 0x80
    boot[38] = 0x29
    boot[43:54] = label
    boot[54:62] = fat_name
    boot[510:512] = b'\x55\xAA'
    return boot


def fat16_size(total, spc, root_sectors):
    """The fewest sectors per FAT whose 16-bit entries cover every cluster,
    and the cluster count they leave."""
    spf = 1
    while True:
        clusters = (total - RESERVED - FATS * spf - root_sectors) // spc
        if spf * BPS >= (clusters + 2) * 2:
            return spf, clusters
        spf += 1


def fat16_bytes(fat, spf):
    return struct.pack('<%dH' % len(fat), *fat).ljust(spf * BPS, b'\0')


def write_image(out, total, boot, fat, spf, pieces):
    """A sparse image of total sectors: the boot sector, both FAT copies, then
    each (sector, bytes) of pieces."""
    with open(out, 'wb') as f:
        f.truncate(total * BPS)
        f.write(boot)
        for i in range(FATS):
            f.seek((RESERVED + i * spf) * BPS)
            f.write(fat)
        for sector, data in pieces:
            f.seek(sector * BPS)
            f.write(data)
