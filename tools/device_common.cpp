// What the device commands share.
#include "tools/device_common.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <io.h>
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

namespace tool {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    stopSignal = signal;
    // Lock-free: the store is safe in a handler. The job stops after the
    // cylinder it is writing.
    abortRequested.store(1, std::memory_order_release);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
}

}  // namespace

bool OpenProgramArchive(const std::string& path) {
    SetArchiveWaits(false);
    archiveHandle = OpenArchiveOrReport(path);
    return archiveHandle != INVALID_HANDLE_VALUE;
}

void CloseProgramArchive() {
    if (archiveHandle == INVALID_HANDLE_VALUE) return;
    TakeArchiveStatus();
    CloseArchive(archiveHandle);
    archiveHandle = INVALID_HANDLE_VALUE;
}

void SetPlatformFlags() {
    OSVERSIONINFOEXA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version));
    isNtPlatform = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    isNt5OrLater = isNtPlatform && version.dwMajorVersion >= 5;
    isVistaOrLater = isNtPlatform && version.dwMajorVersion >= 6;
    isWindows95 = !isNtPlatform && (version.dwBuildNumber & 0xFFFF) <= 1111;
}

std::vector<char> ListedFloppies() {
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
    std::string drive = f.kind == "image file" ? "image file" : f.kind + " drive";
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
        if (letters.size() == 1) return 0;
        if (letters.empty()) {
            Error("no " + what + " found (bootdisk-tool drives lists the drives)");
            return -1;
        }
        Error("there are " + std::to_string(letters.size()) + " " + what + "s, name one: " + list());
        return -1;
    }
    const std::string up = Upper(given);
    if ((up.size() == 2 && up[1] == ':') || up.size() == 1) {
        for (size_t i = 0; i < letters.size(); ++i)
            if (letters[i] == up[0]) return static_cast<int>(i);
        if (up[0] >= 'A' && up[0] <= 'Z') {
            Error(up.substr(0, 1) + ": is no " + what + " of this machine" +
                  (letters.empty() ? " (none was found)" : " (" + list() + ")"));
            return -1;
        }
    }
    if (int position = positionOfPath(given); position >= 0) return position;
    Error(given + " is " + WhatPathIs(given) + ", not a " + what +
          (letters.empty() ? " (none was found)" : " (" + list() + ")"));
    return -1;
}

bool Confirm(const std::string& question, bool yes) {
    if (yes) return true;
    if (!isatty(fileno(stdin)) || !isatty(fileno(stderr))) {
        Error("not asked without a terminal: --yes writes without asking");
        return false;
    }
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) answer.clear();
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") return true;
    Error("not written: the answer was not yes");
    return false;
}

void CatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

int StopSignal() { return stopSignal; }

bool ErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }

std::string Duration(double seconds) {
    char text[32];
    if (seconds < 60) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else std::snprintf(text, sizeof text, "%d min %d s", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    return text;
}

}  // namespace tool
