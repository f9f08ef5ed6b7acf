// Floppy media on block devices and image files (Linux).
#include "platform/machine/linux/file_medium.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/machine/linux/device_open.h"
#include "platform/machine/linux/linux_drives.h"

namespace platform::machine {
namespace {

constexpr uintptr_t kDirectAlignment = 4096;

bool Reports1Pt44(const std::vector<int>& types) {
    return std::find(types.begin(), types.end(), int{F3_1Pt44_512}) != types.end();
}

// A flush that failed: a media error is a write fault.
DWORD FlushError(int error) {
    DWORD e = ErrorFromErrno(error);
    return e == ERROR_GEN_FAILURE ? ERROR_WRITE_FAULT : e;
}

class DeviceMedium : public FileMedium {
public:
    DeviceMedium(const std::string& path, const MediumOptions& options) : FileMedium(path, true, options) {}
    using FileMedium::Open;
};

}  // namespace

int OpenWithRetry(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::unique_ptr<Medium> OpenDeviceMedium(const std::string& path, const FileIdentity& probed,
                                         const MediumOptions& options, DWORD* error) {
    auto m = std::make_unique<DeviceMedium>(path, options);
    if (DWORD e = m->Open(probed); e != ERROR_SUCCESS) {
        *error = e;
        return nullptr;
    }
    return m;
}

FileMedium::FileMedium(std::string path, bool device, const MediumOptions& options)
    : path_(std::move(path)), device_(device), options_(options) {}

FileMedium::~FileMedium() {
    if (lockFd_ >= 0) ::close(lockFd_);
    if (fd_ >= 0) ::close(fd_);
}

int FileMedium::OpenPath(int flags) const {
    return device_ ? OpenDeviceNode(path_, flags) : OpenWithRetry(path_, flags);
}

DWORD FileMedium::Open(const FileIdentity& probed) {
    // Only a regular file or a block device, looked at without blocking.
    const int probe = device_ ? DirectOpenNode(path_, O_RDONLY | O_NONBLOCK) : OpenWithRetry(path_, O_RDONLY | O_NONBLOCK);
    if (probe >= 0) {
        struct stat st;
        bool kind = ::fstat(probe, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
        ::close(probe);
        if (!kind) return ERROR_ACCESS_DENIED;
    } else if (device_ && (errno == EACCES || errno == EPERM)) {
        // The user may not open the device: the disk service opens it at
        // its first use (Prepare), so that listing the drives asks nobody.
        struct stat st;
        if (::stat(path_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return ERROR_ACCESS_DENIED;
        FileIdentity now = IdentityOfStat(st);
        if (probed.known && !SameFile(now, probed)) return ERROR_ACCESS_DENIED;
        probed_ = probed.known ? probed : now;
        deferred_ = true;
        return ERROR_SUCCESS;
    }
    probed_ = probed;
    return OpenForReading();
}

DWORD FileMedium::Prepare() {
    if (!deferred_) return prepareError_;
    deferred_ = false;
    prepareError_ = OpenForReading();
    // The descriptor the service gave is checked as any other: the device
    // that was probed, and nothing else.
    if (prepareError_ == ERROR_SUCCESS && !SameFile(IdentityOf(fd_), probed_)) {
        ::close(fd_);
        fd_ = -1;
        openErrno_ = EACCES;
        prepareError_ = ERROR_ACCESS_DENIED;
    }
    if (prepareError_ != ERROR_SUCCESS) {
        unopened_ = true;
        ReportUnopenableDrive(path_, openErrno_);
    }
    return prepareError_;
}

DWORD FileMedium::OpenForReading() {
    // The medium is opened for reading; the first write opens it for
    // writing, so that a drive that is only probed is never held writable.
    // A device opens whatever medium it holds, or none: the medium is asked
    // about at the first write.
    int fd = -1;
    if (options_.unbuffered) {
        fd = OpenPath(O_RDONLY | O_DIRECT);
        direct_ = fd >= 0;
    }
    if (fd < 0 && !Refused()) fd = OpenPath(O_RDONLY);
    if (fd < 0 && device_ && (errno == ENXIO || errno == ENOMEDIUM)) {
        noMedium_ = true;  // the drive is there, its medium is not
        fd = OpenPath(O_RDONLY | O_NONBLOCK);
    }
    if (fd < 0) {
        openErrno_ = errno;
        return ErrorFromErrno(errno);
    }
    fd_ = fd;
    if (!probed_.known) probed_ = IdentityOf(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (!noMedium_ && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size_ = bytes;
    } else if (S_ISREG(st.st_mode)) {
        size_ = static_cast<uint64_t>(st.st_size);
    } else {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD FileMedium::OpenForWriting() {
    if (writable_) return ERROR_SUCCESS;
    if (!options_.write) return ERROR_ACCESS_DENIED;
    // A block device is written only while it reports the 1.44 MB media
    // type, asked again now: its medium may have changed since the open.
    // A device opened through the disk service is asked through its
    // descriptor: its path is not the user's to open.
    if (device_ && !Reports1Pt44(viaService() ? ReportedFloppyMediaOf(fd_) : ReportedFloppyMedia(path_)))
        return ERROR_ACCESS_DENIED;
    int fd = -1;
    bool direct = false;
    if (options_.unbuffered) {
        fd = OpenPath(O_RDWR | O_DIRECT);
        direct = fd >= 0;
    }
    if (fd < 0 && !Refused()) fd = OpenPath(O_RDWR | O_DSYNC);
    if (fd < 0 && Refused()) {
        ReportUnopenableDrive(path_, EACCES);
        return ERROR_ACCESS_DENIED;
    }
    if (fd < 0) {
        // A read-only image file or a write-protected medium.
        return errno == EACCES || errno == EROFS || errno == EPERM ? ERROR_WRITE_PROTECT : ErrorFromErrno(errno);
    }
    // The path may name something else by now (a symlink put in its place):
    // write only what was probed, never the archive, and a device only
    // while its medium is a 1.44 MB one.
    FileIdentity now = IdentityOf(fd);
    bool held = options_.heldForReadingOnly && options_.heldForReadingOnly(now.dev, now.ino);
    DWORD refused = !SameFile(now, probed_) || held         ? ERROR_ACCESS_DENIED
                    : device_ && !HoldsFloppy1Pt44(fd) ? ERROR_NOT_READY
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

DWORD FileMedium::ReopenBuffered() {
    // O_DSYNC only counts when given at open time (fcntl's F_SETFL ignores
    // it). The open file is reopened through its descriptor, which names
    // the same file whatever its path names by now.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    const int flags = writable_ ? O_RDWR | O_DSYNC : O_RDONLY;
    int fd = OpenWithRetry(self, flags);
    if (fd < 0 && device_ && (errno == EACCES || errno == EPERM)) {
        // A descriptor of the disk service: it opens the device again, and
        // only the same device is taken.
        fd = OpenDeviceNode(path_, flags);
        if (fd >= 0 && !SameFile(IdentityOf(fd), probed_)) {
            ::close(fd);
            return ERROR_ACCESS_DENIED;
        }
    }
    if (fd < 0) return ErrorFromErrno(errno);
    ::close(fd_);
    fd_ = fd;
    direct_ = false;
    return ERROR_SUCCESS;
}

DWORD FileMedium::WriteRefusal(uint32_t length, uint64_t offset) const {
    if (noMedium_) return ERROR_NOT_READY;
    if (!options_.write) return ERROR_ACCESS_DENIED;
    if (length % kFloppySectorSize != 0 || offset % kFloppySectorSize != 0) return ERROR_INVALID_PARAMETER;
    if (offset > size_ || length > size_ - offset) return ERROR_SECTOR_NOT_FOUND;
    return ERROR_SUCCESS;
}

DWORD FileMedium::Transfer(bool write, void* data, uint32_t length, uint64_t offset, uint32_t* done) {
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
    if (!write && options_.unbuffered && !direct_ && device_)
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

DWORD FileMedium::Lock() {
    if (locked()) return ERROR_ACCESS_DENIED;
    if (DWORD e = Prepare(); e != ERROR_SUCCESS) {
        // A device that the user may not open, and the disk service did not
        // open, is never written: the lock holds nothing, and every write
        // fails as on a drive that cannot be written.
        if (!unopened_ || e != ERROR_ACCESS_DENIED) return e;
        lockedNothing_ = true;
        return ERROR_SUCCESS;
    }
    return Hold(&lockFd_);
}

DWORD FileMedium::Hold(int* fd) {
    int held = OpenPath(O_RDONLY | O_EXCL | O_NONBLOCK);
    if (held < 0) return errno == EBUSY ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
    *fd = held;
    return ERROR_SUCCESS;
}

DWORD FileMedium::Unlock() {
    if (lockedNothing_) {
        lockedNothing_ = false;
        return ERROR_SUCCESS;
    }
    if (lockFd_ < 0) return ERROR_NOT_LOCKED;
    ::close(lockFd_);
    lockFd_ = -1;
    return ERROR_SUCCESS;
}

DWORD FileMedium::Flush() {
    if (DWORD e = Prepare(); e != ERROR_SUCCESS) return e;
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

}  // namespace platform::machine
