// The system version by its Windows names.
#pragma once

#include "platform/win32/base.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;  // 0: 148, or 156 for the extended form
    DWORD dwMajorVersion;       // 4
    DWORD dwMinorVersion;       // 8
    DWORD dwBuildNumber;        // 12
    DWORD dwPlatformId;         // 16
    CHAR szCSDVersion[128];     // 20
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

// The extended form, 156 bytes; GetVersionExA takes it through a cast.
struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;     // 148
    WORD wServicePackMinor;     // 150
    WORD wSuiteMask;            // 152
    BYTE wProductType;          // 154
    BYTE wReserved;             // 155
};
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;
#endif  // !_WIN32
static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(OSVERSIONINFOEXA) == 156);
static_assert(offsetof(OSVERSIONINFOA, dwPlatformId) == 16);
static_assert(offsetof(OSVERSIONINFOEXA, wServicePackMajor) == 148);

#ifndef _WIN32
constexpr BYTE VER_NT_WORKSTATION = 1;

// Reports the machine's version. dwOSVersionInfoSize must be 148 or 156
// (FALSE with ERROR_INSUFFICIENT_BUFFER otherwise).
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
#endif  // !_WIN32
