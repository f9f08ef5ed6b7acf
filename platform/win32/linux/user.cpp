/*
 * Answers message boxes without showing a window: MessageBoxA passes the call to the installed
 * handler, or with none prints a one-line transcript to stdout and returns IDOK.
 */
#include "platform/win32/user.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace platform {
namespace {

std::atomic<MessageBoxHandler> handler{nullptr};

// Texts on one transcript line: line breaks shown as \n.
std::string OneLine(const char* text) {
    // Null text gives an empty string.
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\n') out += "\\n";
        else if (*p == '\r') out += "\\r";
        else out += *p;
    }
    return out;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler h) { handler.store(h); }

void PrintBoxTranscript(const char* text, const char* caption, UINT type, int answer) {
    // Button sets other than MB_OKCANCEL are shown as "ok".
    const char* buttons = (type & MB_TYPEMASK) == MB_OKCANCEL ? "okcancel" : "ok";
    std::printf("[box] %s | %s | %s -> %s\n", OneLine(caption).c_str(), OneLine(text).c_str(), buttons,
                answer == IDCANCEL ? "cancel" : "ok");
    // Makes the line appear at once even when stdout is a pipe.
    std::fflush(stdout);
}

}  // namespace platform

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    if (auto h = platform::handler.load()) return h(hWnd, lpText, lpCaption, uType);
    platform::PrintBoxTranscript(lpText, lpCaption, uType, IDOK);
    return IDOK;
}
