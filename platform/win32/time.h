// Time services by their Windows names, on the clock.
#pragma once

#include <cstdint>

#include "platform/support/clock.h"
#include "platform/win32/base.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

void Sleep(DWORD dwMilliseconds);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
#endif  // !_WIN32
static_assert(sizeof(SYSTEMTIME) == 16);

namespace platform {

// Civil UTC time of a millisecond count, and back.
SYSTEMTIME SystemTimeFromMilliseconds(int64_t milliseconds);
int64_t MillisecondsFromSystemTime(const SYSTEMTIME& time);

}  // namespace platform
