// Subcommands of bootdisk-tool register themselves here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool {

using Args = std::vector<std::string>;
// Returns the process exit code.
using CommandFn = int (*)(const Args& args);

struct Command {
    const char* name;
    const char* usage;
    const char* what;  // one line for help
    CommandFn run;
};

// Defined at namespace scope in each command's source: registers at start-up.
struct Registration {
    Registration(const char* name, const char* usage, const char* what, CommandFn run);
};

const std::vector<Command>& Commands();

// 1234567 as "1,234,567".
std::string Thousands(int64_t n);

// One line on standard error, "bootdisk-tool: MESSAGE"; returns 1.
int Error(const std::string& message);

// Opens an archive read-only; on failure reports why in one line and
// returns INVALID_HANDLE_VALUE.
void* OpenArchiveOrReport(const std::string& path);

// Takes "-o FILE" and "-a FILE" style options out of args; false when an
// option lacks its value.
bool TakeOption(Args& args, const std::string& flag, std::string* value);
// Takes a flag without a value ("-v") out of args; whether it was there.
bool TakeFlag(Args& args, const std::string& flag);

// With SOURCE_DATE_EPOCH set (seconds since 1970 UTC), that instant is the
// time every image is stamped with, so that a build is reproducible.
// Returns an error text for a value that is no such time, else empty.
std::string UseSourceDateEpoch();
// Every reading of the time is `milliseconds` (since 1970 UTC) from now on;
// waits keep the real clock's time.
void StopClockAt(int64_t milliseconds);

// Catches what the composer and the builder print on standard output while
// an image is made. Kept lines (keep) go to standard error at Release,
// without "done" for a command that failed; otherwise they are dropped as
// they come.
class TraceCapture {
public:
    explicit TraceCapture(bool keep);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    void Release(bool succeeded);

private:
    std::FILE* file_ = nullptr;
    int savedStdout_ = -1;
};

// A zeroed buffer for a whole image, in as few pages as the machine allows
// (an image is written once, so its page faults are much of the work).
class ImageBuffer {
public:
    explicit ImageBuffer(size_t size);
    ~ImageBuffer();
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    uint8_t* data_ = nullptr;
};

// A file a command reads, which its output must not replace: its path, and
// how a message names it ("the archive itself").
struct InputFile {
    std::string path;
    std::string what;
};

// The file an output path names: links followed (a dangling link to the path
// it names). Returns an error text, empty when *target may be written: an
// existing output that is no regular file, or that is one of the inputs
// (the same device and inode, by whatever path), is refused.
std::string ResolveOutput(const std::string& given, const std::vector<InputFile>& inputs, std::string* target);

// Writes data to path through a temporary file beside it, so that a failure
// leaves no partial file. Returns an error text, empty on success.
std::string WriteWholeFile(const std::string& path, const void* data, size_t size);

}  // namespace tool
