/*
 * Gives the tests scratch folders, device nodes, hand-made archives, virtual time and captured
 * runs of outside programs. The helpers that run a command and wait for it end in RunShell, which
 * sends the output into files of a TempDir and reads them back; SpawnGroup and StopGroup are a
 * pair for a process left running. PATH is extended during static initialisation, so later
 * commands inherit it. VirtualTime and OpenedArchive set a global clock or handle in the
 * constructor and reset it in the destructor, so their scope decides what the tested code sees.
 */
#include "tests/support/support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <regex>
#include <sstream>
#include <cstdio>
#include <thread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {
namespace {

// mkfs.fat and fsck.fat live in /usr/sbin, outside a normal user's PATH: the
// tests and every command they run look there too.
const bool sbinOnPath = [] {
    const char* given = std::getenv("PATH");
    std::string path = given && *given ? given : "/usr/local/bin:/usr/bin:/bin";
    for (const char* folder : {"/usr/sbin", "/sbin"}) {
        // Colons around both strings make the search match whole entries, so /usr/sbin-old does
        // not count as /usr/sbin. PATH=/usr/bin becomes /usr/bin:/usr/sbin:/sbin; a folder already
        // listed is not added twice.
        if ((":" + path + ":").find(std::string(":") + folder + ":") == std::string::npos) path += std::string(":") + folder;
    }
    ::setenv("PATH", path.c_str(), 1);
    return true;
}();

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bootdisk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool IsRoot() { return ::geteuid() == 0; }

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the clock is looked at, so it runs at least once even with 0
    // seconds, and once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t SpawnGroup(const std::string& commandLine) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// SpawnGroup's child makes itself leader of a group numbered by its own pid. It may not have got
// that far yet, in which case the signal to -pid finds no group; the second one reaches the
// process itself.
void StopGroup(pid_t pid) {
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, 5)) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

namespace {

std::string MakeNode(const TempDir& dir, const std::string& name, mode_t type, dev_t numbers) {
    const std::string path = dir / name;
    if (::mknod(path.c_str(), type | 0600, numbers) != 0)
        throw std::runtime_error("mknod " + path + ": " + std::strerror(errno));
    return path;
}

// The block majors /proc/devices lists.
std::vector<unsigned> BlockMajors() {
    std::ifstream devices("/proc/devices");
    std::vector<unsigned> majors;
    bool block = false;
    // Character devices come first in that file and are passed over until the block heading. stoul
    // skips leading blanks and stops after the digits, so "  8 sd" gives 8.
    for (std::string line; std::getline(devices, line);) {
        if (line.rfind("Block devices:", 0) == 0) block = true;
        else if (block && !line.empty()) majors.push_back(static_cast<unsigned>(std::stoul(line)));
    }
    return majors;
}

}  // namespace

std::string MakeNullNode(const TempDir& dir, const std::string& name) {
    return MakeNode(dir, name, S_IFCHR, ::makedev(1, 3));
}

std::string MakeDeadBlockNode(const TempDir& dir, const std::string& name) {
    // 240 to 254 are kept for local use; one no driver has taken.
    const std::vector<unsigned> taken = BlockMajors();
    for (unsigned major = 240; major <= 254; ++major)
        if (std::find(taken.begin(), taken.end(), major) == taken.end())
            return MakeNode(dir, name, S_IFBLK, ::makedev(major, 0));
    throw std::runtime_error("every block major from 240 to 254 is taken");
}

std::string MakeBlockNodeOf(const TempDir& dir, const std::string& name, const std::string& device) {
    struct stat st;
    // stat follows symbolic links, so a link to a block device works as well; st_rdev is the
    // device the node stands for, not the one holding it.
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    return MakeNode(dir, name, S_IFBLK, st.st_rdev);
}

ArchiveBuilder& ArchiveBuilder::Add(ResourceId id, const std::string& data) {
    return Add(id, Bytes(data.begin(), data.end()));
}

ArchiveBuilder& ArchiveBuilder::Add(ResourceId id, const Bytes& data) {
    items_.push_back({id, data, false, 0, 0});
    return *this;
}

ArchiveBuilder& ArchiveBuilder::AddRaw(ResourceId id, uint32_t offset, uint32_t size) {
    items_.push_back({id, {}, true, offset, size});
    return *this;
}

Bytes ArchiveBuilder::Build() const {
    // Room for the header and the whole directory is laid out first, so data start right behind
    // it. If that takes D bytes, two items of 10 and 4 bytes get offsets D and D + 10; a raw item
    // adds no data and moves nothing.
    Bytes out(sizeof(ArchiveHeader) + items_.size() * sizeof(ArchiveEntry));
    ArchiveHeader header{magic_, static_cast<uint16_t>(items_.size()), version_, 0,
                         sizeof(ArchiveHeader)};
    std::memcpy(out.data(), &header, sizeof header);
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        ArchiveEntry entry{0, item.id, 0, item.offset, item.size};
        if (!item.raw) {
            entry.offset = static_cast<uint32_t>(out.size());
            entry.size = static_cast<uint32_t>(item.data.size());
            out.insert(out.end(), item.data.begin(), item.data.end());
        }
        // The address is taken anew for this copy because the insert above may have moved the
        // buffer.
        std::memcpy(out.data() + sizeof header + i * sizeof entry, &entry, sizeof entry);
    }
    return out;
}

std::string ArchiveBuilder::WriteTo(const std::string& path) const {
    WriteFileBytes(path, Build());
    return path;
}

Bytes ReadFileBytes(const std::string& path) {
    // A file that cannot be opened reads as empty, without an error.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes Repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

Bytes Pattern(size_t count, uint32_t seed) {
    Bytes out(count);
    // A xorshift generator stays at 0 once there; the added 1 lets seed 0 start from 1, whose
    // first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

VirtualTime::VirtualTime(int64_t start) : clock_(start) {
    platform::SetClock(&clock_);
    TakeArchiveStatus();
}

VirtualTime::~VirtualTime() {
    platform::SetClock(nullptr);
    TakeArchiveStatus();
}

OpenedArchive::OpenedArchive(const std::string& path) {
    // Drops a failure left by earlier code, so the check after OpenArchive judges this call alone.
    TakeArchiveStatus();
    handle_ = OpenArchive(path.c_str(), 1);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk) << path;
    archiveHandle = handle_;
}

OpenedArchive::~OpenedArchive() {
    TakeArchiveStatus();
    if (handle_ != INVALID_HANDLE_VALUE) CloseArchive(handle_);
    archiveHandle = INVALID_HANDLE_VALUE;
}

std::string Quote(const std::string& word) {
    std::string out = "'";
    // A quote cannot stand inside single quotes: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

CommandResult RunShell(const std::string& commandLine) {
    TempDir dir;
    std::string out = dir / "out", err = dir / "err";
    // The parentheses put a whole line such as a; b under the redirections, and one inside it
    // still wins, as IsoExtractFile relies on.
    std::string full = "(" + commandLine + ") >" + Quote(out) + " 2>" + Quote(err);
    int status = std::system(full.c_str());
    CommandResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Bytes o = ReadFileBytes(out), e = ReadFileBytes(err);
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    return result;
}

CommandResult RunShellBounded(const std::string& commandLine, int seconds) {
    return RunShell("timeout -s KILL " + std::to_string(seconds) + " sh -c " + Quote(commandLine));
}

std::vector<std::string> IsoListedNames(const std::string& disc, bool joliet) {
    CommandResult r = RunShell(std::string("isoinfo ") + (joliet ? "-J " : "") + "-l -i " + Quote(disc));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> names;
    // Wants a plain file's mode, so directories (d) drop out, then takes the name after the last
    // "]  " without its version: README.TXT;1 gives README.TXT.
    std::regex line(R"(^-[-rwx]{9}.*\]  (.*?)(;1)? ?$)");
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) names.push_back(m[1]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes IsoExtractFile(const std::string& disc, const std::string& path, bool joliet) {
    TempDir out;
    CommandResult r = RunShell(std::string("isoinfo ") + (joliet ? "-J " : "") + "-i " + Quote(disc) + " -x " +
                               Quote(path + ";1") + " > " + Quote(out / "file"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFileBytes(out / "file");
}

bool HaveProgram(const std::string& name) {
    return RunShell("command -v " + Quote(name)).exitCode == 0;
}

bool SkipsAllowed() {
    const char* allow = std::getenv("BOOTDISK_ALLOW_SKIP");
    return allow && std::string(allow) == "1";
}

CommandResult BootInQemu(const std::string& driveOptions) {
    // The guest ends QEMU by writing a value v to port 0xf4, which gives exit code 2v + 1; timeout
    // gives 124 instead. The options go into the shell line unquoted, so callers quote paths
    // themselves.
    CommandResult boot = RunShell(
        "timeout 30 qemu-system-i386 -nodefaults -display none -serial stdio -no-reboot "
        "-device isa-debug-exit,iobase=0xf4,iosize=0x04 " + driveOptions);
    boot.out.erase(std::remove(boot.out.begin(), boot.out.end(), '\r'), boot.out.end());
    return boot;
}

}  // namespace testing_support
