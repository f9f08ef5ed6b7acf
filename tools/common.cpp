#ifndef _WIN32  // the Windows forms of the file helpers are in common_win32.cpp
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "tools/command.h"

namespace tool {
namespace {

std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

Registration::Registration(const char* name, const char* usage, CommandFn run) {
    Table().push_back({name, usage, run});
}

const std::vector<Command>& Commands() { return Table(); }

int Error(const std::string& message) {
    std::fprintf(stderr, "bootdisk-tool: %s\n", message.c_str());
    return 1;
}

void* OpenArchiveOrReport(const std::string& path) {
    TakeArchiveStatus();
    HANDLE handle = OpenArchive(path.c_str(), 1);
    int32_t status = TakeArchiveStatus();
    if (status == ArchiveOk) return handle;
    const char* why = status == ArchiveIoError ? "too short to be an archive (no 14-byte header)"
                      : status == ArchiveOpenFailed ? "cannot open"
                                                    : ArchiveStatusName(status);
    std::string detail = status == ArchiveOpenFailed ? std::string(" (") + std::strerror(errno) + ")"
                                                     : "";
    Error(path + ": " + why + detail);
    return INVALID_HANDLE_VALUE;
}

bool TakeOption(Args& args, const std::string& flag, std::string* value) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != flag) continue;
        if (i + 1 >= args.size()) return false;
        *value = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

#ifndef _WIN32
ImageBuffer::ImageBuffer(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    size_t span = (size + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* mapping = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    mapped_ = span;
    auto start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
    data_ = reinterpret_cast<uint8_t*>(start);
    ::madvise(data_, span - kHugePage, MADV_HUGEPAGE);
}

ImageBuffer::~ImageBuffer() {
    if (mapping_) ::munmap(mapping_, mapped_);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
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
    if (::fchmod(fd, 0644) != 0 && err == 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return path + ": cannot write (" + std::strerror(err ? err : EIO) + ")";
    }
    return "";
}
#endif  // !_WIN32

}  // namespace tool
