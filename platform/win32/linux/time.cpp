// Sleep and GetSystemTime on platform::CurrentClock() (on Windows:
// windows/clock_routing.cpp).
#include "platform/win32/time.h"

void Sleep(DWORD dwMilliseconds) { platform::CurrentClock().Sleep(dwMilliseconds); }

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime == nullptr) return;
    *lpSystemTime = platform::SystemTimeFromMilliseconds(platform::CurrentClock().NowMilliseconds());
}
