// What the class library offers besides the library itself: the choice of
// window backend, the input script and the window model that tests read.
//
// Backends: "wx" shows real windows (wxWidgets); "headless" keeps the windows
// in memory, prints a transcript line for every visible change on standard
// output and takes its input from a script. AfxWinMain picks headless when
// there is neither DISPLAY nor WAYLAND_DISPLAY, or BOOTDISK_HEADLESS=1, and
// reads the script from BOOTDISK_SCRIPT (a file, else the commands
// themselves, separated by new lines or ";"). Tests that construct dialogs without AfxWinMain get the
// headless backend.
//
// Script commands, one per line: click ID, select ID INDEX, close, key esc,
// key enter, answer ok|cancel, wait idle, wait MS. A message box takes the
// `answer` that follows as the next command, else its first button; when the
// script runs out the dialog gets Esc.
//
// Transcript lines: [title] TEXT, [status] TEXT, [progress] POS/UPPER,
// [button] ID enabled|disabled "CAPTION", [list] ID N "E0" "E1"...,
// [box] CAPTION | TEXT | BUTTONS -> ANSWER, [exit] CODE.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/afx/dlgtemplate.h"
#include "platform/afx/wingdi.h"
#include "platform/afx/winuser.h"

namespace platform::afx {

enum class Backend { Headless, Wx };

// Chooses the backend for the windows that follow. Wx fails (false) when no
// display can be opened.
bool UseBackend(Backend backend);

// Turns the transcript on standard output on or off. Headless backends
// start with it on; AfxWinMain turns it on for scripted runs with a display.
void EnableTranscript(bool on);

// `wait idle` holds the script until this returns true (and no call from
// another thread is waiting). Without a probe the program counts as idle.
void SetIdleProbe(bool (*probe)());

// The control whose text changes give [status] lines. 0 (the default): the
// first left-aligned static text with an identifier in the dialog's template.
void SetStatusLineId(int id);

// The script. SetScript replaces it; the Append calls add to its end. Errors
// name the line; nothing is added then.
bool SetScript(const std::string& text, std::string* error = nullptr);
bool AppendScript(const std::string& text, std::string* error = nullptr);
// A step that runs `action` on the dialog thread at its place in the script.
// With insideBox set the step is taken while a message box is shown, before
// the box is answered (the box waits for it); otherwise a box answers with its
// first button when it meets the step.
void AppendScriptAction(std::function<void()> action, bool insideBox = false);
void ClearScript();
// Script steps not yet taken.
size_t PendingScriptSteps();

// Template overrides, looked up before the program's own templates.
void RegisterDialogResource(const DialogResource* resource);
void UnregisterDialogResource(const DialogResource* resource);

// One window of the model, as the program left it.
struct WindowState {
    HWND handle = nullptr;
    int id = 0;
    std::string windowClass;
    DWORD style = 0;
    std::string text;
    bool enabled = false;
    bool visible = false;
    bool focused = false;
    RECT rect{};                       // dialog units: left, top, right, bottom
    std::vector<std::string> entries;  // combo box
    int selection = -1;
    int lower = 0, upper = 0, pos = 0;  // progress bar
    HBITMAP image = nullptr;            // static bitmap
};
// Reads a window; false when the handle is not a window. Any thread.
bool Inspect(HWND window, WindowState* state);
bool InspectDlgItem(HWND dialog, int id, WindowState* state);
// Where the window is on the screen, in pixels; false when it is not a
// window. A headless dialog's client area starts at 0, 0.
bool ScreenRect(HWND window, RECT* rect);
// Every control of the dialog, in template order.
std::vector<HWND> DialogItems(HWND dialog);

// True on the thread that runs the dialogs.
bool IsDialogThread();
// Runs calls from other threads on this, the dialog thread, until `done`
// returns true.
void PumpUntil(const std::function<bool()>& done);

// The arguments ParseCommandLine hands out (AfxWinMain sets them).
void SetCommandLine(int argc, const char* const argv[]);

}  // namespace platform::afx
