// The machine's CD recorders with their drive letters, in the disc master's
// enumeration order.
#pragma once

constexpr int kRecorderTableSize = 26;

class RecorderList {
public:
    // Enumerates the recorders (at most once per dialog, on the main thread)
    // and returns how many there are. A machine without a recordable drive,
    // without the shell's CD burning object or without a disc master that
    // opens has none, and the list stays as it was. Recorders after the 26th
    // are counted, without letters.
    int FindRecorders();
    // The drive letter of the recorder at an enumeration position, 0 for none
    // or for a position outside the list.
    char RecorderLetter(int index) const;
    // The letter C to Y whose DOS device target is exactly `devicePath`, or 0.
    static char DriveLetterForDevice(const char* devicePath);

    int recorderCount = 0;
    char driveLetters[kRecorderTableSize] = {};

private:
    int Enumerate();
};
