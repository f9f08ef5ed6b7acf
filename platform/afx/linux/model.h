// Inside the class library: the window model both backends build on, the
// queue of calls from other threads, the input script and the backend
// interface. Program code never includes this header.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/afx/layer.h"

namespace platform::afx {

// The layer's process-wide tables are allocated once and never destroyed:
// threads of the program may still call in while the process ends.

enum class Kind { Dialog, PushButton, GroupBox, OtherButton, StaticText, StaticRect, StaticBitmap, ComboBox, Progress, Other };

// What changed in a window, for the backend.
// Announce: the window's text is to be read out to a screen reader now.
enum class Change { Text, Enabled, Visible, Entries, Selection, Progress, Image, Focus, Announce };

struct Window {
    HWND handle = nullptr;
    HWND parent = nullptr;  // a control's dialog; a dialog's owner
    int id = 0;
    Kind kind = Kind::Other;
    std::string windowClass;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string text;
    bool enabled = true;
    bool visible = false;

    std::vector<std::string> entries;  // combo box
    int selection = -1;
    int lower = 0, upper = 100, pos = 0;  // progress bar
    HBITMAP image = nullptr;                         // static bitmap

    CWnd* wnd = nullptr;              // the bound object
    std::unique_ptr<CWnd> temporary;  // FromHandle's object for an unbound window

    // Dialogs only.
    const DialogResource* resource = nullptr;
    std::vector<HWND> children;  // template order
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND focus = nullptr;
    bool escSent = false;

    bool listPending = false;  // combo box: entries changed since its last [list] line
    void* view = nullptr;      // the backend's object
};

// ---- the model; dialog thread only

Window* FindWindow(HWND handle);
Window* FindDlgItem(HWND dialog, int id);
Kind KindOf(const char* windowClass, DWORD style);
// A dialog window with its controls, hidden; null when the template is empty.
HWND CreateDialogWindow(const DialogResource& resource, HWND owner, bool modal);
// Sends WM_DESTROY, unbinds every object and removes the dialog with its controls.
void DestroyDialogWindow(HWND dialog);
// A single control: its dialog forgets it.
void DestroyControlWindow(HWND control);
// The dialogs that run, innermost last.
std::vector<HWND>& DialogStack();
LRESULT Dispatch(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
// The processing of the window system: controls' own messages, and the
// dialog manager's defaults.
LRESULT DefaultProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
void SetText(Window& window, const std::string& text);
void SetEnabled(Window& window, bool enabled);
void SetFocusTo(Window& dialog, HWND focus);
// The first visible, enabled tab stop.
HWND FirstTabStop(const Window& dialog);
// Input as the user gives it. Click and select return why nothing happened,
// or null.
const char* ClickControl(HWND dialog, int id);
const char* SelectEntry(HWND dialog, int id, int index);
void Key(HWND dialog, UINT key);
void Close(HWND dialog);
int StatusLineId(const Window& dialog);
void Notify(Window& window, Change change);
bool IsLive(HWND handle);  // any thread

// ---- threads

void ClaimDialogThread();
// True on the dialog thread, or when no thread has claimed it yet.
bool OnDialogThreadOrNone();
// Queues a call for the dialog thread.
void Post(std::function<void()> call);
// Runs the queued calls; true when one ran.
bool RunPosted();
bool PostedPending();
// Waits up to `milliseconds` for a call to be queued.
void WaitForPosted(int milliseconds);

// Runs `call` on the dialog thread and waits for its result.
template <class F>
auto Invoke(F&& call) -> decltype(call()) {
    if (OnDialogThreadOrNone()) return call();
    using R = decltype(call());
    std::packaged_task<R()> task(std::forward<F>(call));
    auto result = task.get_future();
    Post([&task] { task(); });
    return result.get();
}

// ---- script

enum class StepResult { Ran, Waiting, Exhausted };

// The next top-level step for this dialog.
StepResult StepScript(HWND dialog);
// For `wait MS`: the milliseconds left, else -1.
int64_t ScriptWaitLeft();
// A message box meets the script: true with the answer, or false after an
// inside-box step ran (call again).
bool MeetBox(UINT type, int* answer);
bool ScriptGiven();
// Loads BOOTDISK_SCRIPT; false with a message when it is malformed.
bool LoadScriptFromEnvironment(std::string* error);
bool IdleProbeSaysIdle();

// ---- transcript

// Prints the transcript line of a change, when it makes one.
void TranscribeChange(Window& window, Change change);
// [list] lines of combo boxes filled since their last line.
void TranscribePendingLists();
void TranscribeLine(const std::string& line);
bool TranscriptEnabled();
void TranscribeExitOnProcessEnd();

// ---- backends

class BackendImpl {
public:
    virtual ~BackendImpl() = default;
    virtual void Created(Window& dialog) { (void)dialog; }
    virtual void Destroying(Window& dialog) { (void)dialog; }
    virtual void Changed(Window& window, Change change) { (void)window, (void)change; }
    // Returns once dialog.ended is set.
    virtual void RunModal(HWND dialog) = 0;
    virtual void ModalEnded(Window& dialog) { (void)dialog; }
    // On the dialog thread.
    virtual int MessageBox(HWND owner, const char* text, const char* caption, UINT type) = 0;
    // A box asked for by another thread, which waits for `done`.
    virtual void MessageBoxFromThread(HWND owner, const std::string& text, const std::string& caption,
                                      UINT type, std::function<void(int)> done) {
        done(MessageBox(owner, text.c_str(), caption.c_str(), type));
    }
    // A call was queued.
    virtual void Wake() {}
    // Lets the window system draw while a caller pumps.
    virtual void Yield() {}
    // The window's rectangle on the screen, in pixels.
    virtual bool ScreenRect(const Window& window, RECT* rect);
    // Dialog base units in pixels.
    virtual void BaseUnits(int* x, int* y) {
        *x = 6;
        *y = 13;
    }
};

BackendImpl& CurrentBackendImpl();
std::unique_ptr<BackendImpl> MakeHeadlessBackend();
// Null when wx cannot start.
std::unique_ptr<BackendImpl> MakeWxBackend();

// The answer a box gives for its first button.
int FirstButton(UINT type);
// The answer of `answer cancel` for this box.
int CancelAnswer(UINT type);

// The access CWnd grants the layer.
struct WindowAccess {
    static LRESULT WindowProc(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
        return wnd->WindowProc(message, wParam, lParam);
    }
};

}  // namespace platform::afx
