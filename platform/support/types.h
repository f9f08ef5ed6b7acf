// Basic Windows types by their Windows names and sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// The real platform: its own headers declare all of this.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using UINT = uint32_t;
using INT = int32_t;
using CHAR = char;
using WCHAR = char16_t;
using HRESULT = int32_t;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using DWORD_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
#endif  // _WIN32
