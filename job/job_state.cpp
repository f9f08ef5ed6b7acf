/*
 * Defines the job variables, all starting at 0, and derives the platform flags from one version
 * query; until it runs, every flag reads 0.
 */
#include "job/job_state.h"

#include <cstring>

#include "platform/win32/version.h"

SharedValue<uint8_t> jobRunning{0};
SharedValue<uint8_t> jobFailed{0};
SharedValue<uint8_t> abortRequested{0};
SharedValue<uint8_t> closeRequested{0};
SharedValue<int32_t> jobStage{0};
SharedValue<int32_t> selectedRecorder{0};
SharedValue<int32_t> writeTotal{0};
SharedValue<int32_t> writeDone{0};

uint8_t isNtPlatform = 0;
uint8_t isNt5OrLater = 0;
uint8_t isVistaOrLater = 0;
uint8_t isWindows95 = 0;

bool ReadPlatformFlags(uint32_t* platformId) {
    OSVERSIONINFOEXA version;
    std::memset(&version, 0, sizeof version);
    // GetVersionExA recognises the extended structure by this size, so it must be set before the
    // call.
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version));
    if (platformId) *platformId = version.dwPlatformId;
    isNtPlatform = isNt5OrLater = isVistaOrLater = isWindows95 = 0;
    switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
    case VER_PLATFORM_WIN32_WINDOWS:
        // On Windows 9x the high word repeats the version: 0x04000457 masks to 1111, which still
        // counts.
        isWindows95 = (version.dwBuildNumber & 0xFFFF) <= 1111;
        return true;
    case VER_PLATFORM_WIN32_NT:
        isNtPlatform = 1;
        // The NT flags accumulate: major version 5 sets two, 6 sets all three.
        isNt5OrLater = version.dwMajorVersion >= 5;
        isVistaOrLater = version.dwMajorVersion >= 6;
        return true;
    default:
        return false;
    }
}
