/*
 * Hands each input to the archive reader through one memfd that lives as long as the process.
 * OpenInput rewrites that file, opens it by path and publishes the handle in the global
 * archiveHandle; CloseInput closes it and resets the global. The file is shared, so close one
 * input before opening the next.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "platform/win32/time.h"

namespace fuzzing {
namespace {

struct Scratch {
    int fd = -1;
    std::string path;  // the file by name, as OpenArchive wants it
};

const Scratch& TheScratch() {
    static const Scratch scratch = [] {
        Scratch s;
        s.fd = ::memfd_create("bootdisk-fuzz", MFD_CLOEXEC);
        if (s.fd < 0) std::abort();
        // A memfd has no name in any directory, so its /proc entry serves as the path. That path
        // works only while the descriptor stays open, hence nothing closes it.
        s.path = "/proc/self/fd/" + std::to_string(s.fd);
        return s;
    }();
    return scratch;
}

}  // namespace

void Quiet() {
    static const bool done = [] {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        // LocateArchiveEntry's waits advance virtual time at once.
        static platform::VirtualClock clock(int64_t{1798761600} * 1000);  // 2027-01-01
        // SetClock gets the clock's address, so the clock is static to outlive this lambda.
        platform::SetClock(&clock);
        return true;
    }();
    (void)done;
}

HANDLE OpenInput(const uint8_t* data, size_t size, int32_t* status) {
    Quiet();
    TakeArchiveStatus();
    const Scratch& scratch = TheScratch();
    // Cuts off the last run's tail: 40 bytes after a 100-byte input must leave 40.
    if (::ftruncate(scratch.fd, static_cast<off_t>(size)) != 0) std::abort();
    // pwrite may store fewer bytes than asked, so the loop resumes at `done`.
    for (size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(scratch.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    HANDLE archive = OpenArchive(scratch.path.c_str(), 1);
    const int32_t opened = TakeArchiveStatus();
    if (status) *status = opened;
    // On refusal archiveHandle stays untouched and callers skip CloseInput.
    if (opened != ArchiveOk) return INVALID_HANDLE_VALUE;
    archiveHandle = archive;
    return archive;
}

void CloseInput(HANDLE archive) {
    TakeArchiveStatus();
    CloseArchive(archive);
    archiveHandle = INVALID_HANDLE_VALUE;
}

std::string OneEntryArchive(uint16_t id, uint8_t kind, const uint8_t* data, size_t size) {
    ArchiveHeader header{kArchiveMagic, 1, kArchiveVersion, 0, sizeof(ArchiveHeader)};
    ArchiveEntry entry{kind, id, 0, sizeof(ArchiveHeader) + sizeof(ArchiveEntry), static_cast<uint32_t>(size)};
    std::string archive(sizeof header + sizeof entry, '\0');
    std::memcpy(archive.data(), &header, sizeof header);
    std::memcpy(archive.data() + sizeof header, &entry, sizeof entry);
    archive.append(reinterpret_cast<const char*>(data), size);
    return archive;
}

}  // namespace fuzzing
