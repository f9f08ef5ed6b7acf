/*
 * Sends waits and time readings to one process-wide clock held in an atomic pointer; null stands
 * for a real clock built at its first use. The virtual clock moves its own counters instead of
 * waiting.
 */
#include "platform/support/clock.h"

#include <chrono>

#include "platform/support/pause.h"

namespace platform {
namespace {

std::atomic<Clock*> current{nullptr};

}  // namespace

void RealClock::Sleep(DWORD milliseconds) {
    // The product is a double, so fractions reach Pause: 5 ms at scale 0.5 waits 2.5 ms.
    Pause(milliseconds * scale_.load());
}

int64_t RealClock::NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void VirtualClock::Sleep(DWORD milliseconds) {
    now_.fetch_add(milliseconds);
    slept_.fetch_add(milliseconds);
    // Polling threads still give the others a turn.
    Pause(0);
}

RealClock& DefaultClock() {
    static RealClock clock;
    return clock;
}

Clock& CurrentClock() {
    Clock* clock = current.load(std::memory_order_acquire);
    return clock ? *clock : DefaultClock();
}

void SetClock(Clock* clock) { current.store(clock, std::memory_order_release); }

}  // namespace platform
