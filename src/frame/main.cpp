#include <malloc.h>

#include "base/exit.h"
#include "frame/start.h"

int main(int argc, char** argv) {
    // A run allocates a few large buffers (the read-ahead blocks, the
    // console's block, the FAT copies the mount compares and the free-space
    // count reads) and ends soon after. Taken from a heap that grows in large
    // steps and is not handed back while the run lasts, they cost no mmap and
    // munmap each.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    try {
        tarvix::tarvix_main(argc, argv);
    } catch (const tarvix::RunEnded& ended) {
        return tarvix::finish_run(ended.code);
    }
}
