// Input files through POSIX open, fstat and read.
#include "platform/support/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/support/input_file_host.h"

namespace platform {
namespace {

std::string KindText(mode_t mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISCHR(mode)) return "is a character device";
    if (S_ISBLK(mode)) return "is a block device";
    return "is not a regular file";
}

}  // namespace

std::string NotRegularFileText(const std::string& path) {
    struct stat st;
    // stat follows symbolic links: a link to a folder is a folder here, and a dangling link gives
    // the empty text.
    if (::stat(path.c_str(), &st) != 0) return "";
    return KindText(st.st_mode);
}

// strerror(0) would say "Success", so 0 is worded as an I/O error.
std::string SystemErrorText(int error) { return std::strerror(error != 0 ? error : EIO); }

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* data, std::string* why) {
    // Non-blocking: a FIFO without a writer opens at once and is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved first, because the stat inside NotRegularFileText may overwrite errno.
        const int error = errno;
        std::string kind = NotRegularFileText(path);
        *why = kind.empty() ? "cannot open (" + SystemErrorText(error) + ")" : kind;
        return false;
    }
    struct stat st;
    // Asks the open descriptor rather than the path, so the kind and the size belong to the very
    // file that is read below.
    if (::fstat(fd, &st) != 0) {
        *why = "cannot open (" + SystemErrorText(errno) + ")";
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = KindText(st.st_mode);
        ::close(fd);
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > limit) {
        *why = TooLarge(size, limit);
        ::close(fd);
        return false;
    }
    data->resize(static_cast<size_t>(size));
    size_t done = 0;
    int error = 0;
    // read may give fewer bytes than asked, so each turn goes on from `done`. A signal (EINTR)
    // only repeats the call, and 0 means the file ended before the size fstat gave. Bytes added
    // after the fstat are not read, which keeps the result within the limit.
    while (done < data->size()) {
        ssize_t n = ::read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // On this failure data keeps its full size though only its first `done` bytes came from the
    // file.
    if (error != 0) {
        *why = "cannot read (" + SystemErrorText(error) + ")";
        return false;
    }
    data->resize(done);  // a file that shrank while it was read
    return true;
}

}  // namespace platform
