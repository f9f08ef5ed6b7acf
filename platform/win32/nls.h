// Code pages by their Windows names: the machine's ANSI code page and the
// conversion of its text to UTF-16.
#pragma once

#include "platform/win32/base.h"

#ifndef _WIN32

constexpr UINT CP_ACP = 0;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// The machine's ANSI code page: 1252 unless the machine file names another.
UINT GetACP();
// Whether text in the code page can be converted: 1252, or a code page
// iconv knows as CPnnn.
BOOL IsValidCodePage(UINT CodePage);
// Converts cbMultiByte bytes (-1: up to and including the terminating zero)
// of the code page (CP_ACP: GetACP()) to UTF-16. Returns the characters
// written, or with cchWideChar 0 the characters needed; 0 on failure with
// GetLastError. A byte the code page leaves undefined becomes its Latin-1
// code point (the five of 1252 as Windows has them), unless the flags hold
// MB_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, WCHAR* lpWideCharStr,
                        int cchWideChar);

#endif  // _WIN32
