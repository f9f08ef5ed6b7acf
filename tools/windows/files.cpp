// The file helpers of bootdisk-tool on Windows.
#include <cstdio>
#include <cstring>

#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "tools/command.h"

namespace tool {
namespace {

std::string SystemMessage(DWORD error) {
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    if (n == 0) std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    return text;
}

}  // namespace

ImageBuffer::ImageBuffer(size_t size) {
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) return;
    mapping_ = block;
    mapped_ = size;
    data_ = static_cast<uint8_t*>(block);
}

ImageBuffer::~ImageBuffer() {
    if (mapping_) VirtualFree(mapping_, 0, MEM_RELEASE);
}

std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
    // A temporary file beside the target, renamed over it once complete.
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", GetCurrentProcessId(), attempt);
        temp = path + suffix;
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return path + ": cannot create (" + SystemMessage(GetLastError()) + ")";
    }
    if (file == INVALID_HANDLE_VALUE) return path + ": cannot create (" + SystemMessage(GetLastError()) + ")";
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < size) {
        DWORD chunk = size - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
            error = GetLastError();
            if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
            break;
        }
        done += written;
    }
    if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
    if (error == ERROR_SUCCESS &&
        !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileA(temp.c_str());
        return path + ": cannot write (" + SystemMessage(error) + ")";
    }
    return "";
}

}  // namespace tool
