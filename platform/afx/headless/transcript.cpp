// The transcript: one line on standard output for each change a user would
// see, in the forms tests and tools read.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/afx/linux/model.h"
#include "platform/win32/threads.h"

namespace platform::afx {
namespace {

// Prints window changes, list contents and the exit code as single lines on standard output, each
// flushed at once so that a reader on a pipe sees it without delay. Text, button and progress
// changes print immediately, while changes to list entries only queue the window. The queue is
// written out before the next line that a change produces, so filling a list entry by entry gives
// one line with its final contents. Callers that print or destroy something by another path must
// flush the queue first.
std::atomic<bool> enabled{true};
std::atomic<int> statusLineOverride{0};
// Dialog thread only.
std::vector<HWND>& PendingLists() {
    // Holds each window at most once, guarded by its listPending flag.
    static auto* value = new std::vector<HWND>;  // never destroyed
    return *value;
}
std::atomic<bool> exitPrinted{false};

// Line breaks shown as \n, so that one event stays one line.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string ButtonLine(const Window& w) {
    return "[button] " + std::to_string(w.id) + (w.enabled ? " enabled" : " disabled") + " \"" + OneLine(w.text) + "\"";
}

void PrintExit(int status, void*) {
    // The switch is tested first, so a silent call does not use up the one [exit] line. After that
    // the exchange lets one caller print, even when both exit hooks run.
    if (!enabled.load() || exitPrinted.exchange(true)) return;
    std::printf("[exit] %d\n", status);
    std::fflush(stdout);
}

void PrintExitProcess(UINT code) { PrintExit(static_cast<int>(code), nullptr); }

}  // namespace

void SetStatusLineId(int id) { statusLineOverride.store(id); }

int StatusLineId(const Window& dialog) {
    if (int id = statusLineOverride.load()) return id;
    // Without an override the answer is worked out anew on each call, from the children in
    // template order; 0 means that none fits.
    for (HWND child : dialog.children) {
        Window* c = FindWindow(child);
        if (c && c->kind == Kind::StaticText && (c->style & SS_TYPEMASK) == SS_LEFT && c->id != -1) return c->id;
    }
    return 0;
}

void EnableTranscript(bool on) { enabled.store(on); }

bool TranscriptEnabled() { return enabled.load(); }

void TranscribeLine(const std::string& line) {
    if (!enabled.load()) return;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void TranscribePendingLists() {
    while (!PendingLists().empty()) {
        HWND handle = PendingLists().front();
        // The handle leaves the queue before its window is looked up, so a window destroyed in the
        // meantime is simply dropped.
        PendingLists().erase(PendingLists().begin());
        Window* w = FindWindow(handle);
        if (!w || !w->listPending) continue;
        // Cleared so that a later change to the same list queues it again.
        w->listPending = false;
        std::string line = "[list] " + std::to_string(w->id) + " " + std::to_string(w->entries.size());
        for (const std::string& entry : w->entries) line += " \"" + OneLine(entry) + "\"";
        TranscribeLine(line);
    }
}

void TranscribeChange(Window& w, Change change) {
    if (!enabled.load()) return;
    if (change == Change::Entries) {
        // Three entries added in a row queue the window once and print one line such as [list] 7 3
        // "A" "B" "C".
        if (!w.listPending) {
            w.listPending = true;
            PendingLists().push_back(w.handle);
        }
        return;
    }
    std::string line;
    switch (change) {
    case Change::Text:
        if (w.kind == Kind::Dialog) {
            line = "[title] " + OneLine(w.text);
        } else if (Window* dialog = FindWindow(w.parent); dialog && w.id == StatusLineId(*dialog)) {
            line = "[status] " + OneLine(w.text);
        } else if (w.kind == Kind::PushButton) {
            line = ButtonLine(w);
        }
        break;
    case Change::Enabled:
        if (w.kind == Kind::PushButton) line = ButtonLine(w);
        break;
    case Change::Progress:
        line = "[progress] " + std::to_string(w.pos) + "/" + std::to_string(w.upper);
        break;
    default:
        break;
    }
    // A change that prints nothing, such as a selection, leaves the lists queued, so they can
    // still gather entries.
    if (line.empty()) return;
    // Lists filled before this change come first.
    TranscribePendingLists();
    TranscribeLine(line);
}

void TranscribeExitOnProcessEnd() {
    static std::atomic<bool> registered{false};
    // Registering twice would only add handlers, so the first call wins.
    if (registered.exchange(true)) return;
    // The C run-time exit and a return from main, and ExitProcess.
    on_exit(&PrintExit, nullptr);
    platform::SetExitHook(&PrintExitProcess);
}

}  // namespace platform::afx
