/*
 * Reads and creates resource archives through Win32-style file calls: a header, a directory of
 * entries, and data blocks found by identifier. Failures go into one shared status instead of
 * return codes, and the first one turns the operations after it into no-ops, so a caller can chain
 * open, directory and entry reads and check once with TakeArchiveStatus. Operations on a handle
 * run under one recursive lock, because threads share both that status and the handle's file
 * position. Lookups reread the header from the handle, so a directory array must be used with the
 * archive it came from.
 */
#include "archive/archive.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win32/files.h"
#include "platform/support/input_file.h"
#include "platform/win32/time.h"

// Shared by all threads, not kept per thread: a failure left by one thread also stops the others
// until somebody takes it. The code here changes it only with the archive lock held.
int32_t archiveStatus = ArchiveOk;
HANDLE archiveHandle = INVALID_HANDLE_VALUE;

namespace {

constexpr DWORD kLocateWait = 500;
// Atomic because SetArchiveWaits stores it without the archive lock; relaxed order is enough, as
// no other data depends on it.
std::atomic<bool> locateWaits{true};

// Every operation but TakeArchiveStatus does nothing while a failure is pending.
bool Pending() { return archiveStatus != ArchiveOk; }

void Fail(ArchiveStatus status) { archiveStatus = status; }

// Atomic because ArchiveOpenError reads it without taking the archive lock.
std::atomic<int> lastOpenError{0};

// The system's reason the open just failed, for ArchiveOpenFailureText.
void KeepOpenError() {
#ifdef _WIN32
    // Call this straight after the failed open, since a later system call may replace the error.
    lastOpenError = static_cast<int>(GetLastError());
#else
    lastOpenError = errno;
#endif
}

// File offsets are signed 32-bit seek distances from the start.
bool SeekTo(HANDLE handle, uint32_t offset) {
    // An offset of 0x80000000 or more turns negative in the cast, and a seek to before the start
    // is refused, so data beyond 2 GB cannot be reached.
    return SetFilePointer(handle, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
           INVALID_SET_FILE_POINTER;
}

// ReadFile also succeeds at the end of the file with fewer bytes, so the count has to be compared
// too.
bool ReadExactly(HANDLE handle, void* buffer, DWORD size) {
    DWORD done = 0;
    return ReadFile(handle, buffer, size, &done, nullptr) && done == size;
}

// Whether the entry's data lie wholly inside the file.
bool InsideFile(HANDLE handle, const ArchiveEntry& entry) {
    DWORD high = 0;
    DWORD low = GetFileSize(handle, &high);
    // 0xFFFFFFFF can also be the low half of a real size, so only the last error tells a failure
    // from such a file.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
    uint64_t fileSize = (static_cast<uint64_t>(high) << 32) | low;
    // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and seem to
    // fit.
    return uint64_t{entry.offset} + entry.size <= fileSize;
}

}  // namespace

// mutex_ guards only the fields and is held briefly; ownership itself is depth_ above 0 with
// owner_ set. The owning thread just counts up, which lets one archive operation call another
// without blocking on itself.
void ArchiveLock::lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
        ++depth_;
        return;
    }
    released_.wait(hold, [this] { return depth_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = 1;
}

// The caller must be the owner, with one unlock for each lock; only the last one lets another
// thread in.
void ArchiveLock::unlock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        // Unlocked before the notify, so the woken thread does not run straight into a mutex still
        // held.
        hold.unlock();
        released_.notify_one();
    }
}

// Called at depth 2, say by an operation inside a caller's own sequence, it saves 2, drops to 0
// for the sleep and restores 2, so both later unlocks still match. A thread that holds nothing
// only sleeps.
void ArchiveLock::SleepReleased(DWORD milliseconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    int saved = 0;
    if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
        saved = depth_;
        depth_ = 0;
        owner_ = std::thread::id();
        released_.notify_one();
    }
    hold.unlock();
    Sleep(milliseconds);
    if (saved == 0) return;
    hold.lock();
    // Another thread may be in the middle of a sequence when the sleep ends. By the time the lock
    // is back, the file position and archiveStatus may have changed.
    released_.wait(hold, [this] { return depth_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = saved;
}

ArchiveLock& TheArchiveLock() {
    static ArchiveLock lock;
    return lock;
}

// Reads and clears under one hold, so a failure set by another thread cannot slip in between and
// be wiped unseen.
int32_t TakeArchiveStatus() {
    ArchiveSequence hold;
    int32_t status = archiveStatus;
    archiveStatus = ArchiveOk;
    return status;
}

HANDLE CreateArchive(const char* name) {
    ArchiveSequence hold;
    if (Pending()) return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(ArchiveOpenFailed);
        return INVALID_HANDLE_VALUE;
    }
    // No entries and a directory offset of 14, just behind the header: the new file already reads
    // as a valid, empty archive.
    ArchiveHeader header{kArchiveMagic, 0, kArchiveVersion, 0, sizeof(ArchiveHeader)};
    DWORD written = 0;
    if (!WriteFile(file, &header, sizeof header, &written, nullptr) || written != sizeof header) {
        CloseHandle(file);
        Fail(ArchiveIoError);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Read-only opens share the file with other readers and need it to exist. Writable opens share it
// with nobody, and go on to CreateArchive when the file cannot be opened.
HANDLE OpenArchive(const char* name, int readOnly) {
    ArchiveSequence hold;
    if (Pending()) return INVALID_HANDLE_VALUE;
    HANDLE file;
    if (readOnly != 0) {
        // A device is no archive (Windows opens NUL and CON as files); the
        // failure's text says what it is.
        const bool device = !platform::NotRegularFileText(name).empty();
        // No open is tried for a device, so an error is set here in place of the one an open would
        // have left.
        if (device) SetLastError(ERROR_ACCESS_DENIED);
        file = device ? INVALID_HANDLE_VALUE
                      : CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            KeepOpenError();
            Fail(ArchiveOpenFailed);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return CreateArchive(name);
    }
    ArchiveHeader header;
    if (!ReadExactly(file, &header, sizeof header)) {
        CloseHandle(file);
        Fail(ArchiveIoError);
        return INVALID_HANDLE_VALUE;
    }
    // Checked before the version, which means nothing in a file of another format.
    if (header.magic != kArchiveMagic) {
        CloseHandle(file);
        Fail(ArchiveBadMagic);
        return INVALID_HANDLE_VALUE;
    }
    if (header.version > kArchiveVersion) {
        CloseHandle(file);
        Fail(ArchiveBadVersion);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// With a failure pending the handle stays open, so take the status before closing.
void CloseArchive(HANDLE handle) {
    ArchiveSequence hold;
    if (Pending()) return;
    CloseHandle(handle);
}

void ReadArchiveHeader(HANDLE handle, ArchiveHeader* header) {
    ArchiveSequence hold;
    if (Pending()) return;
    if (handle == INVALID_HANDLE_VALUE) return Fail(ArchiveOpenFailed);
    if (!SeekTo(handle, 0)) return Fail(ArchiveIoError);
    if (!ReadExactly(handle, header, sizeof *header)) return Fail(ArchiveIoError);
}

// Null means either a failure or an archive without entries; only the status tells them apart. The
// count is stored once the header is read, so it can be set even though the directory read then
// fails.
ArchiveEntry* ReadArchiveDirectory(HANDLE handle, uint16_t* count) {
    ArchiveSequence hold;
    ArchiveHeader header;
    ReadArchiveHeader(handle, &header);
    if (Pending()) return nullptr;
    if (count) *count = header.entryCount;
    if (header.entryCount == 0) return nullptr;
    // Cannot overflow: 65535 entries of 12 bytes are 786420 bytes.
    DWORD bytes = header.entryCount * DWORD{sizeof(ArchiveEntry)};
    auto* directory = static_cast<ArchiveEntry*>(std::malloc(bytes));
    if (directory == nullptr) {
        Fail(ArchiveNoMemory);
        return nullptr;
    }
    // One read of the whole directory: a short read fails it as a short read
    // of any of its entries would.
    if (!SeekTo(handle, header.directoryOffset) || !ReadExactly(handle, directory, bytes)) {
        std::free(directory);
        Fail(ArchiveIoError);
        return nullptr;
    }
    return directory;
}

// The first entry with the identifier wins when there are duplicates. A null directory counts as
// not found, which covers the empty archive. Rereading the header moves the file position, so
// callers must seek again before reading data.
void FindArchiveEntry(HANDLE handle, ResourceId id, const ArchiveEntry* directory,
                      ArchiveEntry* entry) {
    ArchiveSequence hold;
    ArchiveHeader header;
    ReadArchiveHeader(handle, &header);
    if (Pending()) return;
    if (directory == nullptr) return Fail(ArchiveNotFound);
    if (entry == nullptr) return Fail(ArchiveNoOutput);
    if (handle == INVALID_HANDLE_VALUE) return Fail(ArchiveOpenFailed);
    for (unsigned i = 0; i < header.entryCount; ++i) {
        if (directory[i].id == id) {
            std::memcpy(entry, &directory[i], sizeof *entry);
            return;
        }
    }
    Fail(ArchiveNotFound);
}

// Judge success by the pointer, not the size: the size is already stored when the allocation or
// the read fails.
uint8_t* ReadArchiveEntry(HANDLE handle, ResourceId id, const ArchiveEntry* directory,
                          uint32_t* size) {
    ArchiveSequence hold;
    uint32_t ignored;
    if (size == nullptr) size = &ignored;
    *size = 0;
    ArchiveEntry entry;
    FindArchiveEntry(handle, id, directory, &entry);
    if (Pending()) return nullptr;
    // An entry that reaches past the end of the file fails as its short read
    // would, before anything is allocated for it.
    if (!SeekTo(handle, entry.offset) || !InsideFile(handle, entry)) {
        Fail(ArchiveIoError);
        return nullptr;
    }
    *size = entry.size;
    // malloc(0) may return null, which would pass for lack of memory, so an empty entry gets one
    // byte.
    auto* block = static_cast<uint8_t*>(std::malloc(entry.size ? entry.size : 1));
    if (block == nullptr) {
        Fail(ArchiveNoMemory);
        return nullptr;
    }
    if (!ReadExactly(handle, block, entry.size)) {
        std::free(block);
        Fail(ArchiveIoError);
        return nullptr;
    }
    return block;
}

// Runs both reads without a check between them, because a failure in the first makes the second
// return null. The status is taken here, so any failure, even one pending before the call, ends as
// an empty text and is cleared.
char* GetArchiveText(HANDLE handle, ResourceId id) {
    ArchiveSequence hold;
    uint16_t count = 0;
    uint32_t size = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(handle, &count);
    uint8_t* block = ReadArchiveEntry(handle, id, directory, &size);
    std::free(directory);
    char* text = nullptr;
    if (TakeArchiveStatus() == ArchiveOk) {
        text = static_cast<char*>(std::malloc(size_t{size} + 1));
        if (text) {
            std::memcpy(text, block, size);
            text[size] = '\0';
        }
    }
    std::free(block);
    if (text == nullptr) text = static_cast<char*>(std::calloc(1, 1));
    return text;
}

void SetArchiveWaits(bool on) { locateWaits.store(on, std::memory_order_relaxed); }

uint32_t LocateArchiveEntry(HANDLE handle, ResourceId id, uint32_t* size) {
    ArchiveSequence hold;
    // Waits before reading anything, because other threads may move the file position or change
    // the status while the lock is free.
    if (locateWaits.load(std::memory_order_relaxed)) TheArchiveLock().SleepReleased(kLocateWait);
    uint16_t count = 0;
    ArchiveEntry entry{};
    ArchiveEntry* directory = ReadArchiveDirectory(handle, &count);
    FindArchiveEntry(handle, id, directory, &entry);
    std::free(directory);
    // Data the file does not hold cannot be read: that is a failed lookup.
    if (!Pending() && !InsideFile(handle, entry)) Fail(ArchiveIoError);
    // Also clears an entry that was found but reaches too far: offset 100 and size 50 in a file of
    // 120 bytes give 0 and 0.
    if (Pending()) entry.offset = entry.size = 0;
    if (size) *size = entry.size;
    return entry.offset;
}

// Tries the directory read and discards the result, then rereads the header to put numbers to the
// failure. It takes the failures it causes itself; one that was pending before stays, and gives an
// empty text.
std::string ArchiveDirectoryFailureText(HANDLE handle) {
    ArchiveSequence hold;
    if (Pending()) return "";
    uint16_t count = 0;
    std::free(ReadArchiveDirectory(handle, &count));
    // Taken before the header is read again, since a pending failure would make that read do
    // nothing.
    int32_t status = TakeArchiveStatus();
    if (status == ArchiveOk) return "";
    ArchiveHeader header{};
    ReadArchiveHeader(handle, &header);
    DWORD high = 0;
    DWORD low = GetFileSize(handle, &high);
    if (TakeArchiveStatus() != ArchiveOk || (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS))
        return std::string("cannot read its directory: ") + ArchiveStatusName(status);
    const uint64_t fileSize = (uint64_t{high} << 32) | low;
    return "cannot read its directory: " + std::to_string(header.entryCount) +
           (header.entryCount == 1 ? " entry" : " entries") + " of 12 bytes at byte " +
           std::to_string(header.directoryOffset) + ", the file has " + std::to_string(fileSize) + " bytes";
}

int ArchiveOpenError() { return lastOpenError.load(); }

std::string ArchiveOpenFailureText(int32_t status, int error, const char* path) {
    if (status == ArchiveOpenFailed) {
        if (path) {
            if (std::string kind = platform::NotRegularFileText(path); !kind.empty()) return kind;
        }
        return "cannot open (" + platform::SystemErrorText(error) + ")";
    }
    // Worded for the header read in OpenArchive, so pass only a status taken right after an open.
    if (status == ArchiveIoError) return "too short to be an archive (no 14-byte header)";
    return ArchiveStatusName(status);
}

const char* ArchiveStatusName(int32_t status) {
    switch (status) {
        case ArchiveOk: return "no failure";
        case ArchiveIoError: return "read error or file too short";
        case ArchiveBadMagic: return "bad magic (not a resource archive)";
        case ArchiveBadVersion: return "archive version too new";
        case ArchiveOpenFailed: return "cannot open";
        case ArchiveNoMemory: return "out of memory";
        case ArchiveNotFound: return "no such entry";
        case ArchiveNoOutput: return "no record to fill";
        default: return "unknown failure";
    }
}
