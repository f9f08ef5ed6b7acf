/*
 * Formats a line and gives it to the sink or, without one, to standard output. One mutex guards
 * the sink and its context and stays held during the call, so a sink must not call Trace or
 * SetTraceSink itself.
 */
#include "platform/support/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {
std::atomic<bool> traceShown{true};
std::mutex sinkMutex;
TraceSink traceSink = nullptr;
void* sinkContext = nullptr;
}  // namespace

void ShowTrace(bool shown) { traceShown.store(shown); }

void SetTraceSink(TraceSink sink, void* context) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    traceSink = sink;
    sinkContext = context;
}

void Trace(const char* format, ...) {
    if (!traceShown.load()) return;
    va_list args;
    va_start(args, format);
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (traceSink == nullptr) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    // Measuring uses up args, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length >= 0) {
        // The measured length leaves out the terminator: "done" measures 4 and needs 5.
        std::vector<char> text(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        traceSink(text.data(), sinkContext);
    }
    va_end(again);
}
