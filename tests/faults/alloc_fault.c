// A fault for a program a test runs, loaded with LD_PRELOAD:
//   BOOTDISK_FAIL_MMAP=N   an anonymous mmap of exactly N bytes fails (ENOMEM)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static void* (*real)(void*, size_t, int, int, int, off_t);
    if (!real) real = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    const char* failing = getenv("BOOTDISK_FAIL_MMAP");
    if (failing && (flags & MAP_ANONYMOUS) && length == strtoull(failing, NULL, 10)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real(address, length, protection, flags, fd, offset);
}
