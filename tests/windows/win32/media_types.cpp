// A 3.5-inch 1.44 MB drive's answer to IOCTL_DISK_GET_MEDIA_TYPES, for a
// test build of the program under Wine: Wine opens, locks, reads and writes
// a drive letter backed by an image file, but lists no geometry for it.
// Calls to imported functions go through their import slots, __imp_NAME;
// defining DeviceIoControl's slot here puts this wrapper in front of
// kernel32's, which carries out every other control code. With
// BOOTDISK_TEST_WRITE_MS=N each write to a disk takes N ms more, as a real
// drive takes its time, and with BOOTDISK_TEST_FAIL_WRITE=N the Nth write
// to a disk (from 1) fails with ERROR_WRITE_FAULT, writing nothing
// (WriteFile's slot, the same way).
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>

namespace {

using DeviceIoControlCall = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

template <typename Call>
Call Kernel(const char* name) {
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

DeviceIoControlCall KernelDeviceIoControl() {
    static const auto call = Kernel<DeviceIoControlCall>("DeviceIoControl");
    return call;
}

DWORD Setting(const char* name) {
    char value[16] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? static_cast<DWORD>(strtoul(value, nullptr, 10)) : 0;
}

BOOL WINAPI SlowWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    static const auto write = Kernel<WriteFileCall>("WriteFile");
    static const DWORD delay = Setting("BOOTDISK_TEST_WRITE_MS"), failing = Setting("BOOTDISK_TEST_FAIL_WRITE");
    static LONG writes = 0;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        if (delay > 0) Sleep(delay);
        if (static_cast<DWORD>(InterlockedIncrement(&writes)) == failing) {
            if (written) *written = 0;
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
    }
    return write(file, data, size, written, overlapped);
}

DISK_GEOMETRY Geometry(MEDIA_TYPE type, DWORD sectorsPerTrack) {
    DISK_GEOMETRY g{};
    g.Cylinders.QuadPart = 80;
    g.MediaType = type;
    g.TracksPerCylinder = 2;
    g.SectorsPerTrack = sectorsPerTrack;
    g.BytesPerSector = 512;
    return g;
}

BOOL WINAPI FloppyDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                  LPDWORD returned, LPOVERLAPPED overlapped) {
    // Only a disk's handle gets the floppy's list; anything else is the kernel's to refuse.
    if (code != IOCTL_DISK_GET_MEDIA_TYPES || GetFileType(device) != FILE_TYPE_DISK)
        return KernelDeviceIoControl()(device, code, in, inSize, out, outSize, returned, overlapped);
    const DISK_GEOMETRY media[] = {Geometry(F3_1Pt44_512, 18), Geometry(F3_720_512, 9)};
    if (out == nullptr || outSize < sizeof media) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    CopyMemory(out, media, sizeof media);
    if (returned) *returned = sizeof media;
    return TRUE;
}

}  // namespace

extern "C" {
extern const DeviceIoControlCall __imp_DeviceIoControl;
const DeviceIoControlCall __imp_DeviceIoControl = FloppyDeviceIoControl;
extern const WriteFileCall __imp_WriteFile;
const WriteFileCall __imp_WriteFile = SlowWriteFile;
}
