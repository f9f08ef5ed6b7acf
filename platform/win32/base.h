// Basic Windows constants by value and the thread's last error; the types
// and error codes are platform/support's.
#pragma once

#include "platform/support/errors.h"
#include "platform/support/types.h"

#ifndef _WIN32
constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

DWORD GetLastError();
void SetLastError(DWORD error);

#endif  // _WIN32
