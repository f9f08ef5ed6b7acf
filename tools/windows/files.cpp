// The file helpers of bootdisk-tool on Windows.
#include <cstdio>

#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "tools/command.h"
#include "tools/drive_facts.h"

namespace tool {

// A failed allocation is not reported here; Compose finds it by testing data() for null.
ImageBuffer::ImageBuffer(size_t size) {
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) return;
    mapping_ = block;
    mapped_ = size;
    data_ = static_cast<uint8_t*>(block);
}

ImageBuffer::~ImageBuffer() {
    // MEM_RELEASE takes the block's base address and a size of 0, and frees the whole reservation.
    if (mapping_) VirtualFree(mapping_, 0, MEM_RELEASE);
}

std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
    // A temporary file beside the target, renamed over it once complete.
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses an existing name, so a leftover file is skipped, not overwritten: process
    // 1234 tries .tmp-1234-0, then .tmp-1234-1. Any other error ends the search at once.
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", GetCurrentProcessId(), attempt);
        temp = path + suffix;
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return path + ": cannot create (" + ErrorText(GetLastError()) + ")";
    }
    if (file == INVALID_HANDLE_VALUE) return path + ": cannot create (" + ErrorText(GetLastError()) + ")";
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < size) {
        // WriteFile counts in 32 bits, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        DWORD chunk = size - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
            error = GetLastError();
            // A write of no bytes may leave no error code; without this one the incomplete file
            // would be renamed over the target.
            if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
            break;
        }
        done += written;
    }
    // The handle shares nothing, so it must be closed before the rename. An earlier write error is
    // kept over one from closing.
    if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
    if (error == ERROR_SUCCESS &&
        !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileA(temp.c_str());
        return path + ": cannot write (" + ErrorText(error) + ")";
    }
    return "";
}

}  // namespace tool
