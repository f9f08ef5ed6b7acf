// Loaded with LD_PRELOAD into a program under test: reads of the file that
// BOOTDISK_EIO_FILE names fail with EIO from byte BOOTDISK_EIO_AT on, as a
// disk with a bad sector there fails them. Bytes before it read as usual.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

// Whether fd is the file that fails; its byte of failure then.
bool FailingFile(int fd, off_t* at) {
    const char* file = getenv("BOOTDISK_EIO_FILE");
    const char* from = getenv("BOOTDISK_EIO_AT");
    if (!file || !from) return false;
    char link[64], path[PATH_MAX], wanted[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0 || !realpath(file, wanted)) return false;
    path[n] = '\0';
    if (strcmp(path, wanted) != 0) return false;
    *at = static_cast<off_t>(strtoll(from, nullptr, 10));
    return true;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    static ReadCall real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
    off_t failsAt = 0;
    if (count > 0 && FailingFile(fd, &failsAt)) {
        off_t position = lseek(fd, 0, SEEK_CUR);
        if (position >= failsAt) {
            errno = EIO;
            return -1;
        }
        if (position >= 0 && static_cast<off_t>(position + count) > failsAt) count = static_cast<size_t>(failsAt - position);
    }
    return real(fd, buffer, count);
}
