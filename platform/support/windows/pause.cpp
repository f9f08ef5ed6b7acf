#include "platform/support/pause.h"

#include <windows.h>

namespace platform {

// Straight to the kernel: the program's Sleep may be routed to this clock.
void Pause(double milliseconds) {
    if (milliseconds <= 0) ::SwitchToThread();
    else ::SleepEx(static_cast<DWORD>(milliseconds + 0.5), FALSE);
}

}  // namespace platform
