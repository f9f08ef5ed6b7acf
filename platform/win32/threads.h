// Threads and the process by their Windows and C run-time names.
#pragma once

#include <cstdint>

#include "platform/win32/base.h"

#ifdef _WIN32
#include <process.h>  // _beginthread, _endthread
#else
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The pseudo handle of the calling thread.
HANDLE GetCurrentThread();
// Only the calling thread's priority can be set; it becomes a nice value,
// as far as the system allows (raising it may need privileges).
BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// Starts a detached thread; (uintptr_t)-1 on failure.
uintptr_t _beginthread(void (*start_address)(void*), unsigned stack_size, void* arglist);
// Ends the calling thread (its destructors run).
[[noreturn]] void _endthread();

// Ends the process with the exit code given, without running destructors.
[[noreturn]] void ExitProcess(UINT uExitCode);
#endif  // _WIN32

namespace platform {

// Called with the exit code before ExitProcess ends the process (a window
// backend writes its "[exit] CODE" transcript line here). Null: none.
using ExitHook = void (*)(UINT exitCode);
void SetExitHook(ExitHook hook);

}  // namespace platform
