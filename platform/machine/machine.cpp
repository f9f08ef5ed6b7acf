/*
 * Keeps the one machine of the process and builds it when first needed, from the file the
 * environment names or by probing the drives. TheMachine returns a reference that outlives its
 * lock, so ReprobeMachine keeps the machine it replaces. The recorder list of a probed machine
 * lives apart under its own mutex, is filled on request and is dropped when the machine is
 * replaced.
 */
#include "platform/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/machine/described/machine_file.h"
#include "platform/machine/linux/linux_drives.h"
#include "platform/machine/linux/recorder_scanner.h"
#include "platform/support/clock.h"

namespace platform::machine {
namespace {

std::unique_ptr<Machine>& Current() {
    static std::unique_ptr<Machine> current;
    return current;
}
std::mutex currentMutex;

void ApplyClock(const Machine& m) { DefaultClock().SetScale(m.clockScale); }

// This machine's recorders, once scanned; reset with the machine.
std::mutex recordersMutex;
bool recordersScanned = false;
std::vector<Recorder> scannedRecorders;

void ForgetScannedRecorders() {
    std::lock_guard<std::mutex> lock(recordersMutex);
    recordersScanned = false;
    scannedRecorders.clear();
}

// The machine file's machine, loaded once; the process ends when it cannot be.
void LoadDescribed(const char* file) {
    auto m = std::make_unique<Machine>();
    std::string error;
    if (!LoadMachineFile(file, m.get(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    Current() = std::move(m);
}

// Whether the machine's clock scale is in force: from the first use of the
// machine, not from a look at its code page.
bool clockApplied = false;

}  // namespace

const Machine& TheMachine() {
    std::lock_guard<std::mutex> lock(currentMutex);
    auto& current = Current();
    if (!current) {
        if (const char* file = std::getenv("BOOTDISK_MACHINE"); file && *file) {
            LoadDescribed(file);
        } else {
            current = std::make_unique<Machine>();
            ProbeLinuxDrives(current.get());
        }
    }
    // Kept apart from the creation above because MachineCodePage may have loaded the machine
    // already without applying its scale.
    if (!clockApplied) {
        ApplyClock(*current);
        clockApplied = true;
    }
    return *current;
}

UINT MachineCodePage() {
    std::lock_guard<std::mutex> lock(currentMutex);
    if (!Current()) {
        const char* file = std::getenv("BOOTDISK_MACHINE");
        // No machine is created here, so the drives are still probed at the first call of
        // TheMachine.
        if (!file || !*file) return WindowsVersion{}.codePage;
        LoadDescribed(file);
    }
    return Current()->version.codePage;
}

void SetMachine(const Machine& machine) {
    {
        std::lock_guard<std::mutex> lock(currentMutex);
        // This destroys the machine that was, so no reference from an earlier TheMachine may be
        // used afterwards.
        Current() = std::make_unique<Machine>(machine);
        ApplyClock(machine);
        clockApplied = true;
    }
    // Runs after currentMutex is released. MachineRecorderList scans with recordersMutex held, and
    // a scan that called TheMachine would take the two locks in the opposite order and could
    // deadlock.
    ForgetScannedRecorders();
}

void ReprobeMachine() {
    {
        std::lock_guard<std::mutex> lock(currentMutex);
        auto& current = Current();
        // With no machine yet there is nothing to renew: the first TheMachine probes anyway.
        if (!current || current->described) return;
        auto m = std::make_unique<Machine>();
        ProbeLinuxDrives(m.get());
        // The fresh machine would carry the default scale of 1.0, although the clock still runs at
        // the old one.
        m->clockScale = current->clockScale;
        // References to the machine that was stay good: it is kept.
        static std::vector<std::unique_ptr<Machine>> retired;
        retired.push_back(std::move(current));
        current = std::move(m);
    }
    ForgetScannedRecorders();
}

std::vector<Recorder> MachineRecorderList() {
    const Machine& m = TheMachine();
    if (m.described) return m.recorders;
    std::lock_guard<std::mutex> lock(recordersMutex);
    if (!recordersScanned) {
        if (RecorderScanner scan = CurrentRecorderScanner()) scannedRecorders = scan(m);
        // Set even when no scanner is registered: the empty list then stands until the machine is
        // replaced, so registration must come before the first call.
        recordersScanned = true;
    }
    return scannedRecorders;
}

std::vector<Recorder> RecordersKnownSoFar() {
    // This may probe the drives, but it never starts a recorder scan.
    const Machine& m = TheMachine();
    if (m.described) return m.recorders;
    std::lock_guard<std::mutex> lock(recordersMutex);
    return scannedRecorders;
}

}  // namespace platform::machine
