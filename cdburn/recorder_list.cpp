#include "cdburn/recorder_list.h"

#include <cstring>

#include "cdburn/service_refs.h"
#include "platform/win32/drives.h"

int RecorderList::FindRecorders() {
    HRESULT entered = CoInitialize(nullptr);
    int found = Enumerate();
    if (SUCCEEDED(entered)) CoUninitialize();
    return found;
}

// The holders end in reverse order: the enumerator, the last recorder, the
// disc master, the shell object; all before COM is left.
int RecorderList::Enumerate() {
    CdBurnRef shell;
    if (!shell.HasRecordable()) return 0;
    DiscMasterRef master;
    if (!master.Open()) return 0;
    RecorderRef recorder;
    RecorderEnumRef recorders(master);
    std::memset(driveLetters, 0, sizeof driveLetters);
    int count = 0;
    while (recorders.NextRecorder(recorder)) {
        // The table never grows: later recorders count without a letter.
        if (count < kRecorderTableSize) driveLetters[count] = DriveLetterForDevice(recorder.DevicePath().c_str());
        ++count;
    }
    recorderCount = count;
    return count;
}

char RecorderList::RecorderLetter(int index) const {
    if (index < 0 || index >= recorderCount || index >= kRecorderTableSize) return 0;
    return driveLetters[index];
}

char RecorderList::DriveLetterForDevice(const char* devicePath) {
    if (!devicePath) return 0;
    char name[] = "C:";
    for (char letter = 'C'; letter <= 'Y'; ++letter) {
        name[0] = letter;
        char target[20];
        DWORD stored = QueryDosDeviceA(name, target, sizeof target);
        // A target that does not fit the buffer fails the call and never matches.
        if (stored > 0 && std::memchr(target, 0, sizeof target) && std::strcmp(target, devicePath) == 0)
            return letter;
    }
    return 0;
}
