#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "platform/win32/time.h"

namespace fuzzing {
namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/bootdisk-fuzz-" + std::to_string(::getpid()) + ".dat";
    }();
    return path;
}

}  // namespace

HANDLE OpenInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // The components' progress lines would drown the fuzzer's own.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    platform::DefaultClock().SetScale(0);
    TakeArchiveStatus();
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    HANDLE archive = OpenArchive(ScratchPath().c_str(), 1);
    if (TakeArchiveStatus() != ArchiveOk) return INVALID_HANDLE_VALUE;
    archiveHandle = archive;
    return archive;
}

void CloseInput(HANDLE archive) {
    TakeArchiveStatus();
    CloseArchive(archive);
    archiveHandle = INVALID_HANDLE_VALUE;
}

}  // namespace fuzzing
