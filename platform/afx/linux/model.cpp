// The window model: dialogs and their controls as the window system keeps
// them, the controls' own message processing and the dialog manager.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

#include "platform/afx/linux/model.h"

namespace platform::afx {
namespace {

using WindowTable = std::unordered_map<uintptr_t, std::unique_ptr<Window>>;
// Owns every dialog and control, keyed by handle. It has no lock, so it belongs to the dialog
// thread; other threads can ask only IsLive. A Window pointer lasts until its entry is erased, so
// code that runs program handlers must keep the handle and look the window up again.
WindowTable& Windows() {
    static auto* value = new WindowTable;  // never destroyed
    return *value;
}
uintptr_t nextHandle = 0x10010;

// Guards Live(), a second record of the handles that can be read from threads that must not touch
// the window table.
std::mutex liveMutex;
std::unordered_set<uintptr_t>& Live() {
    static auto* value = new std::unordered_set<uintptr_t>;  // never destroyed
    return *value;
}

uintptr_t Key(HWND handle) { return reinterpret_cast<uintptr_t>(handle); }

// Handles step forward and are not reused, so a stale one does not come to mean a newer window.
HWND NewHandle() {
    HWND handle = reinterpret_cast<HWND>(nextHandle);
    nextHandle += 4;
    std::lock_guard<std::mutex> lock(liveMutex);
    Live().insert(Key(handle));
    return handle;
}

void Forget(HWND handle) {
    std::lock_guard<std::mutex> lock(liveMutex);
    Live().erase(Key(handle));
}

bool IsButtonKind(Kind kind) { return kind == Kind::PushButton || kind == Kind::OtherButton; }

// Unbinds the window's objects; their handles read null from now on.
void Unbind(Window& window) {
    // The bound objects can outlive the window, so their handle is cleared rather than left
    // pointing at a dead entry.
    if (window.wnd) window.wnd->m_hWnd.store(nullptr);
    window.wnd = nullptr;
    if (window.temporary) window.temporary->m_hWnd.store(nullptr);
}

// `size` counts the terminator: "Format" into 4 bytes gives "For" and returns 3. With no buffer or
// size 0 nothing is written.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
    char* out = reinterpret_cast<char*>(buffer);
    if (!out || size == 0) return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<LRESULT>(n);
}

void CoercePos(Window& w) {
    // The range may run backwards, and std::clamp needs its low bound first: with range 100 to 0,
    // a position of 150 becomes 100.
    int low = std::min(w.lower, w.upper), high = std::max(w.lower, w.upper);
    w.pos = std::clamp(w.pos, low, high);
}

// Sets range and position; one notification when anything changed.
void SetProgress(Window& w, int lower, int upper, int pos) {
    int oldLower = w.lower, oldUpper = w.upper, oldPos = w.pos;
    w.lower = lower;
    w.upper = upper;
    w.pos = pos;
    CoercePos(w);
    if (w.lower != oldLower || w.upper != oldUpper || w.pos != oldPos) Notify(w, Change::Progress);
}

// Keeps the selection on the same entry while the list changes around it. Messages return CB_ERR
// for an index outside the list, and changes the program makes here send it no command.
LRESULT ComboProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
    int count = static_cast<int>(w.entries.size());
    // Narrowed through a signed type so that a wParam of -1 arrives as -1.
    int index = static_cast<int>(static_cast<intptr_t>(wParam));
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        std::string entry(lParam ? reinterpret_cast<const char*>(lParam) : "");
        int at = count;
        if (message == CB_INSERTSTRING) {
            if (index > count) return CB_ERR;
            // -1 leaves `at` at the end. An explicit insert ignores the sort style.
            if (index >= 0) at = index;
        } else if (w.style & CBS_SORT) {
            // Ignores case and puts an equal entry after those already there. The search relies on
            // the list being in this order.
            auto it = std::upper_bound(w.entries.begin(), w.entries.end(), entry,
                                       [](const std::string& a, const std::string& b) {
                                           return strcasecmp(a.c_str(), b.c_str()) < 0;
                                       });
            at = static_cast<int>(it - w.entries.begin());
        }
        w.entries.insert(w.entries.begin() + at, entry);
        // With entry 1 selected, an insert at 0 moves the selection to 2. No selection, -1, stays
        // as it is because `at` is never negative.
        if (w.selection >= at) ++w.selection;
        Notify(w, Change::Entries);
        return at;
    }
    case CB_DELETESTRING:
        if (index < 0 || index >= count) return CB_ERR;
        w.entries.erase(w.entries.begin() + index);
        // Deleting the selected entry leaves none selected; deleting an earlier one shifts the
        // selection down by one.
        if (w.selection == index) w.selection = -1;
        else if (w.selection > index) --w.selection;
        Notify(w, Change::Entries);
        return count - 1;
    case CB_RESETCONTENT:
        w.entries.clear();
        w.selection = -1;
        Notify(w, Change::Entries);
        return CB_OKAY;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return w.selection;
    case CB_SETCURSEL: {
        // An index out of range, -1 included, clears the selection and returns CB_ERR even though
        // the clearing took effect.
        int selection = index >= 0 && index < count ? index : -1;
        if (selection != w.selection) {
            w.selection = selection;
            Notify(w, Change::Selection);
        }
        return selection < 0 ? CB_ERR : selection;
    }
    case CB_GETLBTEXTLEN:
        if (index < 0 || index >= count) return CB_ERR;
        return static_cast<LRESULT>(w.entries[static_cast<size_t>(index)].size());
    case CB_GETLBTEXT: {
        if (index < 0 || index >= count) return CB_ERR;
        const std::string& entry = w.entries[static_cast<size_t>(index)];
        // Like the window system: the caller's buffer holds the whole entry.
        char* out = reinterpret_cast<char*>(lParam);
        if (!out) return CB_ERR;
        std::memcpy(out, entry.c_str(), entry.size() + 1);
        return static_cast<LRESULT>(entry.size());
    }
    case WM_GETTEXT:
        // A drop-down list's text is its selected entry, or empty when there is none.
        return CopyText(w.selection >= 0 ? w.entries[static_cast<size_t>(w.selection)] : std::string(), wParam,
                        lParam);
    case WM_GETTEXTLENGTH:
        return w.selection >= 0 ? static_cast<LRESULT>(w.entries[static_cast<size_t>(w.selection)].size()) : 0;
    default:
        return 0;
    }
}

LRESULT ProgressProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Taken before the message changes anything, since setting the range returns the old one: the
    // lower bound in the low word, the upper in the high word.
    LRESULT oldRange = MAKELPARAM(static_cast<WORD>(w.lower), static_cast<WORD>(w.upper));
    int oldPos = w.pos;
    switch (message) {
    case PBM_SETRANGE:
        // Both bounds are unsigned 16-bit halves: 0x00640000 means 0 to 100. The position is kept
        // and pulled into the new range.
        SetProgress(w, LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam)), w.pos);
        return oldRange;
    case PBM_GETRANGE:
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
            range->iLow = w.lower;
            range->iHigh = w.upper;
        }
        // A nonzero wParam asks for the lower bound, zero for the upper.
        return wParam ? w.lower : w.upper;
    case PBM_SETPOS:
        // Clamped, not refused: 150 in a range of 0 to 100 becomes 100. The return value is the
        // position before the call.
        SetProgress(w, w.lower, w.upper, static_cast<int>(static_cast<intptr_t>(wParam)));
        return oldPos;
    case PBM_GETPOS:
        return w.pos;
    default:
        return 0;
    }
}

LRESULT StaticProc(Window& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case STM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP) return 0;
        HBITMAP old = w.image;
        w.image = reinterpret_cast<HBITMAP>(lParam);
        if (w.image != old) Notify(w, Change::Image);
        // The previous bitmap goes back to the caller. Nothing here deletes it.
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
        return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(w.image) : 0;
    default:
        return 0;
    }
}

// Posts a command to the dialog, as the dialog manager does for WM_CLOSE.
void PostCommand(HWND dialog, int id, HWND control) {
    Post([dialog, id, control] {
        // The dialog may be destroyed between posting and running, so it is looked up again.
        if (FindWindow(dialog)) Dispatch(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                         reinterpret_cast<LPARAM>(control));
    });
}

// Runs the handler before returning, and the handler may destroy the dialog; window pointers held
// by the caller must not be used afterwards.
void SendCommand(HWND dialog, int id, WORD code, HWND control) {
    Dispatch(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace

Window* FindWindow(HWND handle) {
    auto it = Windows().find(Key(handle));
    return it == Windows().end() ? nullptr : it->second.get();
}

// Gives the first match in child order, so of controls that share an identifier only the first is
// reachable this way.
Window* FindDlgItem(HWND dialog, int id) {
    Window* d = FindWindow(dialog);
    if (!d) return nullptr;
    for (HWND child : d->children) {
        Window* c = FindWindow(child);
        if (c && c->id == id) return c;
    }
    return nullptr;
}

bool IsLive(HWND handle) {
    std::lock_guard<std::mutex> lock(liveMutex);
    return Live().count(Key(handle)) != 0;
}

// Class names are compared without case. Buttons that are neither push buttons nor group boxes
// become OtherButton, and static styles that show neither text nor a picture become StaticRect.
Kind KindOf(const char* windowClass, DWORD style) {
    const char* c = windowClass ? windowClass : "";
    if (strcasecmp(c, "Button") == 0) {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) return Kind::PushButton;
        if (type == BS_GROUPBOX) return Kind::GroupBox;
        return Kind::OtherButton;
    }
    if (strcasecmp(c, "Static") == 0) {
        switch (style & SS_TYPEMASK) {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP:
            return Kind::StaticText;
        case SS_BITMAP:
        case SS_ICON:
            return Kind::StaticBitmap;
        default:
            return Kind::StaticRect;
        }
    }
    if (strcasecmp(c, "ComboBox") == 0) return Kind::ComboBox;
    if (strcasecmp(c, PROGRESS_CLASSA) == 0) return Kind::Progress;
    return Kind::Other;
}

std::vector<HWND>& DialogStack() {
    static auto* value = new std::vector<HWND>;  // never destroyed
    return *value;
}

// Builds the model only: nothing is notified and the dialog starts hidden. The resource is kept by
// pointer, so it must outlive the dialog.
HWND CreateDialogWindow(const DialogResource& resource, HWND owner, bool modal) {
    auto dialog = std::make_unique<Window>();
    dialog->handle = NewHandle();
    dialog->parent = owner;
    dialog->kind = Kind::Dialog;
    dialog->windowClass = "#32770";
    dialog->style = resource.style;
    dialog->exStyle = resource.exStyle;
    dialog->x = resource.x;
    dialog->y = resource.y;
    dialog->cx = resource.cx;
    dialog->cy = resource.cy;
    dialog->text = resource.caption ? resource.caption : "";
    dialog->enabled = !(resource.style & WS_DISABLED);
    dialog->visible = false;
    dialog->resource = &resource;
    dialog->modal = modal;
    // Kept apart because `dialog` is moved into the table before the handle is returned.
    HWND handle = dialog->handle;
    for (size_t i = 0; i < resource.itemCount; ++i) {
        const DialogItemResource& item = resource.items[i];
        auto control = std::make_unique<Window>();
        control->handle = NewHandle();
        control->parent = handle;
        control->id = item.id;
        control->kind = KindOf(item.windowClass, item.style);
        control->windowClass = item.windowClass ? item.windowClass : "";
        control->style = item.style;
        control->exStyle = item.exStyle;
        control->x = item.x;
        control->y = item.y;
        control->cx = item.cx;
        control->cy = item.cy;
        // A picture control's template text names a resource, not a text.
        if (control->kind != Kind::StaticBitmap) control->text = item.text ? item.text : "";
        control->enabled = !(item.style & WS_DISABLED);
        control->visible = (item.style & WS_VISIBLE) != 0;
        // Template order is kept, and the default status line, the tab stop search and lookup by
        // identifier depend on it.
        dialog->children.push_back(control->handle);
        Windows().emplace(Key(control->handle), std::move(control));
    }
    Windows().emplace(Key(handle), std::move(dialog));
    return handle;
}

// Takes a dialog down in a fixed order: the program's handler, the transcript, the backend, then
// the table. The first three still find every window in place.
void DestroyDialogWindow(HWND handle) {
    Window* dialog = FindWindow(handle);
    if (!dialog) return;
    if (dialog->wnd) Dispatch(handle, WM_DESTROY, 0, 0);
    // The WM_DESTROY handler may itself have destroyed the dialog, so the old pointer cannot be
    // trusted.
    dialog = FindWindow(handle);
    if (!dialog) return;
    // Queued lists are printed by looking up their windows, so after the erasing below they would
    // be lost.
    TranscribePendingLists();
    CurrentBackendImpl().Destroying(*dialog);
    auto& stack = DialogStack();
    stack.erase(std::remove(stack.begin(), stack.end(), handle), stack.end());
    for (HWND child : dialog->children) {
        if (Window* c = FindWindow(child)) Unbind(*c);
        Forget(child);
        Windows().erase(Key(child));
    }
    Unbind(*dialog);
    Forget(handle);
    // Last, because the loop above walks the child list that this entry owns.
    Windows().erase(Key(handle));
}

void DestroyControlWindow(HWND handle) {
    Window* control = FindWindow(handle);
    if (!control || control->kind == Kind::Dialog) return;
    if (Window* dialog = FindWindow(control->parent)) {
        auto& children = dialog->children;
        // Off the child list first, so lookups by identifier no longer reach the control when the
        // backend is told.
        children.erase(std::remove(children.begin(), children.end(), handle), children.end());
        if (dialog->focus == handle) dialog->focus = nullptr;
        // Reported as hidden while the entry still exists, so the backend can read it.
        control->visible = false;
        Notify(*control, Change::Visible);
    }
    Unbind(*control);
    Forget(handle);
    Windows().erase(Key(handle));
}

LRESULT Dispatch(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = FindWindow(handle);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Only a dialog bound to an object gets the program's message handling; controls and unbound
    // dialogs go straight to the default.
    if (w->kind == Kind::Dialog && w->wnd) return WindowAccess::WindowProc(w->wnd, message, wParam, lParam);
    return DefaultProc(handle, message, wParam, lParam);
}

// Handles the text messages in one place for every kind, then passes the rest on by kind. A combo
// box leaves the first switch for its text, which comes from the selection.
LRESULT DefaultProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = FindWindow(handle);
    if (!w) return 0;
    switch (message) {
    case WM_SETTEXT:
        if (w->kind == Kind::ComboBox) return CB_ERR;  // a drop-down list has no edit field
        SetText(*w, lParam ? reinterpret_cast<const char*>(lParam) : "");
        return TRUE;
    case WM_GETTEXT:
        if (w->kind == Kind::ComboBox) break;
        return CopyText(w->text, wParam, lParam);
    case WM_GETTEXTLENGTH:
        if (w->kind == Kind::ComboBox) break;
        return static_cast<LRESULT>(w->text.size());
    default:
        break;
    }
    switch (w->kind) {
    case Kind::Dialog:
        switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_NEXTDLGCTL: {
            // Only the form that names the control: a visible, enabled child.
            Window* target = lParam ? FindWindow(reinterpret_cast<HWND>(wParam)) : nullptr;
            if (target && target->parent == handle && target->visible && target->enabled)
                SetFocusTo(*w, target->handle);
            return 0;
        }
        case WM_CLOSE: {
            // Like pressing a Cancel button; nothing when one is there but disabled.
            Window* cancel = FindDlgItem(handle, IDCANCEL);
            if (cancel && !cancel->enabled) return 0;
            // Posted, not sent, so WM_CLOSE returns before the program handles the command.
            PostCommand(handle, IDCANCEL, cancel ? cancel->handle : nullptr);
            return 0;
        }
        default:
            return 0;
        }
    case Kind::ComboBox:
        return ComboProc(*w, message, wParam, lParam);
    case Kind::Progress:
        return ProgressProc(*w, message, wParam, lParam);
    case Kind::StaticBitmap:
    case Kind::StaticRect:
    case Kind::StaticText:
        return StaticProc(*w, message, wParam, lParam);
    case Kind::PushButton:
    case Kind::OtherButton:
        // Unlike ClickControl, this neither moves the focus nor reports a disabled button.
        if (message == BM_CLICK && w->enabled) {
            HWND dialog = w->parent;
            SendCommand(dialog, w->id, BN_CLICKED, handle);
        }
        return 0;
    default:
        return 0;
    }
}

// Called after the field has been changed, since both the transcript and the backend read the new
// state from the window.
void Notify(Window& window, Change change) {
    TranscribeChange(window, change);
    CurrentBackendImpl().Changed(window, change);
}

void SetText(Window& window, const std::string& text) {
    // Setting the same text again is no change, so it prints no line and causes no redraw.
    if (window.text == text) return;
    window.text = text;
    Notify(window, Change::Text);
}

void SetEnabled(Window& window, bool enabled) {
    if (window.enabled == enabled) return;
    window.enabled = enabled;
    // A disabled window loses the focus.
    if (!enabled) {
        // The focus goes first, so when the Enabled change is reported the dialog no longer names
        // a disabled control.
        if (Window* dialog = FindWindow(window.parent); dialog && dialog->focus == window.handle) {
            dialog->focus = nullptr;
            Notify(*dialog, Change::Focus);
        }
    }
    Notify(window, Change::Enabled);
}

// Checks neither visibility nor enabled state; that is up to the callers. Null takes the focus
// away.
void SetFocusTo(Window& dialog, HWND focus) {
    if (dialog.focus == focus) return;
    dialog.focus = focus;
    Notify(dialog, Change::Focus);
}

HWND FirstTabStop(const Window& dialog) {
    for (HWND child : dialog.children) {
        Window* c = FindWindow(child);
        if (c && c->visible && c->enabled && (c->style & WS_TABSTOP)) return child;
    }
    return nullptr;
}

// Acts as the user's click and returns null on success, else the reason as a string literal. The
// focus moves before the command, so the handler already sees it on the button.
const char* ClickControl(HWND dialog, int id) {
    Window* c = FindDlgItem(dialog, id);
    if (!c) {
        // These two commands can be given without a button, as Enter and Esc do; the handler then
        // gets a null control.
        if (id != IDOK && id != IDCANCEL) return "the dialog has no such control";
        SendCommand(dialog, id, BN_CLICKED, nullptr);
        return nullptr;
    }
    if (!IsButtonKind(c->kind)) return "the control is not a button";
    if (!c->enabled) return "the button is disabled";
    HWND handle = c->handle;
    // A hidden button can still be clicked, but it does not take the focus.
    if (c->visible) {
        if (Window* d = FindWindow(dialog)) SetFocusTo(*d, handle);
    }
    SendCommand(dialog, id, BN_CLICKED, handle);
    return nullptr;
}

// Acts as the user's choice, so unlike CB_SETCURSEL it also tells the dialog. The new selection is
// in place before the command runs, and a handler that asks for it gets the new index.
const char* SelectEntry(HWND dialog, int id, int index) {
    Window* c = FindDlgItem(dialog, id);
    if (!c) return "the dialog has no such control";
    if (c->kind != Kind::ComboBox) return "the control is not a list";
    if (!c->enabled) return "the list is disabled";
    if (index < 0 || index >= static_cast<int>(c->entries.size())) return "the list has no such entry";
    HWND handle = c->handle;
    if (c->selection != index) {
        c->selection = index;
        Notify(*c, Change::Selection);
    }
    if (Window* d = FindWindow(dialog)) SetFocusTo(*d, handle);
    // Sent even when the entry was already selected; only the Selection change above is left out
    // then.
    SendCommand(dialog, id, CBN_SELCHANGE, handle);
    return nullptr;
}

void Key(HWND dialog, UINT key) {
    Window* d = FindWindow(dialog);
    if (!d) return;
    if (key == VK_ESCAPE) {
        Window* cancel = FindDlgItem(dialog, IDCANCEL);
        // A disabled Cancel button swallows Esc. With no such button the command is still sent,
        // with a null control.
        if (cancel && !cancel->enabled) return;
        SendCommand(dialog, IDCANCEL, BN_CLICKED, cancel ? cancel->handle : nullptr);
        return;
    }
    if (key != VK_RETURN) return;
    // A push button with the focus is pressed; otherwise the default button,
    // which is IDOK when no button has the default style.
    if (Window* f = FindWindow(d->focus); f && f->kind == Kind::PushButton && f->enabled && f->visible) {
        SendCommand(dialog, f->id, BN_CLICKED, f->handle);
        return;
    }
    int id = IDOK;
    // The first push button with the default style wins.
    for (HWND child : d->children) {
        Window* c = FindWindow(child);
        if (c && c->kind == Kind::PushButton && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            id = c->id;
            break;
        }
    }
    Window* target = FindDlgItem(dialog, id);
    // A disabled default button swallows Enter. When no control has the identifier, the command
    // goes out with a null control.
    if (target && !target->enabled) return;
    SendCommand(dialog, id, BN_CLICKED, target ? target->handle : nullptr);
}

// Goes through Dispatch, so a bound dialog's own message handling sees WM_CLOSE first.
void Close(HWND dialog) { Dispatch(dialog, WM_CLOSE, 0, 0); }

}  // namespace platform::afx
