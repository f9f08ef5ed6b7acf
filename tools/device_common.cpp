// What the device commands share.
#include "tools/device_common.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <io.h>
// The Windows runtime has these two under names with an underscore; Confirm below uses the plain
// names on both systems.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "archive/archive.h"
#include "fdwrite/floppy_writer.h"
#include "job/job_state.h"
#include "platform/win32/version.h"
#include "tools/drive_facts.h"
#include "tools/job_hooks.h"

namespace tool {
namespace {

// Sets up the state the program's jobs work on (the global archiveHandle, the platform flags),
// turns probe results into drive letters and labels, and settles with the user which drive is
// meant and whether it may be written. ChooseDrive ties these together: it gets letters and labels
// as two lists in the same order and answers with a position valid in both. A refusal prints its
// own line through Error and comes back as -1 or false, so callers need not explain it again.
std::string Upper(std::string text) {
    // Just a to z change, whatever the locale: 'a' (97) becomes 'A' (65), while the bytes of a
    // UTF-8 name stay as they are.
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
}

}  // namespace

bool OpenProgramArchive(const std::string& path, bool named) {
    SetArchiveWaits(false);
    // The result goes into the global even when the open fails; it is then INVALID_HANDLE_VALUE,
    // and CloseProgramArchive does nothing.
    archiveHandle = OpenArchiveOrReport(path, named);
    return archiveHandle != INVALID_HANDLE_VALUE;
}

void CloseProgramArchive() {
    if (archiveHandle == INVALID_HANDLE_VALUE) return;
    TakeArchiveStatus();
    CloseArchive(archiveHandle);
    archiveHandle = INVALID_HANDLE_VALUE;
}

void SetPlatformFlags() {
    uint32_t platform = 0;
    if (ReadPlatformFlags(&platform)) return;
    // As the program, which does not run there.
    std::fprintf(stderr, "bootdisk-tool: the machine is neither Windows 9x nor Windows NT (platform %u)\n",
                 static_cast<unsigned>(platform));
    // Ends the process here, so a caller that gets control back can count on the flags being set.
    std::exit(2);
}

std::vector<char> ListedFloppies() {
    // The probe gives a count, and the letters follow one another from firstFloppyDrive, where 1
    // stands for A. With 2 there and a count of 1 the list is just B; with 0 there the loop never
    // runs.
    const int32_t count = floppyWriter.ProbeDrives(true, 0);
    std::vector<char> letters;
    for (int32_t i = 0; i < count && firstFloppyDrive > 0; ++i)
        letters.push_back(static_cast<char>('A' + firstFloppyDrive - 1 + i));
    return letters;
}

std::vector<char> ListedRemovables() {
    char letters[26] = {};
    const int32_t n = floppyWriter.FindRemovableDrives(letters);
    return std::vector<char>(letters, letters + n);
}

std::string FloppyName(char letter) {
    FloppyFacts f = DescribeFloppy(letter);
    std::string name = std::string(1, letter) + ":";
    if (f.device.empty()) return name;
    // "image file" and "block device" stand alone, while other kinds take " drive" after them. A
    // medium other than 1.44 MB is left out: a USB drive at /dev/sdb holding 720 KB reads "A:
    // (/dev/sdb, USB drive)".
    std::string drive = f.kind == "image file" || f.kind == "block device" ? f.kind
                        : f.kind.empty()                                  ? "floppy drive"
                                                                          : f.kind + " drive";
    return name + " (" + f.device + ", " + (f.medium == "1.44 MB" ? "1.44 MB " : "") + drive + ")";
}

int ChooseDrive(const std::string& given, const std::vector<char>& letters, const std::vector<std::string>& names,
                const std::string& what, const std::function<int(const std::string&)>& positionOfPath) {
    auto list = [&] {
        std::string text;
        for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    };
    if (given.empty()) {
        // A sole drive is taken without a question; with two or more, the command refuses rather
        // than picking one.
        if (letters.size() == 1) return 0;
        if (letters.empty()) {
            Error("no " + what + " found (bootdisk-tool drives lists the drives)");
            return -1;
        }
        Error("there are " + std::to_string(letters.size()) + " " + what + "s, name one: " + list());
        return -1;
    }
    const std::string up = Upper(given);
    // "a", "A", "a:" and "A:" mean the same drive. Another text of two characters, such as "fd",
    // goes on to the path lookup.
    if ((up.size() == 2 && up[1] == ':') || up.size() == 1) {
        for (size_t i = 0; i < letters.size(); ++i)
            if (letters[i] == up[0]) return static_cast<int>(i);
        // A letter that is not listed ends here and is not tried as a path, so a file called b has
        // to be given as ./b. A single character that is no letter, such as "1", still goes on as
        // a path.
        if (up[0] >= 'A' && up[0] <= 'Z') {
            Error(up.substr(0, 1) + ": is no " + what + " of this machine" +
                  (letters.empty() ? " (none was found)" : " (" + list() + ")"));
            return -1;
        }
    }
    // The path is passed as it was given, not in upper case, because file names on Linux differ by
    // case.
    if (int position = positionOfPath(given); position >= 0) return position;
    Error(given + " is " + WhatPathIs(given) + ", not a " + what +
          (letters.empty() ? " (none was found)" : " (" + list() + ")"));
    return -1;
}

bool Confirm(const std::string& question, bool yes) {
    if (yes) return true;
    // Both ends are needed: the answer comes from standard input and the question goes to standard
    // error. Standard output may be redirected.
    if (!isatty(fileno(stdin)) || !isatty(fileno(stderr))) {
        Error("not asked without a terminal: --yes writes without asking");
        return false;
    }
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    // The question has no line end, so it is flushed to be visible before the read waits.
    std::fflush(stderr);
    std::string answer;
    if (!ReadAnswer(&answer)) {
        // Ctrl-C at the question: the caller says what was stopped.
        if (StopSignal() != 0) return false;
        // At the end of input, whatever was read in part must not count as a yes; the empty answer
        // leads to the refusal below.
        answer.clear();
    }
    if (IsYes(answer)) return true;
    Error("not written: the answer was not yes");
    return false;
}

bool IsYes(const std::string& answer) {
    size_t from = answer.find_first_not_of(" \t\r"), to = answer.find_last_not_of(" \t\r");
    // An empty or blank answer has no first character to cut from, and counts as no.
    if (from == std::string::npos) return false;
    const std::string word = Upper(answer.substr(from, to - from + 1));
    return word == "Y" || word == "YES";
}

int StoppedBeforeStart(const std::string& name, const std::string& nothing) {
    const int signal = StopSignal();
    Error(name + ": stopped by " + SignalName(signal) + ": " + nothing);
    // The shell's convention for a process ended by a signal: SIGINT is 2, so the code is 130.
    return 128 + signal;
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifndef _WIN32
        // The Windows headers do not define these two signals, so naming them there would not
        // compile.
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
#endif
        default: return "signal " + std::to_string(signal);
    }
}

std::string Duration(double seconds) {
    char text[32];
    // From a minute on, the fraction is cut off, not rounded: 64.9 gives "1 min 4 s". Hours are
    // not split off: 3700 gives "61 min 40 s".
    if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else std::snprintf(text, sizeof text, "%d min %d s", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    return text;
}

}  // namespace tool
