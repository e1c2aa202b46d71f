/* The floor of a listing: a program that reads what listing a directory
 * needs and nothing else. It opens the image and preads the boot sector, the
 * first FAT copy, the root directory and the directory's clusters (in a row,
 * as bench/make_image.py writes them), each in one transfer, and writes
 * nothing. Without arguments it only starts and ends: the floor of --help.
 *
 *   floor IMAGE DIR_CLUSTER DIR_CLUSTERS SECTORS_PER_CLUSTER FAT ROOT DATA
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static char buffer[4 << 20];

static int read_run(int fd, unsigned long first, unsigned long count) {
    if (count * 512 > sizeof buffer)
        return -1;
    return pread(fd, buffer, count * 512, (off_t)first * 512) == (ssize_t)(count * 512) ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc < 8)
        return 0;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    const unsigned long dir = strtoul(argv[2], 0, 10), clusters = strtoul(argv[3], 0, 10);
    const unsigned long spc = strtoul(argv[4], 0, 10), fat = strtoul(argv[5], 0, 10);
    const unsigned long root = strtoul(argv[6], 0, 10), data = strtoul(argv[7], 0, 10);
    int failed = read_run(fd, 0, 1);
    failed |= read_run(fd, fat, (root - fat) / 2);
    failed |= read_run(fd, root, data - root);
    if (dir != 0)
        failed |= read_run(fd, data + (dir - 2) * spc, clusters * spc);
    return failed ? 1 : 0;
}
