// SOURCE_DATE_EPOCH: when it is set, the images the tool builds carry that
// time (seconds since 1970-01-01 00:00:00 UTC) as their build time, so two
// runs give the same bytes. The clock is installed before main runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/win32/time.h"

namespace tool {
namespace {

// The build time, fixed; the waits are skipped, as the tool's always are.
class BuildTimeClock : public platform::Clock {
public:
    explicit BuildTimeClock(int64_t milliseconds) : now_(milliseconds) {}
    void Sleep(DWORD) override {}
    int64_t NowMilliseconds() override { return now_; }

private:
    int64_t now_;
};

struct BuildTime {
    BuildTime() {
        const char* text = std::getenv("SOURCE_DATE_EPOCH");
        if (text == nullptr || *text == '\0') return;
        char* end = nullptr;
        errno = 0;
        long long seconds = std::strtoll(text, &end, 10);
        // The composer and the builder write years 1980 to 2107 and 1900 to 2155.
        if (errno != 0 || *end != '\0' || seconds < 315532800 || seconds > 4354819199) {
            std::fprintf(stderr, "bootdisk-tool: SOURCE_DATE_EPOCH: not a time from 1980 to 2107: '%s'\n", text);
            std::exit(1);
        }
        static BuildTimeClock clock(seconds * 1000);
        platform::SetClock(&clock);
    }
};

const BuildTime buildTime;

}  // namespace
}  // namespace tool
