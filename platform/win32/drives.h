// Drive types and DOS device names by their Windows names.
#pragma once

#include "platform/win32/base.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// "X:\" or "X:", the letter in either case; null is the current drive, C:.
UINT GetDriveTypeA(LPCSTR lpRootPathName);

// "X:" gives the drive's device target as a list of texts ended by an empty
// one; null gives every drive name the same way. The result counts the
// characters stored, terminators included; 0 with the last error on failure.
DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);
#endif  // !_WIN32
