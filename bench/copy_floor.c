/* The floor of a copy-out: a program that preads a run of clusters of an
 * image (in 1 MiB transfers) and writes them to a new file, with one
 * fdatasync at the end, and does nothing else.
 *
 *   copy_floor IMAGE OFFSET LENGTH OUT
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static char buffer[1 << 20];

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int out = open(argv[4], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        return 1;
    const off_t offset = strtoll(argv[2], NULL, 10);
    const off_t length = strtoll(argv[3], NULL, 10);
    for (off_t done = 0; done < length;) {
        const size_t part = length - done < (off_t)sizeof buffer ? (size_t)(length - done) : sizeof buffer;
        if (pread(in, buffer, part, offset + done) != (ssize_t)part)
            return 1;
        if (write(out, buffer, part) != (ssize_t)part)
            return 1;
        done += (off_t)part;
    }
    return fdatasync(out) == 0 && close(out) == 0 ? 0 : 1;
}
