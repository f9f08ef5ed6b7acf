// Inside the layer: the kernel objects that handles stand for. Program code
// never includes this header; other parts of the layer add object kinds
// (devices) by deriving from KernelObject and registering a name opener.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/base.h"

namespace platform {

// Every operation fails with ERROR_INVALID_FUNCTION unless a kind supports it.
// Failures set the thread's last error and return FALSE.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual BOOL Read(void* buffer, DWORD size, DWORD* done);
    virtual BOOL Write(const void* buffer, DWORD size, DWORD* done);
    // Moves the position; `method` is FILE_BEGIN, FILE_CURRENT or FILE_END.
    virtual BOOL Seek(int64_t distance, DWORD method, uint64_t* position);
    virtual BOOL Size(uint64_t* size);
    virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned);
};

HANDLE RegisterObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);  // null: ERROR_INVALID_HANDLE set
bool ReleaseObject(HANDLE handle);

// Opens names of the device namespace ("\\.\..."). Returns null with the
// last error set when the name is not a device it knows.
using DeviceOpener = std::shared_ptr<KernelObject> (*)(const char* name, DWORD access,
                                                       DWORD share, DWORD flags);
void SetDeviceOpener(DeviceOpener opener);
// The devices of the machine (raw floppy volumes, VWIN32): the opener used
// while none is set.
std::shared_ptr<KernelObject> OpenMachineDevice(const char* name, DWORD access, DWORD share,
                                                DWORD flags);

// A POSIX file descriptor as a kernel object: positioned reads and writes,
// share modes enforced with flock(2) between every opener of the file.
class FileObject : public KernelObject {
public:
    explicit FileObject(int fd) : fd_(fd) {}
    ~FileObject() override;
    BOOL Read(void* buffer, DWORD size, DWORD* done) override;
    BOOL Write(const void* buffer, DWORD size, DWORD* done) override;
    BOOL Seek(int64_t distance, DWORD method, uint64_t* position) override;
    BOOL Size(uint64_t* size) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether a file handle of this process holds the file (st_dev, st_ino)
// open for reading only, as the program holds its archive.
bool HeldForReadingOnly(uint64_t dev, uint64_t ino);

}  // namespace platform
