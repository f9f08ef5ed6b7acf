// The version the machine reports.
#include "platform/win32/version.h"

#include <cstring>

#include "platform/machine/machine.h"

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller's size field tells which of the two structures it passed, and so how much may be
    // written.
    DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const platform::machine::WindowsVersion& v = platform::machine::TheMachine().version;
    // Clears all but the size field, so members not set below read as zero.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwPlatformId = v.platformId;
    // Stays as it is on NT; on 9x, version 4.10 build 2222 becomes 0x040A08AE below.
    info->dwBuildNumber = v.build;
    // Windows 9x carries the major and minor version in the high word.
    if (v.platformId == VER_PLATFORM_WIN32_WINDOWS && v.build <= 0xFFFF)
        info->dwBuildNumber = (v.major & 0xFF) << 24 | (v.minor & 0xFF) << 16 | v.build;
    // wProductType exists only in the larger structure; writing it into the smaller one would
    // overrun the caller's memory.
    if (size == sizeof(OSVERSIONINFOEXA) && v.platformId == VER_PLATFORM_WIN32_NT)
        reinterpret_cast<LPOSVERSIONINFOEXA>(info)->wProductType = VER_NT_WORKSTATION;
    return TRUE;
}
