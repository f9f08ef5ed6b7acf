// What the device commands take over from the jobs they run, where the host
// lets them: the jobs' message boxes (on Linux from the layer, on Windows
// from the jobs' calls of MessageBoxA) and, on Linux, the recording's
// progress, which Windows does not show the tool.
#pragma once

#include <cstdint>

#include "platform/win32/user.h"

namespace tool {

// Each message box a job shows goes to `handler` instead; null gives them back.
using BoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type);
void TakeMessageBoxes(BoxHandler handler);

// The recording's progress, sectors of the track written so far and of the
// whole track, goes to `observer`; null: nowhere.
using ProgressObserver = void (*)(uint64_t sector, uint64_t sectors);
void TakeRecordingProgress(ProgressObserver observer);

}  // namespace tool
