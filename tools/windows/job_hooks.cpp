// The jobs' boxes go to the tool as on Linux: the jobs call MessageBoxA
// through its import slot, __imp_MessageBoxA, which this file fills with a
// function that hands each box to the tool's handler while it has one (else
// to user32's). The recording's progress is not seen here; Ctrl-C and
// Ctrl-Break come as SIGINT (on a thread of their own), and nothing holds
// them during a recording.
#include "tools/job_hooks.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <iostream>

#include "job/job_state.h"
#include "tools/device_common.h"

namespace {

using MessageBoxCall = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);

std::atomic<tool::BoxHandler> boxHandler{nullptr};

int WINAPI ToolMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (tool::BoxHandler handler = boxHandler.load()) return handler(owner, text, caption, type);
    static const auto system = reinterpret_cast<MessageBoxCall>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("user32.dll"), "MessageBoxA")));
    return system ? system(owner, text, caption, type) : IDOK;
}

}  // namespace

extern "C" {
extern const MessageBoxCall __imp_MessageBoxA;
const MessageBoxCall __imp_MessageBoxA = ToolMessageBox;
}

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

void TakeMessageBoxes(BoxHandler handler) { boxHandler.store(handler); }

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
