// bench-archives DIR: writes the benchmarks' archives into DIR:
// full-floppy.dat (data in all 80 cylinders) and full-cd.dat (the CD job's
// worst case).
#include <cstdio>
#include <string>

#include "bench/bench_content.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-archives DIR\n");
        return 2;
    }
    bench::FloppyFiles files = bench::SampleFloppyFiles();
    if (!files.ok()) {
        std::fprintf(stderr, "bench-archives: the sample's floppy files are missing\n");
        return 1;
    }
    std::string dir = argv[1];
    if (!bench::WriteFileBytes(dir + "/full-floppy.dat", bench::FullFloppyArchive(files)) ||
        !bench::WriteFileBytes(dir + "/full-cd.dat", bench::FullCdArchive(files))) {
        std::fprintf(stderr, "bench-archives: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
