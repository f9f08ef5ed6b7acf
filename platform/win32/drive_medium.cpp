// Floppy media on image files and block devices (Linux).
#include "platform/win32/drive_medium.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine/linux/linux_drives.h"
#include "platform/win32/devices.h"
#include "platform/win32/objects.h"
#include "platform/win32/time.h"

namespace platform {
namespace {

constexpr uint64_t kImageBytes = 1'474'560;
constexpr uintptr_t kDirectAlignment = 4096;

bool Reports1Pt44(const std::vector<int>& types) {
    return std::find(types.begin(), types.end(), int{F3_1Pt44_512}) != types.end();
}

// A machine file may name a block device as a drive's image: it is then
// treated as the device it is.
bool IsBlockDevice(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// A missing image file becomes an empty 1.44 MB medium.
DWORD CreateImageIfMissing(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? ERROR_SUCCESS : ErrorFromErrno(errno);
    DWORD result = ::ftruncate(fd, kImageBytes) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
    ::close(fd);
    return result;
}

// A flush that failed: a media error is a write fault.
DWORD FlushError(int error) {
    DWORD e = ErrorFromErrno(error);
    return e == ERROR_GEN_FAILURE ? ERROR_WRITE_FAULT : e;
}

int OpenWithRetry(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

MediaGeometry GeometryOf(int type) {
    switch (type) {
        case F5_1Pt2_512: return {80, 2, 15, 512};
        case F3_1Pt44_512: return {80, 2, 18, 512};
        case F3_2Pt88_512: return {80, 2, 36, 512};
        case F3_720_512: return {80, 2, 9, 512};
        case F5_360_512: return {40, 2, 9, 512};
        case F5_320_512: return {40, 2, 8, 512};
        case F5_320_1024: return {40, 2, 4, 1024};
        case F5_180_512: return {40, 1, 9, 512};
        case F5_160_512: return {40, 1, 8, 512};
        case F3_640_512: return {80, 2, 8, 512};
        case F5_640_512: return {80, 2, 8, 512};
        case F5_720_512: return {80, 2, 9, 512};
        case F3_1Pt2_512: return {80, 2, 15, 512};
        case F3_1Pt23_1024: return {77, 2, 8, 1024};
        case F5_1Pt23_1024: return {77, 2, 8, 1024};
        case F3_120M_512: return {963, 8, 32, 512};
        default: return {0, 0, 0, 0};
    }
}

std::vector<int> FloppyMediaTypes(int index) {
    if (index < 0 || index > 1) return {};
    machine::FloppyDrive drive = machine::TheMachine().floppy[index];
    if (!drive.present) return {};
    bool device = drive.isDevice || IsBlockDevice(drive.path);
    return device ? machine::ReportedFloppyMedia(drive.path) : drive.mediaTypes;
}

std::unique_ptr<DriveMedium> DriveMedium::Open(int index, bool write, bool unbuffered, DWORD* error) {
    std::unique_ptr<DriveMedium> m(new DriveMedium);
    if (index < 0 || index > 1 || !machine::TheMachine().floppy[index].present) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    m->drive_ = machine::TheMachine().floppy[index];
    if (m->drive_.openFails) {
        *error = ERROR_NOT_READY;
        return nullptr;
    }
    const std::string& path = m->drive_.path;
    if (IsBlockDevice(path)) m->drive_.isDevice = true;
    // A device opens whatever medium it holds, or none: the medium is asked
    // about at the first write.
    if (!m->drive_.isDevice) {
        if (DWORD e = CreateImageIfMissing(path); e != ERROR_SUCCESS) {
            *error = e;
            return nullptr;
        }
    }
    // Only a regular file or a block device, looked at without blocking.
    if (int probe = OpenWithRetry(path, O_RDONLY | O_NONBLOCK); probe >= 0) {
        struct stat st;
        bool kind = ::fstat(probe, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
        ::close(probe);
        if (!kind) {
            *error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
    }
    // The medium is opened for reading; the first write opens it for
    // writing, so that a drive that is only probed is never held writable.
    m->writeAccess_ = write;
    m->unbuffered_ = unbuffered;
    int fd = -1;
    if (unbuffered) {
        fd = OpenWithRetry(path, O_RDONLY | O_DIRECT);
        m->direct_ = fd >= 0;
    }
    if (fd < 0) fd = OpenWithRetry(path, O_RDONLY);
    if (fd < 0 && m->drive_.isDevice && (errno == ENXIO || errno == ENOMEDIUM)) {
        m->noMedium_ = true;  // the drive is there, its medium is not
        fd = OpenWithRetry(path, O_RDONLY | O_NONBLOCK);
    }
    if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    m->fd_ = fd;
    m->probed_ = m->drive_.identity.known ? m->drive_.identity : machine::IdentityOf(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (!m->noMedium_ && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) m->size_ = bytes;
    } else if (S_ISREG(st.st_mode)) {
        m->size_ = static_cast<uint64_t>(st.st_size);
    } else {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return m;
}

DWORD DriveMedium::OpenForWriting() {
    if (writable_) return ERROR_SUCCESS;
    if (!writeAccess_) return ERROR_ACCESS_DENIED;
    // A block device is written only while it reports the 1.44 MB media
    // type, asked again now: its medium may have changed since the open.
    if (drive_.isDevice && !Reports1Pt44(machine::ReportedFloppyMedia(drive_.path))) return ERROR_ACCESS_DENIED;
    int fd = -1;
    bool direct = false;
    if (unbuffered_) {
        fd = OpenWithRetry(drive_.path, O_RDWR | O_DIRECT);
        direct = fd >= 0;
    }
    if (fd < 0) fd = OpenWithRetry(drive_.path, O_RDWR | O_DSYNC);
    if (fd < 0) {
        // A read-only image file or a write-protected medium.
        return errno == EACCES || errno == EROFS || errno == EPERM ? ERROR_WRITE_PROTECT : ErrorFromErrno(errno);
    }
    // The path may name something else by now (a symlink put in its place):
    // write only what was probed, never the archive, and a device only
    // while its medium is a 1.44 MB one.
    machine::FileIdentity now = machine::IdentityOf(fd);
    DWORD refused = !machine::SameFile(now, probed_) || HeldForReadingOnly(now.dev, now.ino) ? ERROR_ACCESS_DENIED
                    : drive_.isDevice && !machine::HoldsFloppy1Pt44(fd)                    ? ERROR_NOT_READY
                                                                                           : ERROR_SUCCESS;
    if (refused != ERROR_SUCCESS) {
        ::close(fd);
        return refused;
    }
    ::close(fd_);
    fd_ = fd;
    direct_ = direct;
    writable_ = true;
    return ERROR_SUCCESS;
}

DWORD DriveMedium::ReopenBuffered() {
    // O_DSYNC only counts when given at open time (fcntl's F_SETFL ignores
    // it). The open file is reopened through its descriptor, which names
    // the same file whatever its path names by now.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    int fd = OpenWithRetry(self, writable_ ? O_RDWR | O_DSYNC : O_RDONLY);
    if (fd < 0) return ErrorFromErrno(errno);
    ::close(fd_);
    fd_ = fd;
    direct_ = false;
    return ERROR_SUCCESS;
}

DriveMedium::~DriveMedium() {
    if (lockFd_ >= 0) ::close(lockFd_);
    if (fd_ >= 0) ::close(fd_);
}

DWORD DriveMedium::Read(void* data, uint32_t length, uint64_t offset, uint32_t* done) {
    *done = 0;
    if (noMedium_) return ERROR_NOT_READY;
    if (length % kFloppySectorSize != 0 || offset % kFloppySectorSize != 0) return ERROR_INVALID_PARAMETER;
    if (offset >= size_) return ERROR_SUCCESS;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, size_ - offset));
    return Transfer(false, data, length, offset, done);
}

DWORD DriveMedium::Write(const void* data, uint32_t length, uint64_t offset) {
    if (noMedium_) return ERROR_NOT_READY;
    if (drive_.writeProtected) return ERROR_WRITE_PROTECT;
    if (!writeAccess_) return ERROR_ACCESS_DENIED;
    if (length % kFloppySectorSize != 0 || offset % kFloppySectorSize != 0) return ERROR_INVALID_PARAMETER;
    if (offset > size_ || length > size_ - offset) return ERROR_SECTOR_NOT_FOUND;
    if (length == 0) return ERROR_SUCCESS;
    if (drive_.failWriteAt >= 0) {
        uint64_t bad = static_cast<uint64_t>(drive_.failWriteAt) * kFloppyCylinderBytes;
        if (offset < bad + kFloppyCylinderBytes && bad < offset + length) return ERROR_WRITE_FAULT;
    }
    if (DWORD e = OpenForWriting(); e != ERROR_SUCCESS) return e;
    uint32_t done = 0;
    if (drive_.corruptWriteAt >= 0) {
        // The medium keeps other bytes where the write touches the bad
        // cylinder: the complement of each, so that no write can match.
        uint64_t bad = static_cast<uint64_t>(drive_.corruptWriteAt) * kFloppyCylinderBytes;
        uint64_t from = std::max(offset, bad), to = std::min(offset + length, bad + kFloppyCylinderBytes);
        if (from < to) {
            std::vector<uint8_t> stored(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
            for (uint64_t at = from; at < to; ++at) stored[at - offset] = static_cast<uint8_t>(~stored[at - offset]);
            return Transfer(true, stored.data(), length, offset, &done);
        }
    }
    return Transfer(true, const_cast<void*>(data), length, offset, &done);
}

DWORD DriveMedium::Transfer(bool write, void* data, uint32_t length, uint64_t offset, uint32_t* done) {
    // A described drive may take a drive's time: each cylinder touched
    // costs its turns of the disk.
    if (drive_.cylinderTime > 0 && length > 0) {
        uint64_t first = offset / kFloppyCylinderBytes, last = (offset + length - 1) / kFloppyCylinderBytes;
        ::Sleep(static_cast<DWORD>((last - first + 1) * drive_.cylinderTime));
    }
    // An unbuffered descriptor needs aligned memory: copy through a bounce
    // buffer when the caller's is not.
    void* bounce = nullptr;
    char* p = static_cast<char*>(data);
    if (direct_ && reinterpret_cast<uintptr_t>(data) % kDirectAlignment != 0) {
        bounce = std::aligned_alloc(kDirectAlignment, (length + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment);
        if (bounce == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        if (write) std::memcpy(bounce, data, length);
        p = static_cast<char*>(bounce);
    }
    // Without O_DIRECT a read of a device would meet the page cache, which
    // holds what was written rather than what the medium keeps.
    if (!write && unbuffered_ && !direct_ && drive_.isDevice)
        ::posix_fadvise(fd_, static_cast<off_t>(offset), length, POSIX_FADV_DONTNEED);
    DWORD result = ERROR_SUCCESS;
    uint32_t total = 0;
    while (total < length) {
        ssize_t n = write ? ::pwrite(fd_, p + total, length - total, static_cast<off_t>(offset + total))
                          : ::pread(fd_, p + total, length - total, static_cast<off_t>(offset + total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && direct_) {
            // The file system refuses this direct transfer: go on with
            // synchronous buffered writes.
            if (DWORD e = ReopenBuffered(); e != ERROR_SUCCESS) {
                result = e;
                break;
            }
            continue;
        }
        if (n < 0) {
            result = errno == ENOSPC ? ERROR_SECTOR_NOT_FOUND : ErrorFromErrno(errno);
            if (result == ERROR_GEN_FAILURE) result = write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
            break;
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    if (bounce) {
        if (!write) std::memcpy(data, bounce, total);
        std::free(bounce);
    }
    *done = total;
    if (result == ERROR_SUCCESS && write && total < length) result = ERROR_WRITE_FAULT;
    return result;
}

DWORD DriveMedium::Lock() {
    if (lockFd_ >= 0) return ERROR_ACCESS_DENIED;
    if (drive_.lockRefused) return ERROR_ACCESS_DENIED;
    if (drive_.isDevice) {
        // Fails while the device is mounted or held by another exclusive opener.
        int fd = OpenWithRetry(drive_.path, O_RDONLY | O_EXCL | O_NONBLOCK);
        if (fd < 0) return errno == EBUSY ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
        lockFd_ = fd;
        return ERROR_SUCCESS;
    }
    int fd = OpenWithRetry(drive_.path, O_RDONLY);
    if (fd < 0) return ErrorFromErrno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;  // another opener holds the image
    }
    lockFd_ = fd;
    return ERROR_SUCCESS;
}

DWORD DriveMedium::Unlock() {
    if (lockFd_ < 0) return ERROR_NOT_LOCKED;
    ::close(lockFd_);
    lockFd_ = -1;
    return ERROR_SUCCESS;
}

DWORD DriveMedium::Flush() {
    if (noMedium_) return ERROR_NOT_READY;
    // A media error of a buffered write shows here, and fails the flush.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return FlushError(errno);
    struct stat st;
    // Without CAP_SYS_ADMIN the buffers cannot be dropped (EACCES); the
    // fsync before has written them all the same.
    if (::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd_, BLKFLSBUF, 0) != 0 && errno != EACCES &&
        errno != EPERM)
        return FlushError(errno);
    return ERROR_SUCCESS;
}

}  // namespace platform
