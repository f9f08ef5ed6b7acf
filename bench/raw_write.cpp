// bench-raw-write [--mode] IMAGE TARGET: the floppy job's raw write of a
// composed image, every cylinder that holds data, to TARGET (an existing file
// of 1,474,560 bytes, or a raw volume such as \\.\A:). Prints the cylinders
// written and the time from the open to the close, as dd times its copy;
// with --mode also how the layer opened the medium (read from /proc, which
// costs time: not for timed runs).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_content.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"

int main(int argc, char** argv) {
    bool reportMode = argc > 1 && std::strcmp(argv[1], "--mode") == 0;
    if (reportMode) --argc, ++argv;
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench-raw-write [--mode] IMAGE TARGET\n");
        return 2;
    }
    // The image mapped from the page cache, as the job holds it in memory.
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size != kFloppyImageSize) {
        std::fprintf(stderr, "bench-raw-write: %s is not a 1,474,560-byte floppy image\n", argv[1]);
        return 1;
    }
    void* mapped = ::mmap(nullptr, kFloppyImageSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "bench-raw-write: %s cannot be mapped\n", argv[1]);
        return 1;
    }
    const auto* image = static_cast<const uint8_t*>(mapped);
    int32_t blocks = CountDataBlocks(image);
    std::string mode;
    auto start = std::chrono::steady_clock::now();
    std::string error = bench::WriteCylinders(image, blocks, argv[2], reportMode ? &mode : nullptr);
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!error.empty()) {
        std::fprintf(stderr, "bench-raw-write: %s\n", error.c_str());
        return 1;
    }
    std::printf("cylinders: %d of %d\nwrite: %.6f s\n", blocks, kWriteBlocks, seconds.count());
    if (reportMode) std::printf("written through: %s\n", mode.c_str());
    return 0;
}
