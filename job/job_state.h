// The job state: process-wide variables shared by the dialog, the status
// threads and the job workers, and the platform flags.
//
// Each variable has one writer at a time and is shared without locks. Stores
// are release and loads acquire, so a worker that stores jobFailed and
// abortRequested before it clears jobRunning is seen in that order by a
// status thread that reads them after it has seen jobRunning at 0.
//
// writeTotal: the open-mode floppy probe, which the Create Floppy command
// runs before it starts the job's threads, sets it to 0; the floppy job
// publishes its block count (1 to 80) once it has counted, on every way the
// job goes, and leaves it there after the job. A status thread that waits
// while writeTotal is 0 therefore sees this job's count, never an earlier
// job's and never the initial 0.
#pragma once

#include <atomic>
#include <cstdint>

// A std::atomic whose assignment is a release store and whose reading is an
// acquire load.
template <typename T>
struct SharedValue : std::atomic<T> {
    using std::atomic<T>::atomic;
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;
    T operator=(T value) noexcept {
        this->store(value, std::memory_order_release);
        return value;
    }
    operator T() const noexcept { return this->load(std::memory_order_acquire); }
};

extern SharedValue<uint8_t> jobRunning;      // a job is running
extern SharedValue<uint8_t> jobFailed;       // the job that just ended failed
extern SharedValue<uint8_t> abortRequested;  // the floppy job is to stop, or was stopped
extern SharedValue<uint8_t> closeRequested;  // a window close was asked for early in a job
extern SharedValue<int32_t> jobStage;        // stage 0 to 6 of the CD job
extern SharedValue<int32_t> selectedRecorder;  // the chosen CD list entry
extern SharedValue<int32_t> writeTotal;      // cylinder blocks the floppy job writes
extern SharedValue<int32_t> writeDone;       // 0-based index of the last block written

// Set once by ReadPlatformFlags (the dialog's constructor, the tool's device
// commands), before any other thread starts.
extern uint8_t isNtPlatform;
extern uint8_t isNt5OrLater;
extern uint8_t isVistaOrLater;
extern uint8_t isWindows95;

// The four flags from GetVersionExA: NT, NT 5 or later, Vista or later, and
// Windows 95 (Windows 9x or Win32s up to build 1111). False, every flag 0,
// on a platform that is neither; `platformId` (when given) is the reported one.
bool ReadPlatformFlags(uint32_t* platformId = nullptr);
