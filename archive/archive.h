// The resource archive reader: install.dat's header, directory and entries.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/base.h"

using ResourceId = uint16_t;

enum ArchiveStatus : int32_t {
    ArchiveOk = 0,
    ArchiveIoError = 1,
    ArchiveBadMagic = 2,
    ArchiveBadVersion = 3,
    ArchiveOpenFailed = 4,
    ArchiveNoMemory = 5,
    ArchiveNotFound = 6,
    ArchiveNoOutput = 7,
};

constexpr uint32_t kArchiveMagic = 0xFEAFBEBA;
constexpr uint16_t kArchiveVersion = 1;

#pragma pack(push, 1)
struct ArchiveHeader {
    uint32_t magic;            // 0: BA BE AF FE
    uint16_t entryCount;       // 4
    uint16_t version;          // 6: 0 and 1 are read
    uint16_t reserved;         // 8
    uint32_t directoryOffset;  // 10
};

// Byte 0 and byte 3 are not interpreted by the reader; the packer stores the
// entry's kind in byte 0 (ArchiveKind) for listings.
struct ArchiveEntry {
    uint8_t kind;     // 0
    uint16_t id;      // 1: unaligned
    uint8_t spare;    // 3
    uint32_t offset;  // 4
    uint32_t size;    // 8
};
#pragma pack(pop)
static_assert(sizeof(ArchiveHeader) == 14);
static_assert(sizeof(ArchiveEntry) == 12);
static_assert(offsetof(ArchiveHeader, directoryOffset) == 10);
static_assert(offsetof(ArchiveEntry, id) == 1);
static_assert(offsetof(ArchiveEntry, offset) == 4);
static_assert(offsetof(ArchiveEntry, size) == 8);

enum ArchiveKind : uint8_t { ArchiveKindText = 1, ArchiveKindPicture = 2, ArchiveKindPayload = 3 };

// Process-wide state. `archiveStatus` holds the pending failure, if any.
extern int32_t archiveStatus;
extern HANDLE archiveHandle;

// Blocks, arrays and strings handed out are allocated with malloc; the
// caller releases them with free.
HANDLE OpenArchive(const char* name, int readOnly);
HANDLE CreateArchive(const char* name);
void CloseArchive(HANDLE handle);
int32_t TakeArchiveStatus();
void ReadArchiveHeader(HANDLE handle, ArchiveHeader* header);
ArchiveEntry* ReadArchiveDirectory(HANDLE handle, uint16_t* count);
void FindArchiveEntry(HANDLE handle, ResourceId id, const ArchiveEntry* directory,
                      ArchiveEntry* entry);
uint8_t* ReadArchiveEntry(HANDLE handle, ResourceId id, const ArchiveEntry* directory,
                          uint32_t* size);
char* GetArchiveText(HANDLE handle, ResourceId id);
// Waits 500 ms, then gives the file offset and size of the entry's data;
// 0 and 0 after any failure (archiveStatus is left set).
uint32_t LocateArchiveEntry(HANDLE handle, ResourceId id, uint32_t* size);
// Whether LocateArchiveEntry waits (on by default). A program without a
// status thread to yield to switches the waits off; its other waits (a
// drive's pace) keep their time.
void SetArchiveWaits(bool on);

// The one lock that makes archive use one thread at a time. Every operation
// holds it; a caller holds it across a locate-seek-read sequence. It is
// recursive, and the wait of LocateArchiveEntry is spent with it released,
// so that a sequence keeps others out only while it reads.
class ArchiveLock {
public:
    void lock();
    void unlock();
    // Releases every hold of the calling thread for `milliseconds`, then
    // takes them back (through the platform's Sleep).
    void SleepReleased(DWORD milliseconds);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
};

ArchiveLock& TheArchiveLock();

// Scoped hold of the archive lock.
class ArchiveSequence {
public:
    ArchiveSequence() { TheArchiveLock().lock(); }
    ~ArchiveSequence() { TheArchiveLock().unlock(); }
    ArchiveSequence(const ArchiveSequence&) = delete;
    ArchiveSequence& operator=(const ArchiveSequence&) = delete;
};

const char* ArchiveStatusName(int32_t status);
// Why OpenArchive failed, in words for a one-line message: for a file that
// cannot be opened, what the path is when it is no regular file ("is a
// folder"), else the system's reason for `error` (ArchiveOpenError()).
std::string ArchiveOpenFailureText(int32_t status, int error, const char* path = nullptr);
// The system's error code of the last failed open of OpenArchive: errno,
// or the Win32 error on Windows.
int ArchiveOpenError();
// Why the directory of an open archive cannot be read, in words for a
// one-line message ("cannot read its directory: 3 entries of 12 bytes at byte
// 14, the file has 14 bytes"); empty when it can be read.
std::string ArchiveDirectoryFailureText(HANDLE handle);
