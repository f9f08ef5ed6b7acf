// What the device commands tell about drives on Windows: the system's own
// names; the details the Linux layer knows are not asked for here.
#include <windows.h>

#include <cstdio>

#include "platform/support/input_file.h"
#include "tools/drive_facts.h"

namespace tool {

FloppyFacts DescribeFloppy(char letter) {
    FloppyFacts f;
    char device[8];
    std::snprintf(device, sizeof device, "\\\\.\\%c:", letter);
    f.device = device;
    f.kind = "floppy";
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

char FloppyLetterOfPath(const std::string& path) {
    if (path.size() == 6 && path.compare(0, 4, "\\\\.\\") == 0 && path[5] == ':') {
        char letter = static_cast<char>(path[4] & ~0x20);
        if (letter == 'A' || letter == 'B') return letter;
    }
    return 0;
}

int RecorderIndexOfPath(const std::string&) { return -1; }

std::string WhatPathIs(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return "not there";
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? "a folder" : "a file";
}

std::vector<UnlistedDrive> UnlistedDescribedDrives(const std::vector<char>&) { return {}; }

std::string UnlistedFloppyText(const std::string&) { return ""; }

std::string FormatFloppy(const std::string&, const std::string&, bool, bool (*)(), unsigned* formatted) {
    *formatted = 0;
    return "formatting is not available on Windows here";
}

std::string ErrorText(uint32_t error) { return platform::SystemErrorText(static_cast<int>(error)); }

}  // namespace tool
