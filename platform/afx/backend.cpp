// Choosing the backend, message boxes, the headless backend and the model
// as tests read it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/afx/model.h"
#include "platform/win32/time.h"

namespace platform::afx {
namespace {

// Selects the backend that shows dialogs and message boxes, supplies the headless one, and lets
// callers read windows of the model. UseBackend installs a backend explicitly; otherwise the first
// call of CurrentBackendImpl installs the headless one. Installing also routes the platform's
// message boxes through LayerMessageBox. backendMutex serialises installation, while readers take
// the current pointer from an atomic without locking. The window queries do their lookups inside
// Invoke, and look the handle up again there.
std::mutex backendMutex;
std::atomic<BackendImpl*> current{nullptr};
std::atomic<Backend> currentKind{Backend::Headless};
// Backends live until the process ends: other threads may still hold one.
std::vector<std::unique_ptr<BackendImpl>>& Backends() {
    static auto* value = new std::vector<std::unique_ptr<BackendImpl>>;  // never destroyed
    return *value;
}

int LayerMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    std::string t(text ? text : ""), c(caption ? caption : "Error");
    HWND o = IsLive(owner) ? owner : nullptr;
    if (OnDialogThreadOrNone()) {
        TranscribePendingLists();
        return CurrentBackendImpl().MessageBox(o, t.c_str(), c.c_str(), type);
    }
    // The posted lambda captures these locals by reference; they stay alive because this thread
    // blocks in result.get() until the callback delivers an answer. The callback must run exactly
    // once: without it the thread waits forever, and a second set_value throws.
    std::promise<int> answer;
    std::future<int> result = answer.get_future();
    Post([&] {
        TranscribePendingLists();
        CurrentBackendImpl().MessageBoxFromThread(o, t, c, type, [&answer](int a) { answer.set_value(a); });
    });
    return result.get();
}

// Call with backendMutex held, which also guards the Backends() list. The raw pointer is stored
// before the move, after which backend.get() would be null. Growing the list moves only the owning
// pointers, so earlier backend addresses stay valid.
void Install(std::unique_ptr<BackendImpl> backend, Backend kind) {
    current.store(backend.get());
    currentKind.store(kind);
    Backends().push_back(std::move(backend));
    platform::SetMessageBoxHandler(&LayerMessageBox);
}

// A run without input ends at once: said once, with the way to give it.
void TellNoScript() {
    static std::atomic<bool> told{false};
    // exchange returns the old value, so of several threads arriving together just one prints.
    if (told.exchange(true)) return;
    std::fputs("bootdisk: no BOOTDISK_SCRIPT was given, so the dialog ends at once; give its input there, a file or "
               "the commands themselves (BOOTDISK_SCRIPT=\"click 1003; answer ok; wait idle\"), see bootdisk --help\n",
               stderr);
}

// Dialogs in memory; input comes from the script.
class HeadlessBackend : public BackendImpl {
public:
    // Each turn serves posted work first, then tries one script step, and waits only when neither
    // made progress. The window is looked up anew every time, because either may have ended or
    // destroyed the dialog.
    void RunModal(HWND dialog) override {
        bool told = false;
        for (;;) {
            Window* w = FindWindow(dialog);
            if (!w || w->ended) return;
            if (RunPosted()) {
                TranscribePendingLists();
                continue;
            }
            StepResult r = StepScript(dialog);
            TranscribePendingLists();
            if (r == StepResult::Ran) continue;
            if (r == StepResult::Exhausted) {
                w = FindWindow(dialog);
                // escSent limits this to one Esc per dialog, even if the dialog refuses to close.
                if (w && !w->ended && !w->escSent && IdleProbeSaysIdle()) {
                    // The script has run out: once no job runs, the dialog gets Esc.
                    w->escSent = true;
                    if (!ScriptGiven()) TellNoScript();
                    Key(dialog, VK_ESCAPE);
                    continue;
                }
                if (w && !w->ended && !told) {
                    told = true;
                    std::fprintf(stderr, "script: done, but the dialog is still open after Esc\n");
                }
                WaitForPosted(5);
                continue;
            }
            int64_t left = ScriptWaitLeft();
            // Sleeps in slices of at most 10 ms so that posted work is still served: with 250 ms
            // left it sleeps 10 and goes round again. Zero or less means the front step is no
            // running timed wait, so only posted work can help.
            if (left > 0) CurrentClock().Sleep(static_cast<DWORD>(std::min<int64_t>(left, 10)));
            else WaitForPosted(2);
        }
    }

    int MessageBox(HWND, const char* text, const char* caption, UINT type) override {
        int answer = IDOK;
        // MeetBox returns false after running an action meant for inside the box, and the box then
        // meets the next step. It returns true once there is an answer, which is the first button
        // when the script holds no answer for it.
        while (!MeetBox(type, &answer)) {
        }
        TranscribePendingLists();
        if (TranscriptEnabled()) platform::PrintBoxTranscript(text, caption, type, answer);
        return answer;
    }
};

}  // namespace

bool BackendImpl::ScreenRect(const Window& w, RECT* rect) {
    int bx = 0, by = 0;
    BaseUnits(&bx, &by);
    // Dialog units become pixels by a quarter of the base width and an eighth of the base height.
    // With base units 8 and 16, x 10 and cx 50 give left 20 and right 120. A dialog itself sits at
    // 0,0, so its controls are measured from its corner.
    int left = w.kind == Kind::Dialog ? 0 : MulDiv(w.x, bx, 4);
    int top = w.kind == Kind::Dialog ? 0 : MulDiv(w.y, by, 8);
    *rect = RECT{left, top, left + MulDiv(w.cx, bx, 4), top + MulDiv(w.cy, by, 8)};
    return true;
}

bool ScreenRect(HWND window, RECT* rect) {
    if (!rect || !IsLive(window)) return false;
    return Invoke([&] {
        Window* w = FindWindow(window);
        return w && CurrentBackendImpl().ScreenRect(*w, rect);
    });
}

BackendImpl& CurrentBackendImpl() {
    if (BackendImpl* b = current.load()) return *b;
    std::lock_guard<std::mutex> lock(backendMutex);
    // Checked again under the lock, since another thread may have installed a backend after the
    // first look. Unlike UseBackend, this path leaves the transcript setting alone.
    if (!current.load()) Install(MakeHeadlessBackend(), Backend::Headless);
    return *current.load();
}

std::unique_ptr<BackendImpl> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

bool UseBackend(Backend backend) {
    std::lock_guard<std::mutex> lock(backendMutex);
    if (backend == Backend::Headless) {
        Install(MakeHeadlessBackend(), Backend::Headless);
        EnableTranscript(true);
        return true;
    }
    std::unique_ptr<BackendImpl> wx = MakeWxBackend();
    // On failure the backend in use and the transcript setting stay as they were.
    if (!wx) return false;
    Install(std::move(wx), Backend::Wx);
    EnableTranscript(false);
    return true;
}

bool Inspect(HWND window, WindowState* state) {
    if (!state || !IsLive(window)) return false;
    return Invoke([&] {
        Window* w = FindWindow(window);
        if (!w) return false;
        // Filled aside and moved out at the end, so a failed call leaves the caller's state
        // untouched.
        WindowState s;
        s.handle = w->handle;
        s.id = w->id;
        s.windowClass = w->windowClass;
        s.style = w->style;
        s.text = w->text;
        s.enabled = w->enabled;
        s.visible = w->visible;
        // Focus is recorded in the dialog, not in the control, so a control is compared with its
        // parent's entry.
        if (Window* dialog = FindWindow(w->parent); dialog && w->kind != Kind::Dialog)
            s.focused = dialog->focus == w->handle;
        // In dialog units, unlike the pixels of ScreenRect.
        s.rect = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
        s.entries = w->entries;
        s.selection = w->selection;
        s.lower = w->lower;
        s.upper = w->upper;
        s.pos = w->pos;
        s.image = w->image;
        *state = std::move(s);
        return true;
    });
}

bool InspectDlgItem(HWND dialog, int id, WindowState* state) {
    return Inspect(GetDlgItem(dialog, id), state);
}

std::vector<HWND> DialogItems(HWND dialog) {
    return Invoke([&] {
        Window* w = FindWindow(dialog);
        return w ? w->children : std::vector<HWND>();
    });
}

}  // namespace platform::afx
