// What the device commands take over from the jobs they run, where the host
// lets them: the jobs' message boxes (on Linux from the layer, on Windows
// from the jobs' calls of MessageBoxA), on Linux the recording's progress,
// which Windows does not show the tool, and the signals that stop a job,
// each host's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/user.h"

namespace tool {

// Each message box a job shows goes to `handler` instead; null gives them back.
using BoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type);
void TakeMessageBoxes(BoxHandler handler);

// The recording's progress, sectors of the track written so far and of the
// whole track, goes to `observer`; null: nowhere.
using ProgressObserver = void (*)(uint64_t sector, uint64_t sectors);
void TakeRecordingProgress(ProgressObserver observer);

// The stop signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE; on Windows SIGINT and
// SIGTERM) set the job's abortRequested from now on, and StopSignal is the
// first that came, or 0. A call one of them meets is restarted.
void CatchStopSignals();
int StopSignal();
// Keeps them off the calling thread (and the threads it starts meanwhile) or
// lets them in again: a pending one comes at once then.
void BlockStopSignals(bool blocked);
// Runs `run` with them held: none interrupts it, and each that comes
// meanwhile is given to `answer` on a thread of its own (and is no stop).
void HoldStopSignalsWhile(const std::function<void()>& run, void (*answer)(int signal));
// A line from standard input; false at its end or once a stop signal came
// (Ctrl-C at the question).
bool ReadAnswer(std::string* answer);

}  // namespace tool
