// The input script parser on arbitrary text: an error names a line of it;
// a script it accepts holds only commands it can take.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/afx/headless/script_steps.h"
#include "platform/afx/layer.h"

using platform::afx::Step;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Quiet();
    std::string text(reinterpret_cast<const char*>(data), size);
    long parts = 1;
    // Newlines and semicolons both separate commands, so "a;b\nc" has 3 parts, the highest line
    // number allowed below.
    for (char c : text) parts += c == '\n' || c == ';';
    std::vector<Step> steps;
    std::string error;
    bool ok = platform::afx::ParseScript(text, &steps, &error);
    if (!ok) {
        char* end = nullptr;
        // Without the "line " prefix the number is 0, which aborts before the null `end` could
        // become a string.
        long line = error.rfind("line ", 0) == 0 ? std::strtol(error.c_str() + 5, &end, 10) : 0;
        if (line < 1 || line > parts || std::string(end).rfind(": not a command: \"", 0) != 0) std::abort();
    }
    int last = 0;
    for (const Step& step : steps) {
        // Lines must strictly rise from 1, so one part yields at most one step. Steps left by a
        // failed parse are checked too.
        if (step.line <= last || step.line > parts || step.action) std::abort();
        last = step.line;
        switch (step.kind) {
        case Step::Click:
        case Step::Select:
            // The range of `a` admits signed and unsigned 16-bit values alike.
            if (step.a < -32768 || step.a > 65535 || step.b < 0 || step.b > (1 << 30)) std::abort();
            break;
        case Step::Answer:
            if (step.a != 0 && step.a != 1) std::abort();
            break;
        case Step::WaitMs:
            // 2^40 ms is about 35 years; the LL keeps the shift from overflowing an int.
            if (step.a < 0 || step.a > (1LL << 40)) std::abort();
            break;
        case Step::Close:
        case Step::KeyEsc:
        case Step::KeyEnter:
        case Step::WaitIdle:
            break;
        // A kind newly produced by the parser needs its own case, or this aborts.
        default:
            std::abort();
        }
    }
    // The layer's own entry takes the same text the same way.
    std::string again;
    if (platform::afx::SetScript(text, &again) != ok || again != error) std::abort();
    if (ok && platform::afx::PendingScriptSteps() != steps.size()) std::abort();
    // The script outlives the call that set it, so it is dropped before the next input.
    platform::afx::ClearScript();
    return 0;
}
