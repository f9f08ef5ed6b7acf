// The kernel's Sleep and GetSystemTime on platform::CurrentClock(), for a
// program that runs on a clock of its own (bootdisk-tool skips the waits and
// may fix the time). Calls to imported functions go through their import
// slots, __imp_NAME; defining the slots here takes the place of kernel32's.
// The clock itself reaches the kernel through SleepEx and SwitchToThread.
#include "platform/win32/time.h"

namespace {

void WINAPI ClockSleep(DWORD milliseconds) { platform::CurrentClock().Sleep(milliseconds); }

void WINAPI ClockSystemTime(LPSYSTEMTIME time) {
    if (time == nullptr) return;
    *time = platform::SystemTimeFromMilliseconds(platform::CurrentClock().NowMilliseconds());
}

}  // namespace

extern "C" {
extern void(WINAPI* const __imp_Sleep)(DWORD);
extern void(WINAPI* const __imp_GetSystemTime)(LPSYSTEMTIME);
void(WINAPI* const __imp_Sleep)(DWORD) = ClockSleep;
void(WINAPI* const __imp_GetSystemTime)(LPSYSTEMTIME) = ClockSystemTime;
}
