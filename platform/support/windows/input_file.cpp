// Input files through CreateFileA and ReadFile.
#include "platform/support/input_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/support/input_file_host.h"

namespace platform {

std::string NotRegularFileText(const std::string& path) {
    // A device by its name (NUL, CON, COM1, also as "nul.txt" or in a
    // folder) or its path (\\.\A:): the system's full path of it is one.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // The length must pass 4 so that a name follows the prefix. A result of sizeof full or more
    // means that the path did not fit and `full` cannot be used; the attributes alone then decide.
    if (n > 4 && n < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0) return "is a device";
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A path that cannot be looked at gives the empty text, so that the caller's own open reports
    // the reason.
    if (attributes == INVALID_FILE_ATTRIBUTES) return "";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "is a device";
    return "";
}

std::string SystemErrorText(int error) {
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break, which do not belong inside "cannot open
    // (...)".
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' '))
        text[--n] = '\0';
    // The system's text for 0 speaks of success, so the number is given instead, as it is when the
    // system has no text.
    if (error == 0 || n == 0) std::snprintf(text, sizeof text, "error %d", error);
    return text;
}

bool ReadRegularFile(const std::string& path, uint64_t limit, std::string* data, std::string* why) {
    // Asked before the open, so that a path known as a device is refused without being opened.
    if (std::string kind = NotRegularFileText(path); !kind.empty()) {
        *why = kind;
        return false;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved first, because the calls inside NotRegularFileText may replace the last error.
        const DWORD error = GetLastError();
        std::string kind = NotRegularFileText(path);
        *why = kind.empty() ? "cannot open (" + SystemErrorText(static_cast<int>(error)) + ")" : kind;
        return false;
    }
    LARGE_INTEGER size{};
    // Checks the opened handle as well: a pipe or a console is not FILE_TYPE_DISK, whatever its
    // path looked like.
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
        // ReadFile counts in a DWORD, so a turn asks for at most 0x40000000 bytes (1 GiB); a file
        // of 2.5 GiB needs at least three turns.
        DWORD chunk = data->size() - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data->size() - done);
        DWORD got = 0;
        if (!ReadFile(file, data->data() + done, chunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        // Success with no bytes is the end of the file, reached early when it shrank after its
        // size was taken; data is then cut to `done`.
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

}  // namespace platform
