#include "platform/support/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> traceShown{true};
}  // namespace

void ShowTrace(bool shown) { traceShown.store(shown); }

void Trace(const char* format, ...) {
    if (!traceShown.load()) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
