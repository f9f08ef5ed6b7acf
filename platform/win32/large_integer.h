// The 64-bit integers of Windows structures, in their two halves.
#pragma once

#include "platform/win32/base.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
#endif  // !_WIN32
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);
