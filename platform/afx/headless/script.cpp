// The input script: taking its Steps() on the dialog thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/afx/headless/script_steps.h"
#include "platform/afx/linux/model.h"
#include "platform/support/input_file.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"

namespace platform::afx {
namespace {

std::mutex scriptMutex;
std::deque<Step>& Steps() {
    static auto* value = new std::deque<Step>;  // never destroyed
    return *value;
}
std::atomic<bool> scriptGiven{false};
std::atomic<bool (*)()> idleProbe{nullptr};

// A script is a few lines; anything larger is no script.
constexpr uint64_t kMaxScriptFile = 16u << 20;

void Note(const Step& step, const char* what, const char* why) {
    if (step.line > 0) std::fprintf(stderr, "script line %d: %s: %s\n", step.line, what, why);
    else std::fprintf(stderr, "script: %s: %s\n", what, why);
}

// A step that cannot be carried out ends the run: waiting on would wait for
// nothing, and going on would run the rest against the wrong state.
[[noreturn]] void Fail(const Step& step, const std::string& what, const char* why) {
    Note(step, what.c_str(), why);
    ExitProcess(2);
}

// Takes the front step away.
Step PopFront() {
    std::lock_guard<std::mutex> lock(scriptMutex);
    Step step = std::move(Steps().front());
    Steps().pop_front();
    return step;
}

}  // namespace

bool SetScript(const std::string& text, std::string* error) {
    std::vector<Step> parsed;
    if (!ParseScript(text, &parsed, error)) return false;
    std::lock_guard<std::mutex> lock(scriptMutex);
    Steps().assign(std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    scriptGiven = true;
    return true;
}

bool AppendScript(const std::string& text, std::string* error) {
    std::vector<Step> parsed;
    if (!ParseScript(text, &parsed, error)) return false;
    std::lock_guard<std::mutex> lock(scriptMutex);
    for (Step& s : parsed) Steps().push_back(std::move(s));
    scriptGiven = true;
    return true;
}

void AppendScriptAction(std::function<void()> action, bool insideBox) {
    Step step{};
    step.kind = Step::Action;
    step.action = std::move(action);
    step.insideBox = insideBox;
    std::lock_guard<std::mutex> lock(scriptMutex);
    Steps().push_back(std::move(step));
    scriptGiven = true;
}

void ClearScript() {
    std::lock_guard<std::mutex> lock(scriptMutex);
    Steps().clear();
}

size_t PendingScriptSteps() {
    std::lock_guard<std::mutex> lock(scriptMutex);
    return Steps().size();
}

bool ScriptGiven() { return scriptGiven.load(); }

bool LoadScriptFromEnvironment(std::string* error) {
    const char* value = std::getenv("BOOTDISK_SCRIPT");
    if (!value || !*value) return true;
    std::string text(value);
    // A path that names anything is the script's file, which must be a
    // regular file; anything else is the commands themselves.
    std::error_code ec;
    if (std::filesystem::exists(value, ec) || !NotRegularFileText(value).empty()) {
        std::string why;
        if (!ReadRegularFile(value, kMaxScriptFile, &text, &why)) {
            if (error) *error = std::string("BOOTDISK_SCRIPT ") + value + ": " + why;
            return false;
        }
    }
    std::string why;
    if (!SetScript(text, &why)) {
        if (error) *error = "BOOTDISK_SCRIPT " + why;
        return false;
    }
    return true;
}

void SetIdleProbe(bool (*probe)()) { idleProbe.store(probe); }

bool IdleProbeSaysIdle() {
    bool (*probe)() = idleProbe.load();
    return !probe || probe();
}

StepResult StepScript(HWND dialog) {
    Step::Kind kind;
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        if (Steps().empty()) return StepResult::Exhausted;
        Step& front = Steps().front();
        kind = front.kind;
        if (kind == Step::Answer && idleProbe.load() && IdleProbeSaysIdle() && !PostedPending()) {
            // No box is shown (one would have met this step), and with the
            // dialog idle and no job running none can come. Without a probe
            // the program has not said when it is idle: the step waits.
            Step step = std::move(front);
            Steps().pop_front();
            Fail(step, step.a ? "answer cancel" : "answer ok",
                 "no box is shown, and none can come: the dialog is idle and no job runs");
        }
        if (kind == Step::Answer || (kind == Step::Action && front.insideBox)) return StepResult::Waiting;
        if (kind == Step::WaitMs) {
            int64_t now = CurrentClock().NowMilliseconds();
            if (front.deadline < 0) front.deadline = now + front.a;
            if (now < front.deadline) return StepResult::Waiting;
        }
    }
    if (kind == Step::WaitIdle && !(IdleProbeSaysIdle() && !PostedPending())) return StepResult::Waiting;
    Step step = PopFront();
    switch (step.kind) {
    case Step::Click:
        if (const char* why = ClickControl(dialog, static_cast<int>(step.a)))
            Fail(step, "click " + std::to_string(step.a), why);
        break;
    case Step::Select:
        if (const char* why = SelectEntry(dialog, static_cast<int>(step.a), static_cast<int>(step.b)))
            Fail(step, "select " + std::to_string(step.a) + " " + std::to_string(step.b), why);
        break;
    case Step::Close:
        Close(dialog);
        break;
    case Step::KeyEsc:
        Key(dialog, VK_ESCAPE);
        break;
    case Step::KeyEnter:
        Key(dialog, VK_RETURN);
        break;
    case Step::Action:
        step.action();
        break;
    default:
        break;
    }
    return StepResult::Ran;
}

int64_t ScriptWaitLeft() {
    std::lock_guard<std::mutex> lock(scriptMutex);
    if (Steps().empty() || Steps().front().kind != Step::WaitMs || Steps().front().deadline < 0) return -1;
    int64_t left = Steps().front().deadline - CurrentClock().NowMilliseconds();
    return left > 0 ? left : 0;
}

bool MeetBox(UINT type, int* answer) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        if (!Steps().empty() && Steps().front().kind == Step::Answer) {
            *answer = Steps().front().a ? CancelAnswer(type) : FirstButton(type);
            Steps().pop_front();
            return true;
        }
        if (Steps().empty() || Steps().front().kind != Step::Action || !Steps().front().insideBox) {
            *answer = FirstButton(type);
            return true;
        }
        action = std::move(Steps().front().action);
        Steps().pop_front();
    }
    action();
    return false;
}

int FirstButton(UINT type) {
    switch (type & MB_TYPEMASK) {
    case 2:  // abort, retry, ignore
        return IDABORT;
    case 3:  // yes, no, cancel
    case 4:  // yes, no
        return IDYES;
    case 5:  // retry, cancel
        return IDRETRY;
    default:
        return IDOK;
    }
}

int CancelAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
    case 1:  // ok, cancel
    case 3:
    case 5:
        return IDCANCEL;
    default:
        // A box without Cancel closes with its first button.
        return FirstButton(type);
    }
}

}  // namespace platform::afx
