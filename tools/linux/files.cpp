// The file helpers of bootdisk-tool on Linux.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/command.h"

namespace tool {

// Maps more than asked for, so that the data can start on a 2 MiB boundary, which huge pages need.
ImageBuffer::ImageBuffer(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    // Rounded up to whole huge pages plus one to spare for the alignment: 1,474,560 bytes take a
    // span of 4 MiB.
    size_t span = (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    mapped_ = span;
    // Moves up to the next multiple of 2 MiB, by less than one huge page, so the rounded size
    // still fits behind it.
    auto start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<uint8_t*>(start);
    ::madvise(data_, span - kHugePage, MADV_HUGEPAGE);
}

ImageBuffer::~ImageBuffer() {
    // Unmaps from the address mmap returned, not from the aligned data_.
    if (mapping_) ::munmap(mapping_, mapped_);
}

std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
    // In the target's own folder, since rename cannot cross file systems; readers see the old file
    // or the new one.
    std::string temp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return path + ": cannot create (" + std::strerror(errno) + ")";
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    int err = done == size ? 0 : errno;
    // mkstemp makes the file readable by its owner alone.
    if (::fchmod(fd, 0644) != 0 && err == 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return path + ": cannot write (" + std::strerror(err ? err : EIO) + ")";
    }
    return "";
}

}  // namespace tool
