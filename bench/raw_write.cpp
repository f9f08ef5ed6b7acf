// bench-raw-write [--mode] IMAGE TARGET: the floppy job's raw write of a
// composed image, every cylinder that holds data, to TARGET (an existing file
// of 1,474,560 bytes, or a raw volume such as \\.\A:). Prints the cylinders
// written and the time from the open to the close, as dd times its copy;
// with --mode also how the layer opened the medium (read from /proc, which
// costs time: not for timed runs).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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
    // The whole image in one read, as the job holds it in memory; a longer
    // file is refused.
    std::unique_ptr<uint8_t[]> image(new uint8_t[kFloppyImageSize + 1]);
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : ::read(fd, image.get(), kFloppyImageSize + 1);
    if (fd >= 0) ::close(fd);
    if (got != kFloppyImageSize) {
        std::fprintf(stderr, "bench-raw-write: %s is not a 1,474,560-byte floppy image\n", argv[1]);
        return 1;
    }
    int32_t blocks = CountDataBlocks(image.get());
    std::string mode;
    auto start = std::chrono::steady_clock::now();
    std::string error = bench::WriteCylinders(image.get(), blocks, argv[2], reportMode ? &mode : nullptr);
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (!error.empty()) {
        std::fprintf(stderr, "bench-raw-write: %s\n", error.c_str());
        return 1;
    }
    std::printf("cylinders: %d of %d\nwrite: %.6f s\n", blocks, kWriteBlocks, seconds.count());
    if (reportMode) std::printf("written through: %s\n", mode.c_str());
    return 0;
}
