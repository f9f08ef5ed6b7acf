// Device control by its Windows names: raw volume control codes and the
// disk geometry records.
#pragma once

#include "platform/win32/base.h"
#include "platform/win32/files.h"
#include "platform/win32/large_integer.h"
#include "platform/support/media_type.h"

#ifndef _WIN32  // <winioctl.h> declares these on Windows
// Has the layout of the Windows record, so the order and widths of the fields must stay. The
// capacity is the product of the counts: 80 cylinders, 2 tracks, 18 sectors and 512 bytes make
// 1,474,560.
struct DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;   // 0
    MEDIA_TYPE MediaType;      // 8
    DWORD TracksPerCylinder;   // 12
    DWORD SectorsPerTrack;     // 16
    DWORD BytesPerSector;      // 20
};
using PDISK_GEOMETRY = DISK_GEOMETRY*;
#endif  // !_WIN32
// Checked on Windows too, against the system's own struct, so both builds agree on the layout: 8
// bytes and four times 4 make 24.
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, MediaType) == 8);
static_assert(offsetof(DISK_GEOMETRY, TracksPerCylinder) == 12);
static_assert(offsetof(DISK_GEOMETRY, SectorsPerTrack) == 16);
static_assert(offsetof(DISK_GEOMETRY, BytesPerSector) == 20);

#ifndef _WIN32
// A control code holds the device type from bit 16, the access from bit 14, the function from bit
// 2 and the method below: 0x00090018 is device 9, function 6.
constexpr DWORD IOCTL_DISK_GET_MEDIA_TYPES = 0x00070C00;
constexpr DWORD FSCTL_LOCK_VOLUME = 0x00090018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr DWORD FSCTL_DISMOUNT_VOLUME = 0x00090020;

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
#endif  // !_WIN32
