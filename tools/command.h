// Subcommands of bootdisk-tool register themselves here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool {

using Args = std::vector<std::string>;

// The exit codes of every command; a stop by signal N is 128 + N.
constexpr int kDone = 0;
constexpr int kFailed = 1;      // refused or failed, one line on standard error
constexpr int kUsageError = 2;  // the command line is wrong, one line on standard error

// An option a command takes: "-a" with a value, or a flag.
struct Option {
    const char* name;           // "-a", "--yes"
    const char* value;          // what its value is, as help shows it ("install.dat"); null for a flag
    const char* what;           // one line for the command's help
    bool repeated = false;      // may be given more than once (each value kept)
    bool needed = false;        // must be given
};

// The options several commands share.
inline const Option kArchiveOption{"-a", "install.dat", "the archive to read (install.dat here without it)"};
inline const Option kVerboseOption{"-v", nullptr, "shows the composer's or builder's trace on standard error"};

// A command's arguments once its options are taken out.
class Given {
public:
    bool Has(const std::string& option) const;
    // The option's value, or `otherwise` when it was not given.
    std::string Value(const std::string& option, const std::string& otherwise = "") const;
    // Each value of a repeated option, in order.
    std::vector<std::string> Values(const std::string& option) const;
    const Args& operands() const { return operands_; }

private:
    friend class Parser;
    std::vector<std::pair<std::string, std::string>> options_;
    Args operands_;
};

// Returns the process exit code.
using CommandFn = int (*)(const Given& given);

struct Command {
    const char* name;
    const char* usage;
    const char* what;           // one line for help
    std::vector<Option> options;
    // What the operands are, a line each for the command's help ("DRIVE  a
    // letter ..."), and how many it takes.
    std::vector<std::string> operands;
    size_t fewest = 0, most = 0;
    CommandFn run;
};

// Defined at namespace scope in each command's source: registers at start-up.
struct Registration {
    explicit Registration(Command command);
};

const std::vector<Command>& Commands();

// The command's help on `out`: usage, what it does, operands, options.
void PrintCommandHelp(const Command& command, std::FILE* out);
// Takes the command's options out of args: false after the one line that
// names what is wrong (an unknown option, one given twice, one without its
// value, a needed one missing, too many or too few operands).
bool ParseArguments(const Command& command, const Args& args, Given* given);
// Whether args ask for the command's help (-h or --help before any "--").
bool AsksForHelp(const Args& args);

// One line on standard error, "bootdisk-tool: MESSAGE"; returns 2, the
// exit code of a usage error.
int UsageError(const std::string& message);

// 1234567 as "1,234,567".
std::string Thousands(int64_t n);

// One line on standard error, "bootdisk-tool: MESSAGE"; returns 1.
int Error(const std::string& message);

// Opens an archive read-only; on failure reports why in one line and
// returns INVALID_HANDLE_VALUE. `named`: the path was given (-a), else it
// is the default, and a missing one says how to name another.
void* OpenArchiveOrReport(const std::string& path, bool named = true);


// With SOURCE_DATE_EPOCH set (seconds since 1970 UTC), that instant is the
// time every image is stamped with, so that a build is reproducible.
// Returns an error text for a value that is no such time, else empty.
std::string UseSourceDateEpoch();
// Every reading of the time is `milliseconds` (since 1970 UTC) from now on;
// waits keep the real clock's time.
void StopClockAt(int64_t milliseconds);

// Takes the composer's and the builder's trace lines while an image is made
// (the trace's sink). Kept lines (keep) go to standard error at Release,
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
    static void Take(const char* text, void* capture);
    bool keep_;
    bool taking_ = true;
    std::string kept_;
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
