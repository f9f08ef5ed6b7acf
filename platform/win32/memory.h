// Virtual memory by its Windows names.
#pragma once

#include "platform/win32/base.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_DECOMMIT = 0x00004000;
constexpr DWORD MEM_RELEASE = 0x00008000;

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

// Page-aligned, zero-filled memory. Only lpAddress null is supported; the
// block is committed whether MEM_RESERVE is given with MEM_COMMIT or not.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// MEM_RELEASE with size 0 releases a whole block; MEM_DECOMMIT zeroes pages.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
#endif  // !_WIN32

namespace platform {

// Tests: an allocation of a size for which the predicate answers true fails
// with ERROR_NOT_ENOUGH_MEMORY. Null: none fails.
using AllocationFault = bool (*)(SIZE_T size);
void SetAllocationFault(AllocationFault fault);

}  // namespace platform
