// What the device commands tell about drives on Windows: the system's own
// names; the details the Linux layer knows are not asked for here.
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdio>

#include "platform/support/input_file.h"
#include "tools/drive_facts.h"

namespace tool {

// "USB" for a drive on the USB bus as the storage driver reports it, else
// empty: the system does not say what else a floppy drive hangs on.
std::string BusKind(const char* device) {
    HANDLE drive = CreateFileA(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) return "";
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    DWORD returned = 0;
    bool usb = DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &descriptor,
                               sizeof descriptor, &returned, nullptr) &&
               returned >= offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) + sizeof descriptor.BusType &&
               descriptor.BusType == BusTypeUsb;
    CloseHandle(drive);
    return usb ? "USB" : "";
}

FloppyFacts DescribeFloppy(char letter) {
    FloppyFacts f;
    char device[8];
    std::snprintf(device, sizeof device, "\\\\.\\%c:", letter);
    f.device = device;
    f.kind = BusKind(device);
    return f;
}

std::string RemovableDevice(char letter) {
    char name[3] = {letter, ':', '\0'}, target[MAX_PATH] = "";
    return QueryDosDeviceA(name, target, sizeof target) ? target : "";
}

std::string RemovableSize(char letter) {
    char root[4] = {letter, ':', '\\', '\0'};
    ULARGE_INTEGER total{};
    return GetDiskFreeSpaceExA(root, nullptr, &total, nullptr) ? std::to_string(total.QuadPart / 1000000) + " MB"
                                                                 : "";
}

std::vector<RecorderFacts> DescribeCdDrives(const std::vector<char>& recorderLetters) {
    std::vector<RecorderFacts> drives;
    for (char letter : recorderLetters) {
        RecorderFacts f;
        f.letter = letter;
        if (letter) f.device = RemovableDevice(letter);
        drives.push_back(f);
    }
    return drives;
}

// A drive as Windows users name it: A:\ (its root, a:/ too) or the volume
// \\.\A:; "A:" itself is the device commands' own.
char FloppyLetterOfPath(const std::string& path) {
    std::string drive = path;
    if (drive.size() == 6 && (drive.compare(0, 4, "\\\\.\\") == 0 || drive.compare(0, 4, "//./") == 0))
        drive = drive.substr(4);
    else if (drive.size() == 3 && (drive[2] == '\\' || drive[2] == '/'))
        drive.pop_back();
    if (drive.size() != 2 || drive[1] != ':') return 0;
    char letter = static_cast<char>(drive[0] & ~0x20);
    return letter == 'A' || letter == 'B' ? letter : 0;
}

int RecorderIndexOfPath(const std::string&) { return -1; }

std::string WhatPathIs(const std::string& path) {
    // A drive by its letter: what kind the system says it is.
    if (path.size() == 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
        const char root[4] = {path[0], ':', '\\', '\0'};
        switch (GetDriveTypeA(root)) {
        case DRIVE_REMOVABLE: return "a removable drive";
        case DRIVE_FIXED: return "a fixed disk";
        case DRIVE_REMOTE: return "a network drive";
        case DRIVE_CDROM: return "a CD drive";
        case DRIVE_RAMDISK: return "a RAM disk";
        default: return "no drive of this machine";
        }
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "not there";
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? "a folder" : "a file";
}

std::string FormatRefusal(const FloppyFacts&) { return "formatting is not available on Windows"; }

std::vector<UnlistedDrive> UnlistedDescribedDrives(const std::vector<char>&) { return {}; }

std::string UnlistedFloppyText(const std::string&) { return ""; }

std::string FormatFloppy(const std::string&, const std::string&, bool, bool (*)(), unsigned* formatted) {
    *formatted = 0;
    return "formatting is not available on Windows";
}

std::string ErrorText(uint32_t error) { return platform::SystemErrorText(static_cast<int>(error)); }

}  // namespace tool
