// The clocks' own wait, each host's (linux/pause.cpp, windows/pause.cpp).
#pragma once

namespace platform {

// Waits on the machine's own clock; 0 or less only yields.
void Pause(double milliseconds);

}  // namespace platform
