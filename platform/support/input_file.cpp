#include "platform/support/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

std::string Bytes(uint64_t n) {
    std::string digits = std::to_string(n), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped + " bytes";
}

std::string TooLarge(uint64_t size, uint64_t limit) {
    return "is " + Bytes(size) + ", more than the " + Bytes(limit) + " it may hold";
}

}  // namespace

#ifndef _WIN32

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
    if (::stat(path.c_str(), &st) != 0) return "";
    return KindText(st.st_mode);
}

std::string SystemErrorText(int error) { return std::strerror(error != 0 ? error : EIO); }

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* data, std::string* why) {
    // Non-blocking: a FIFO without a writer opens at once and is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        std::string kind = NotRegularFileText(path);
        *why = kind.empty() ? "cannot open (" + SystemErrorText(error) + ")" : kind;
        return false;
    }
    struct stat st;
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
    while (done < data->size()) {
        ssize_t n = ::read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (error != 0) {
        *why = "cannot read (" + SystemErrorText(error) + ")";
        return false;
    }
    data->resize(done);  // a file that shrank while it was read
    return true;
}

#else  // _WIN32

std::string NotRegularFileText(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "is a device";
    return "";
}

std::string SystemErrorText(int error) {
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' '))
        text[--n] = '\0';
    if (error == 0 || n == 0) std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* data, std::string* why) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        std::string kind = NotRegularFileText(path);
        *why = kind.empty() ? "cannot open (" + SystemErrorText(static_cast<int>(error)) + ")" : kind;
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        *why = "is not a regular file";
        CloseHandle(file);
        return false;
    }
    if (static_cast<uint64_t>(size.QuadPart) > limit) {
        *why = TooLarge(static_cast<uint64_t>(size.QuadPart), limit);
        CloseHandle(file);
        return false;
    }
    data->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < data->size()) {
        DWORD chunk = data->size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data->size() - done);
        DWORD got = 0;
        if (!ReadFile(file, data->data() + done, chunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) break;
        done += got;
    }
    CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        *why = "cannot read (" + SystemErrorText(static_cast<int>(error)) + ")";
        return false;
    }
    data->resize(done);
    return true;
}

#endif  // _WIN32

}  // namespace platform
