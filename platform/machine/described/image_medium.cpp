#include "platform/machine/described/image_medium.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine/linux/file_medium.h"

namespace platform::machine {
namespace {

constexpr uint64_t kImageBytes = 1'474'560;

// A missing image file becomes an empty 1.44 MB medium.
DWORD CreateImageIfMissing(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? ERROR_SUCCESS : ErrorFromErrno(errno);
    DWORD result = ::ftruncate(fd, kImageBytes) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
    ::close(fd);
    return result;
}

class ImageMedium : public FileMedium {
public:
    ImageMedium(const std::string& path, const MediumOptions& options) : FileMedium(path, false, options) {}
    using FileMedium::Open;

    // Only an image of exactly 1.44 MB is a 1.44 MB medium; one of another
    // size is refused as a device holding another medium is.
    DWORD OpenForWriting() override {
        return size() == kImageBytes ? FileMedium::OpenForWriting() : ERROR_NOT_READY;
    }

protected:
    // Refused while another opener holds the image.
    DWORD Hold(int* fd) override {
        int held = OpenWithRetry(path(), O_RDONLY);
        if (held < 0) return ErrorFromErrno(errno);
        if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
            ::close(held);
            return ERROR_ACCESS_DENIED;
        }
        *fd = held;
        return ERROR_SUCCESS;
    }
};

}  // namespace

std::unique_ptr<Medium> OpenImageMedium(const std::string& path, const FileIdentity& probed,
                                        const MediumOptions& options, DWORD* error) {
    if (DWORD e = CreateImageIfMissing(path); e != ERROR_SUCCESS) {
        *error = e;
        return nullptr;
    }
    auto m = std::make_unique<ImageMedium>(path, options);
    if (DWORD e = m->Open(probed); e != ERROR_SUCCESS) {
        *error = e;
        return nullptr;
    }
    return m;
}

}  // namespace platform::machine
