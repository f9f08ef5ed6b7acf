// The clock every wait and every reading of the time runs on.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/support/types.h"

namespace platform {

// Every wait and every reading of the time goes through the current clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(DWORD milliseconds) = 0;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t NowMilliseconds() = 0;
};

// The machine's clock; every wait takes `scale` of its time (1 is real time,
// 0 skips the waits but still yields).
class RealClock : public Clock {
public:
    explicit RealClock(double scale = 1.0) : scale_(scale) {}
    void Sleep(DWORD milliseconds) override;
    int64_t NowMilliseconds() override;
    void SetScale(double scale) { scale_ = scale; }

private:
    std::atomic<double> scale_;
};

// Virtual time for tests: a wait advances the time at once; `Slept` counts
// every millisecond waited.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(int64_t startMilliseconds = 0) : now_(startMilliseconds) {}
    void Sleep(DWORD milliseconds) override;
    int64_t NowMilliseconds() override { return now_.load(); }
    void Set(int64_t milliseconds) { now_.store(milliseconds); }
    int64_t Slept() const { return slept_.load(); }

private:
    std::atomic<int64_t> now_;
    std::atomic<int64_t> slept_{0};
};

Clock& CurrentClock();
// Installs a clock (not owned); null restores the real clock.
void SetClock(Clock* clock);
// The real clock that SetClock(nullptr) restores, for scaling its waits.
RealClock& DefaultClock();

}  // namespace platform
