// A floppy medium on a file descriptor of this Linux machine: a drive's
// block device, or (below a described drive) a regular image file. It is
// read through a read-only descriptor and written through one opened at the
// first write, unbuffered (O_DIRECT) where asked and the file system has
// it, else with synchronous writes.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/linux/device_open.h"
#include "platform/machine/machine.h"
#include "platform/machine/medium.h"

namespace platform::machine {

class FileMedium : public Medium {
public:
    ~FileMedium() override;

    DWORD Prepare() override;
    uint64_t size() const override { return size_; }
    bool holdsMedium() const override { return !noMedium_; }
    DWORD WriteRefusal(uint32_t length, uint64_t offset) const override;
    DWORD OpenForWriting() override;
    DWORD ReadSectors(void* data, uint32_t length, uint64_t offset, uint32_t* done) override {
        return Transfer(false, data, length, offset, done);
    }
    DWORD WriteSectors(const void* data, uint32_t length, uint64_t offset) override {
        uint32_t done = 0;
        return Transfer(true, const_cast<void*>(data), length, offset, &done);
    }
    DWORD Lock() override;
    DWORD Unlock() override;
    bool locked() const override { return lockFd_ >= 0 || lockedNothing_; }
    // fsync, and BLKFLSBUF on a block device.
    DWORD Flush() override;

protected:
    // `device`: a block device, which may hold no medium or one of another
    // size, and is written only while it holds a 1.44 MB one.
    FileMedium(std::string path, bool device, const MediumOptions& options);
    // Opens the path for reading: only a regular file or a block device.
    // `probed` is what the path named when the machine was probed (unknown:
    // what it names now); only that is ever written. A block device the
    // user may not open is left for Prepare.
    DWORD Open(const FileIdentity& probed);
    // Takes the volume lock's exclusive hold: an O_EXCL open, which fails
    // while the device is mounted or held by another exclusive opener.
    virtual DWORD Hold(int* fd);
    const std::string& path() const { return path_; }

private:
    // The path opened, a device's through the disk service when the user
    // may not open it.
    int OpenPath(int flags) const;
    DWORD OpenForReading();
    // Whether the disk service refused this device.
    bool Refused() const { return device_ && LastServiceAnswer(path_) == ServiceAnswer::NotAuthorized; }
    bool viaService() const { return device_ && LastServiceAnswer(path_) == ServiceAnswer::Opened; }
    DWORD Transfer(bool write, void* data, uint32_t length, uint64_t offset, uint32_t* done);
    // The same file again without O_DIRECT, with O_DSYNC when writable.
    DWORD ReopenBuffered();

    std::string path_;
    bool device_;
    MediumOptions options_;
    FileIdentity probed_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool writable_ = false;  // fd_ is open for writing
    bool direct_ = false;
    bool noMedium_ = false;
    bool deferred_ = false;       // not opened yet: Prepare opens it
    bool unopened_ = false;       // Prepare could not open it
    bool lockedNothing_ = false;  // locked while unopened: nothing is written
    DWORD prepareError_ = ERROR_SUCCESS;
    int openErrno_ = 0;
    uint64_t size_ = 0;
};

// Retries an open that a signal interrupted.
int OpenWithRetry(const std::string& path, int flags);

// The block device of a floppy drive of this machine, probed as `probed`.
// Null with `error` set when it cannot be opened.
std::unique_ptr<Medium> OpenDeviceMedium(const std::string& path, const FileIdentity& probed,
                                         const MediumOptions& options, DWORD* error);

}  // namespace platform::machine
