// Inside the class library: the steps of the input script.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::afx {

struct Step {
    enum Kind { Click, Select, Close, KeyEsc, KeyEnter, Answer, WaitIdle, WaitMs, Action } kind;
    int line = 0;
    long long a = 0, b = 0;  // ids, index, milliseconds; Answer: 1 for cancel
    std::function<void()> action;
    bool insideBox = false;
    int64_t deadline = -1;  // WaitMs, once started
};

// One command per line or per ";"-separated part; "#" starts a comment line.
// On failure `error` (when given) names the line: "line N: not a command: ...".
bool ParseScript(const std::string& text, std::vector<Step>* out, std::string* error);

}  // namespace platform::afx
