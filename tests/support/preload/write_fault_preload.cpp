// Preloaded into the tarvix binary by the tests (LD_PRELOAD), and never linked
// into the program: it counts the writes to one image file and, at a chosen
// one, sends the process a signal, so a test can kill a real run at a write
// point (SIGKILL stands for a crash) or end it from outside there (SIGTERM,
// SIGHUP, SIGQUIT). It does nothing unless told by the environment:
//
//   TARVIX_FAULT_IMAGE   the image file whose writes count
//   TARVIX_FAULT_WRITE   k: the k-th pwrite to it (1 = the first)
//   TARVIX_FAULT_SIGNAL  the signal number
//   TARVIX_FAULT_WHEN    "before": just before the k-th write is made;
//                        "after": once the flush after it (fdatasync) is done
//   TARVIX_FAULT_ERRNO   n: instead, the k-th write fails with errno n and
//                        writes nothing, as a failing medium (EIO) or a file
//                        size limit (EFBIG) refuses it; no signal is needed
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Plan {
    bool active = false;
    dev_t dev = 0;
    ino_t ino = 0;
    long write = 0;
    int sig = 0;
    int error = 0;
    bool after = false;
};

const Plan& plan() {
    static const Plan p = [] {
        Plan q;
        const char* image = std::getenv("TARVIX_FAULT_IMAGE");
        const char* write = std::getenv("TARVIX_FAULT_WRITE");
        const char* sig = std::getenv("TARVIX_FAULT_SIGNAL");
        const char* when = std::getenv("TARVIX_FAULT_WHEN");
        const char* error = std::getenv("TARVIX_FAULT_ERRNO");
        struct stat st;
        if (image == nullptr || write == nullptr || (sig == nullptr && error == nullptr) ||
            ::stat(image, &st) != 0)
            return q;
        q.dev = st.st_dev;
        q.ino = st.st_ino;
        q.write = std::atol(write);
        q.sig = sig != nullptr ? std::atoi(sig) : 0;
        q.error = error != nullptr ? std::atoi(error) : 0;
        q.after = when != nullptr && std::strcmp(when, "after") == 0;
        q.active = q.write > 0 && (q.sig > 0 || q.error > 0);
        return q;
    }();
    return p;
}

long writes_seen = 0;
bool signal_after_flush = false;

bool is_image(int fd) {
    const Plan& p = plan();
    struct stat st;
    return p.active && ::fstat(fd, &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino;
}

// True when this write is to fail with plan().error.
bool count_write(int fd) {
    if (!is_image(fd) || ++writes_seen != plan().write)
        return false;
    if (plan().error > 0)
        return true;
    if (plan().after)
        signal_after_flush = true;
    else
        ::kill(::getpid(), plan().sig);
    return false;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (count_write(fd)) {
        errno = plan().error;
        return -1;
    }
    return real(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (count_write(fd)) {
        errno = plan().error;
        return -1;
    }
    return real(fd, buf, n, offset);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    const int r = real(fd);
    if (signal_after_flush && is_image(fd)) {
        signal_after_flush = false;
        ::kill(::getpid(), plan().sig);
    }
    return r;
}

}  // extern "C"
