// The jobs' boxes go to the tool as on Linux: the jobs call MessageBoxA
// through its import slot, __imp_MessageBoxA, which this file fills with a
// function that hands each box to the tool's handler while it has one (else
// to user32's). The recording's progress is not seen here; console control
// events come on a thread of their own.
#include "tools/job_hooks.h"

#include <windows.h>

#include <atomic>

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

void TakeMessageBoxes(BoxHandler handler) { boxHandler.store(handler); }

void TakeRecordingProgress(ProgressObserver) {}

void BlockStopSignals(bool) {}

}  // namespace tool
