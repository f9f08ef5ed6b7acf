// Test fixtures: temporary folders, hand-made archives, virtual time and
// running the programs.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/win32/time.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Builds archive files byte by byte, including malformed ones.
class ArchiveBuilder {
public:
    // Adds an entry whose data follow the directory.
    ArchiveBuilder& Add(ResourceId id, const std::string& data);
    ArchiveBuilder& Add(ResourceId id, const Bytes& data);
    // Adds a directory record with a given offset and size and no data.
    ArchiveBuilder& AddRaw(ResourceId id, uint32_t offset, uint32_t size);
    ArchiveBuilder& Version(uint16_t version) { version_ = version; return *this; }
    ArchiveBuilder& Magic(uint32_t magic) { magic_ = magic; return *this; }
    Bytes Build() const;
    // Writes the archive to path and returns path.
    std::string WriteTo(const std::string& path) const;

private:
    struct Item {
        ResourceId id;
        Bytes data;
        bool raw;
        uint32_t offset, size;
    };
    std::vector<Item> items_;
    uint16_t version_ = 1;
    uint32_t magic_ = kArchiveMagic;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& data);
Bytes Repeat(uint8_t byte, size_t count);
// Deterministic bytes, different for each seed.
Bytes Pattern(size_t count, uint32_t seed);

// Installs virtual time for the life of the object and clears any archive
// failure left behind.
class VirtualTime {
public:
    explicit VirtualTime(int64_t startMilliseconds = 1'700'000'000'000);
    ~VirtualTime();
    platform::VirtualClock& clock() { return clock_; }

private:
    platform::VirtualClock clock_;
};

// Opens an archive read-only as the program does and makes it archiveHandle.
class OpenedArchive {
public:
    explicit OpenedArchive(const std::string& path);
    ~OpenedArchive();
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

struct CommandResult {
    int exitCode;
    std::string out;
    std::string err;
};
// Runs a shell command line; standard output and error are captured.
CommandResult RunShell(const std::string& commandLine);
// Runs a command line that must not block: the child gets `seconds` to end
// and is killed after them (exit code 137), so a hang fails in seconds.
CommandResult RunShellBounded(const std::string& commandLine, int seconds = 5);
// Polls `done` until it holds (true) or `seconds` have passed (false).
bool WaitFor(const std::function<bool()>& done, int seconds);
// Runs a shell command line in a process group of its own, without waiting;
// its process.
pid_t SpawnGroup(const std::string& commandLine);
// Ends what SpawnGroup started, the process and its group: SIGTERM, then
// SIGKILL after 5 s.
void StopGroup(pid_t pid);
// Quotes a word for the shell.
std::string Quote(const std::string& word);
bool HaveProgram(const std::string& name);

// What the set-up provides is part of the test: without it the test fails,
// unless BOOTDISK_ALLOW_SKIP=1 lets a partial machine skip it.
#define REQUIRE_THAT(present, what)                                                  \
    do {                                                                             \
        if (!(present)) {                                                            \
            const std::string required_what_ = (what);                               \
            if (::testing_support::SkipsAllowed()) GTEST_SKIP() << required_what_ << " is not here"; \
            FAIL() << required_what_ << " is not here (scripts/setup provides it; "  \
                      "BOOTDISK_ALLOW_SKIP=1 skips instead)";                        \
        }                                                                            \
    } while (0)
// A tool the set-up installs.
#define REQUIRE_PROGRAM(name) REQUIRE_THAT(::testing_support::HaveProgram(name), std::string(name))
bool SkipsAllowed();
// Each tool of a list, as REQUIRE_PROGRAM.
#define REQUIRE_PROGRAMS(...) \
    for (const char* required_name_ : {__VA_ARGS__}) REQUIRE_PROGRAM(required_name_)

// Device nodes in a test's own folder, never a path of the machine's /dev, so
// that a fault in what a test runs cannot replace or write a node of the
// machine. Only root may make them (mknod).
bool IsRoot();
// A character device at dir/name with the null device's numbers: whatever is
// written to it goes nowhere.
std::string MakeNullNode(const TempDir& dir, const std::string& name);
// A block device at dir/name with numbers no driver answers: every open of it
// fails (No such device or address).
std::string MakeDeadBlockNode(const TempDir& dir, const std::string& name);
// A block device at dir/name standing for the block device `device` (its
// numbers); "" when `device` is no block device.
std::string MakeBlockNodeOf(const TempDir& dir, const std::string& name, const std::string& device);

// The root directory's file names as isoinfo lists them (the Joliet tree or
// the primary one), version numbers cut off, sorted.
std::vector<std::string> IsoListedNames(const std::string& disc, bool joliet);
// A file's bytes as isoinfo extracts them from the disc.
Bytes IsoExtractFile(const std::string& disc, const std::string& path, bool joliet);
// Boots QEMU (i386, no display, COM1 on standard output, the isa-debug-exit
// device, 30 s at most) with the given drive and boot options; the serial
// output has its carriage returns removed.
CommandResult BootInQemu(const std::string& driveOptions);

}  // namespace testing_support
