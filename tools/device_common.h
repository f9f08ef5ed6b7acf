// What the device commands (drives, write, verify, burn) share: the archive
// and the platform as the program sets them up, the choice of a drive, the
// question before a device is written, and the signals that stop a job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/command.h"

namespace tool {

// Opens the archive as the program's archiveHandle, without the archive's
// waits; false after one line on standard error.
bool OpenProgramArchive(const std::string& path, bool named = true);
void CloseProgramArchive();

// The platform flags as the dialog sets them from GetVersionExA.
void SetPlatformFlags();

// The floppy drives the program would list (the list-mode probe), in its
// order, and the removable drive letters.
std::vector<char> ListedFloppies();
std::vector<char> ListedRemovables();

// "A: (/dev/fd0, 1.44 MB legacy drive)".
std::string FloppyName(char letter);

// The drive a command is pointed at: a letter ("A:", "a") or a path that
// `positionOfPath` finds among the listed drives; without one, the only
// listed drive. `what` names the kind ("floppy drive", "CD recorder"),
// `names` the listed drives as the lines say them. Returns the position in
// `letters`, or -1 after one line on standard error.
int ChooseDrive(const std::string& given, const std::vector<char>& letters, const std::vector<std::string>& names,
                const std::string& what, const std::function<int(const std::string&)>& positionOfPath);

// Asks on the terminal, or takes --yes; false (after a line saying why)
// when the answer is not yes, and (without a line) when a stop signal ended
// the question.
bool Confirm(const std::string& question, bool yes);
// "y" or "yes" in any case, with spaces around.
bool IsYes(const std::string& answer);
// The line for a stop signal that came before anything was written, "NAME:
// stopped by SIGINT: NOTHING"; the exit code, 128 + the signal.
int StoppedBeforeStart(const std::string& name, const std::string& nothing);

// "SIGINT" for SIGINT, and so on.
std::string SignalName(int signal);

// Whether standard error is a terminal (progress redrawn in place).
bool ErrorIsTerminal();

// Seconds as "3.2 s" or "1 min 4 s".
std::string Duration(double seconds);

}  // namespace tool
