// Kernel file services on POSIX files.
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/objects.h"

namespace {

// Carries out the Win32 file calls on POSIX descriptors and keeps the table that gives handles
// their meaning. CreateFileA opens a file or a device, registers the resulting KernelObject and
// returns its handle; the other calls look the object up and pass the work to its virtual methods,
// so files and devices share one path. The table is shared by all threads under tableMutex, while
// the last error is kept per thread. The mutex is held only for table work, not during the reads
// and writes themselves.
thread_local DWORD lastError = ERROR_SUCCESS;

std::mutex tableMutex;
// An empty pointer marks a free slot. Slots are reused but never erased, since removing one would
// shift the later ones and change what their handles mean.
std::vector<std::shared_ptr<platform::KernelObject>> table;  // slot i is handle (i + 1) * 4
platform::DeviceOpener deviceOpener = nullptr;

constexpr uintptr_t kHandleStep = 4;

// Undoes the numbering of the table: 4 gives slot 0, 12 gives slot 2, and 6 is refused as no
// multiple of 4. It does not look at the table, so callers still check the slot against its size
// and for an empty pointer.
bool SlotOf(HANDLE handle, size_t* slot) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % kHandleStep != 0 || handle == INVALID_HANDLE_VALUE) return false;
    *slot = value / kHandleStep - 1;
    return true;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool IsDeviceName(const char* name) { return std::strncmp(name, "\\\\.\\", 4) == 0; }

// The flock(2) that stands for the share mode: read-only openers that share
// reading coexist; an opener that writes or does not share reading holds the
// file alone; openers that share both need no lock.
int ShareLock(DWORD access, DWORD share) {
    // Read access with FILE_SHARE_READ gives LOCK_SH; adding GENERIC_WRITE, or a share mode of 0,
    // gives LOCK_EX. The 0 returned for full sharing tells CreateFileA to skip flock.
    if ((share & FILE_SHARE_READ) && (share & FILE_SHARE_WRITE)) return 0;
    if ((access & GENERIC_WRITE) || !(share & FILE_SHARE_READ)) return LOCK_EX;
    return LOCK_SH;
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

namespace platform {

// The defaults refuse each operation, so a kind of object overrides just those it supports and the
// rest fail with a proper error.
BOOL KernelObject::Read(void*, DWORD, DWORD*) { return Fail(ERROR_INVALID_FUNCTION); }
BOOL KernelObject::Write(const void*, DWORD, DWORD*) { return Fail(ERROR_INVALID_FUNCTION); }
BOOL KernelObject::Seek(int64_t, DWORD, uint64_t*) { return Fail(ERROR_INVALID_FUNCTION); }
BOOL KernelObject::Size(uint64_t*) { return Fail(ERROR_INVALID_FUNCTION); }
BOOL KernelObject::IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) {
    return Fail(ERROR_INVALID_FUNCTION);
}

// Takes the lowest free slot and grows the table only when there is none, so a closed handle's
// value can soon stand for another object.
HANDLE RegisterObject(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> lock(tableMutex);
    size_t slot = 0;
    while (slot < table.size() && table[slot]) ++slot;
    if (slot == table.size()) table.emplace_back();
    table[slot] = std::move(object);
    return reinterpret_cast<HANDLE>((slot + 1) * kHandleStep);
}

// Returns a shared pointer, not a bare one: an operation in progress keeps its object alive even
// if another thread closes the handle meanwhile.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
    size_t slot;
    std::lock_guard<std::mutex> lock(tableMutex);
    if (!SlotOf(handle, &slot) || slot >= table.size() || !table[slot]) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return table[slot];
}

bool ReleaseObject(HANDLE handle) {
    // Declared ahead of the guard because locals are destroyed in reverse order: the mutex is
    // freed first, and the object's destructor may then take its time or use the table.
    std::shared_ptr<KernelObject> released;  // destroyed outside the lock
    size_t slot;
    std::lock_guard<std::mutex> lock(tableMutex);
    if (!SlotOf(handle, &slot) || slot >= table.size() || !table[slot]) return false;
    released.swap(table[slot]);
    return true;
}

void SetDeviceOpener(DeviceOpener opener) { deviceOpener = opener; }

// Compares device and inode numbers, so another path or a link to the same file still matches. It
// takes tableMutex, which is not recursive, so it must not be called with that mutex held.
bool HeldForReadingOnly(uint64_t dev, uint64_t ino) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (const auto& object : table) {
        // The cast gives null for free slots as well as for devices, so both are passed over.
        auto* file = dynamic_cast<FileObject*>(object.get());
        if (file == nullptr || (::fcntl(file->fd(), F_GETFL) & O_ACCMODE) != O_RDONLY) continue;
        struct stat st;
        if (::fstat(file->fd(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
    }
    return false;
}

FileObject::~FileObject() {
    if (fd_ >= 0) ::close(fd_);
}

BOOL FileObject::Read(void* buffer, DWORD size, DWORD* done) {
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD total = 0;
    // A single read may return less than asked, so it repeats until the size is reached or read
    // returns 0. The end of the file is no error: the result is TRUE with a smaller count,
    // possibly 0.
    while (total < size) {
        ssize_t n = ::read(fd_, out + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *done = total;
            return Fail(ErrorFromErrno(errno));
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    *done = total;
    return TRUE;
}

BOOL FileObject::Write(const void* buffer, DWORD size, DWORD* done) {
    auto* in = static_cast<const unsigned char*>(buffer);
    DWORD total = 0;
    while (total < size) {
        ssize_t n = ::write(fd_, in + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 would make the loop spin without progress, so it ends as a write fault.
        // The count still tells how much went out before.
        if (n <= 0) {
            *done = total;
            return Fail(n < 0 ? ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
        }
        total += static_cast<DWORD>(n);
    }
    *done = total;
    return TRUE;
}

BOOL FileObject::Seek(int64_t distance, DWORD method, uint64_t* position) {
    int64_t base;
    if (method == FILE_BEGIN) {
        base = 0;
    } else if (method == FILE_CURRENT) {
        // Moves nothing; it only asks for the current offset. The descriptor holds the position,
        // so the object needs no copy of its own.
        base = ::lseek(fd_, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        base = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The failed lseek or fstat has left its reason in errno, so nothing may come between them and
    // this line.
    if (base < 0) return Fail(ErrorFromErrno(errno));
    if (distance < 0 && base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
    off_t target = ::lseek(fd_, base + distance, SEEK_SET);
    if (target < 0) return Fail(ErrorFromErrno(errno));
    *position = static_cast<uint64_t>(target);
    return TRUE;
}

BOOL FileObject::Size(uint64_t* size) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(ErrorFromErrno(errno));
    *size = static_cast<uint64_t>(st.st_size);
    return TRUE;
}

}  // namespace platform

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    if (lpFileName == nullptr || *lpFileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (IsDeviceName(lpFileName)) {
        platform::DeviceOpener opener = deviceOpener ? deviceOpener : platform::OpenMachineDevice;
        auto device = opener(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
        // The opener has to set the last error itself when it returns null; it is passed on
        // unchanged here.
        if (!device) return INVALID_HANDLE_VALUE;
        SetLastError(ERROR_SUCCESS);
        return platform::RegisterObject(std::move(device));
    }

    bool reading = dwDesiredAccess & GENERIC_READ;
    bool writing = dwDesiredAccess & GENERIC_WRITE;
    int flags = O_CLOEXEC;
    // Without GENERIC_WRITE the file is opened for reading, even if neither access bit was given.
    flags |= writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
    bool truncate = false;
    switch (dwCreationDisposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        // Truncation is put off instead of using O_TRUNC, which would empty the file during open,
        // before the share check below.
        case CREATE_ALWAYS: flags |= O_CREAT; truncate = true; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING: truncate = true; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // Checked before the open, so a refused CREATE_ALWAYS does not leave a new empty file behind.
    if (truncate && !writing) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

    // Must be asked before the open, which may create the file; it decides between
    // ERROR_ALREADY_EXISTS and ERROR_SUCCESS at the end.
    bool existed = ::access(lpFileName, F_OK) == 0;
    // Opened without waiting (a FIFO with no writer would block the open);
    // only files and disks are taken.
    int fd = ::open(lpFileName, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Owns the descriptor from here on, so each early return below closes it, and with it drops
    // any flock taken.
    auto file = std::make_shared<platform::FileObject>(fd);
    struct stat st {};  // a failed fstat reads as neither a directory nor a file
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The share check comes before truncation, so that a file held by
    // another opener is never cut.
    if (int lock = ShareLock(dwDesiredAccess, dwShareMode); lock != 0) {
        // LOCK_NB makes a conflict fail at once as a sharing violation instead of waiting for the
        // other opener.
        if (::flock(fd, lock | LOCK_NB) != 0) {
            SetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION
                                              : platform::ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if ((dwFlagsAndAttributes & FILE_FLAG_NO_BUFFERING) && S_ISBLK(st.st_mode)) {
        // Raw volumes go unbuffered; ordinary files keep the page cache.
        int current = ::fcntl(fd, F_GETFL);
        if (::fcntl(fd, F_SETFL, current | O_DIRECT) != 0) ::fcntl(fd, F_SETFL, current | O_DSYNC);
    }
    bool reportExisting = existed && (dwCreationDisposition == CREATE_ALWAYS ||
                                      dwCreationDisposition == OPEN_ALWAYS);
    HANDLE handle = platform::RegisterObject(std::move(file));
    // Set after registering, as the last step. ERROR_ALREADY_EXISTS comes with a valid handle and
    // is not a failure.
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    DWORD done = 0;
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto object = platform::LookupObject(hFile);
    if (!object) return FALSE;
    // A null buffer is accepted for a size of 0, where nothing is stored.
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) return Fail(ERROR_INVALID_PARAMETER);
    BOOL ok = object->Read(lpBuffer, nNumberOfBytesToRead, &done);
    // Stored on failure too, so the caller learns how many bytes arrived before the error.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return ok;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    DWORD done = 0;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto object = platform::LookupObject(hFile);
    if (!object) return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) return Fail(ERROR_INVALID_PARAMETER);
    BOOL ok = object->Write(lpBuffer, nNumberOfBytesToWrite, &done);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return ok;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    auto object = platform::LookupObject(hFile);
    if (!object) return INVALID_SET_FILE_POINTER;
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh) {
        // With a high half given, the two form one signed 64-bit distance and the low half must
        // not be sign-extended: high -1 and low -512 join to -512, high 1 and low 0 to 4294967296.
        // Without it, the low half alone is a signed distance.
        distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                        static_cast<uint32_t>(lDistanceToMove));
    }
    uint64_t position = 0;
    if (!object->Seek(distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    } else if (position > 0xFFFFFFFEull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Needed because a low half of 0xFFFFFFFF equals the failure value; the cleared error marks it
    // as a real position.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto object = platform::LookupObject(hFile);
    if (!object) return INVALID_FILE_SIZE;
    uint64_t size = 0;
    if (!object->Size(&size)) return INVALID_FILE_SIZE;
    // A size of 5368709120 is stored as high 1 and returned as low 1073741824.
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE hObject) {
    // Frees the slot at once, but the object itself goes only when the last operation still using
    // it lets go of its pointer.
    if (!platform::ReleaseObject(hObject)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
