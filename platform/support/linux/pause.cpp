/*
 * Waits through std::this_thread, keeping fractions: 0.5 asks for 500 microseconds.
 */
#include "platform/support/pause.h"

#include <chrono>
#include <thread>

namespace platform {

void Pause(double milliseconds) {
    if (milliseconds <= 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds));
}

}  // namespace platform
