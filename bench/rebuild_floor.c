/* The floor of bringing a deleted file back in place: a program that reads
 * and writes what the recovery needs and nothing else. It opens the image,
 * preads the boot sector, the first FAT copy and the root directory, each in
 * one transfer, then for each transfer to make preads its sectors' bytes.
 * With a journal directory it first writes those bytes (as old and new, the
 * size of a journal's records) to a new file there and flushes it once. Then
 * each transfer is written back and flushed, in the order given, as a
 * crash-ordered recovery must (FAT copies before the directory sector).
 *
 *   rebuild_floor IMAGE JOURNAL_DIR|- FAT ROOT END FIRST:COUNT...
 *
 * FAT and ROOT are the first sectors of the first FAT copy and of the root
 * directory (on FAT32 its first cluster, past both FAT copies), END the sector
 * after the root directory (its first cluster); each FIRST:COUNT a transfer in
 * sectors.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kSector = 512, kMaxTransfers = 64 };

static char buffer[4 << 20];

static int read_run(int fd, unsigned long first, unsigned long count, char* into) {
    return pread(fd, into, count * kSector, (off_t)first * kSector) == (ssize_t)(count * kSector) ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc < 7)
        return 2;
    const char* journal_dir = argv[2];
    const unsigned long fat = strtoul(argv[3], 0, 10), root = strtoul(argv[4], 0, 10);
    const unsigned long end = strtoul(argv[5], 0, 10);
    unsigned long first[kMaxTransfers], count[kMaxTransfers];
    int transfers = 0;
    unsigned long total = 0;
    for (int i = 6; i < argc && transfers < kMaxTransfers; ++i, ++transfers) {
        if (sscanf(argv[i], "%lu:%lu", &first[transfers], &count[transfers]) != 2)
            return 2;
        total += count[transfers];
    }
    if (total * kSector * 2 > sizeof buffer || (root - fat) / 2 * kSector > sizeof buffer)
        return 2;
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 1;
    int failed = read_run(fd, 0, 1, buffer);
    failed |= read_run(fd, fat, (root - fat) / 2, buffer);
    failed |= read_run(fd, root, end - root, buffer);
    char* at = buffer;
    for (int i = 0; i < transfers; ++i) {
        failed |= read_run(fd, first[i], count[i], at);
        at += count[i] * kSector;
    }
    if (strcmp(journal_dir, "-") != 0) {
        char path[4096];
        snprintf(path, sizeof path, "%s/floor-%ld.journal", journal_dir, (long)getpid());
        const int j = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (j < 0)
            return 1;
        const size_t n = total * kSector;
        failed |= write(j, buffer, n) != (ssize_t)n;
        failed |= write(j, buffer, n) != (ssize_t)n;
        failed |= fdatasync(j);
        close(j);
    }
    at = buffer;
    for (int i = 0; i < transfers; ++i) {
        const size_t n = count[i] * kSector;
        failed |= pwrite(fd, at, n, (off_t)first[i] * kSector) != (ssize_t)n;
        failed |= fdatasync(fd);
        at += n;
    }
    return failed ? 1 : 0;
}
