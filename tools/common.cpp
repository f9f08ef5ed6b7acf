#ifndef _WIN32  // the Windows forms of the file helpers are in common_win32.cpp
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "platform/win32/time.h"
#include "tools/command.h"

namespace tool {
namespace {

std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

Registration::Registration(const char* name, const char* usage, const char* what, CommandFn run) {
    Table().push_back({name, usage, what, run});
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
    Error(path + ": " + ArchiveOpenFailureText(status, ArchiveOpenError(), path.c_str()));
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

bool TakeFlag(Args& args, const std::string& flag) {
    bool found = false;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == flag) {
            args.erase(args.begin() + static_cast<long>(i));
            found = true;
        } else {
            ++i;
        }
    }
    return found;
}

namespace {

// A clock that stands still at one instant; its waits are the real clock's
// (a drive's pace keeps its time).
class FixedClock : public platform::Clock {
public:
    explicit FixedClock(int64_t milliseconds) : now_(milliseconds) {}
    void Sleep(DWORD milliseconds) override { platform::DefaultClock().Sleep(milliseconds); }
    int64_t NowMilliseconds() override { return now_; }

private:
    int64_t now_;
};

// The instants both images can carry: FAT dates run from 1980 to 2107.
constexpr int64_t kFirstStamp = 315532800;   // 1980-01-01 00:00:00 UTC
constexpr int64_t kLastStamp = 4354819199;   // 2107-12-31 23:59:59 UTC

}  // namespace

std::string UseSourceDateEpoch() {
    const char* given = std::getenv("SOURCE_DATE_EPOCH");
    if (given == nullptr) return "";
    const std::string text = given;
    int64_t seconds = 0;
    bool digits = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        else if (seconds <= kLastStamp) seconds = seconds * 10 + (c - '0');
    }
    if (!digits || seconds < kFirstStamp || seconds > kLastStamp)
        return "SOURCE_DATE_EPOCH is '" + text + "', not a time in seconds since 1970 between " +
               std::to_string(kFirstStamp) + " (1980) and " + std::to_string(kLastStamp) + " (2107)";
    static FixedClock clock(0);
    clock = FixedClock(seconds * 1000);
    platform::SetClock(&clock);
    return "";
}

#ifdef _WIN32
constexpr int kStdout = 1;
constexpr int kNullFlags = O_WRONLY;
constexpr char kNullDevice[] = "NUL";
#else
constexpr int kStdout = STDOUT_FILENO;
constexpr int kNullFlags = O_WRONLY | O_CLOEXEC;
constexpr char kNullDevice[] = "/dev/null";
#endif

TraceCapture::TraceCapture(bool keep) {
    std::fflush(stdout);
    file_ = keep ? std::tmpfile() : nullptr;
    savedStdout_ = ::dup(kStdout);
    if (file_ == nullptr || savedStdout_ < 0 || ::dup2(::fileno(file_), kStdout) < 0) {
        // Not kept, or nowhere to keep them: the lines are dropped.
        int null = ::open(kNullDevice, kNullFlags);
        if (null >= 0) {
            ::dup2(null, kStdout);
            ::close(null);
        }
    }
}

void TraceCapture::Release(bool succeeded) {
    if (savedStdout_ < 0) return;
    std::fflush(stdout);
    ::dup2(savedStdout_, kStdout);
    ::close(savedStdout_);
    savedStdout_ = -1;
    if (file_ == nullptr) return;
    std::rewind(file_);
    char line[4096];
    while (std::fgets(line, sizeof line, file_)) {
        if (!succeeded && std::strcmp(line, "done\n") == 0) continue;
        std::fputs(line, stderr);
    }
    std::fclose(file_);
    file_ = nullptr;
}

TraceCapture::~TraceCapture() {
    // Lines never released are dropped.
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    Release(false);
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
