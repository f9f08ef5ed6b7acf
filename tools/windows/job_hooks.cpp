// The jobs' boxes are the system's and the recording's progress is not seen
// here; Ctrl-C and Ctrl-Break come as SIGINT (on a thread of their own), and
// nothing holds them during a recording.
#include "tools/job_hooks.h"

#include <csignal>
#include <iostream>

#include "job/job_state.h"
#include "tools/device_common.h"

namespace tool {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    if (stopSignal == 0) stopSignal = signal;
    abortRequested.store(1, std::memory_order_release);
    // The handler is reset to the default at each signal.
    std::signal(signal, OnStopSignal);
}

}  // namespace

void TakeMessageBoxes(BoxHandler) {}

void TakeRecordingProgress(ProgressObserver) {}

void CatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

int StopSignal() { return stopSignal; }

void BlockStopSignals(bool) {}

void HoldStopSignalsWhile(const std::function<void()>& run, void (*)(int)) { run(); }

bool ReadAnswer(std::string* answer) {
    answer->clear();
    return static_cast<bool>(std::getline(std::cin, *answer)) && StopSignal() == 0;
}

}  // namespace tool
