// The input script's text: commands into steps.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/afx/headless/script_steps.h"

namespace platform::afx {
namespace {

// Splits script text into commands, turns each into a typed step with checked numeric arguments,
// and appends it to the caller's list in script order. Verbs and keywords are matched without
// regard to case, and the first command that fits no form stops the parse. Steps from earlier
// commands are already in the list by then, so a caller that wants all or nothing must parse into
// a list of its own.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts a whole decimal word within min..max and leaves *out alone otherwise. "12x" fails
// because strtoll stops at the x, so *end is not the terminator.
bool Number(const std::string& word, long long min, long long max, long long* out) {
    if (word.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale ERANGE would reject a good number.
    errno = 0;
    long long value = std::strtoll(word.c_str(), &end, 10);
    if (*end || errno == ERANGE || value < min || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

bool ParseScript(const std::string& text, std::vector<Step>* out, std::string* error) {
    std::vector<std::string> commands;
    std::string current;
    for (char c : text) {
        // A ";" also ends a "#" comment: in "# a; close" the close still runs.
        if (c == '\n' || c == ';') {
            commands.push_back(current);
            current.clear();
        } else if (c != '\r') {
            current += c;
        }
    }
    // The last command needs no newline after it; an empty one is skipped below.
    commands.push_back(current);
    for (size_t i = 0; i < commands.size(); ++i) {
        std::istringstream in(commands[i]);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (words.empty() || words[0][0] == '#') continue;
        Step step{};
        // Counts commands, not text lines: in "click 1;close\nkey esc" the key step is number 3.
        // Blank and comment parts count too.
        step.line = static_cast<int>(i + 1);
        std::string verb = Lower(words[0]);
        size_t n = words.size();
        bool ok = false;
        if (verb == "click" && n == 2) {
            step.kind = Step::Click;
            ok = Number(words[1], -32768, 65535, &step.a);
        } else if (verb == "select" && n == 3) {
            step.kind = Step::Select;
            ok = Number(words[1], -32768, 65535, &step.a) && Number(words[2], 0, 1 << 30, &step.b);
        } else if (verb == "close" && n == 1) {
            step.kind = Step::Close;
            ok = true;
        } else if (verb == "key" && n == 2) {
            std::string key = Lower(words[1]);
            // Any other key gets KeyEnter here for the moment, but ok stays false and the step is
            // never added.
            step.kind = key == "esc" ? Step::KeyEsc : Step::KeyEnter;
            ok = key == "esc" || key == "enter";
        } else if (verb == "answer" && n == 2) {
            std::string answer = Lower(words[1]);
            step.kind = Step::Answer;
            step.a = answer == "cancel";
            ok = answer == "ok" || answer == "cancel";
        } else if (verb == "wait" && n == 2) {
            if (Lower(words[1]) == "idle") {
                step.kind = Step::WaitIdle;
                ok = true;
            } else {
                step.kind = Step::WaitMs;
                ok = Number(words[1], 0, 1LL << 40, &step.a);
            }
        }
        if (!ok) {
            if (error) *error = "line " + std::to_string(i + 1) + ": not a command: \"" + commands[i] + "\"";
            return false;
        }
        out->push_back(std::move(step));
    }
    return true;
}

}  // namespace platform::afx
