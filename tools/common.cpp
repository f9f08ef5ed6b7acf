// What every command shares: the command table, errors, opening an archive,
// options, the source date and the captured trace. The file helpers are each
// host's (linux/files.cpp, windows/files.cpp).
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

std::string Thousands(int64_t n) {
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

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
    StopClockAt(seconds * 1000);
    return "";
}

void StopClockAt(int64_t milliseconds) {
    static FixedClock clock(0);
    clock = FixedClock(milliseconds);
    platform::SetClock(&clock);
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

}  // namespace tool
