// The model as tests read it: a window's state, its place on the screen,
// a dialog's controls.
#include "platform/afx/linux/model.h"

namespace platform::afx {

bool ScreenRect(HWND window, RECT* rect) {
    if (!rect || !IsLive(window)) return false;
    return Invoke([&] {
        Window* w = FindWindow(window);
        return w && CurrentBackendImpl().ScreenRect(*w, rect);
    });
}

bool Inspect(HWND window, WindowState* state) {
    if (!state || !IsLive(window)) return false;
    // All fields are copied in one call on the dialog thread, so they belong to the same moment.
    return Invoke([&] {
        Window* w = FindWindow(window);
        if (!w) return false;
        // Filled locally and moved out at the end, so the caller's state stays untouched when the
        // window is gone.
        WindowState s;
        s.handle = w->handle;
        s.id = w->id;
        s.windowClass = w->windowClass;
        s.style = w->style;
        s.text = w->text;
        s.enabled = w->enabled;
        s.visible = w->visible;
        // The focus is stored in the dialog, which is the parent of a control. A dialog's own
        // parent is its owner, so dialogs are left out.
        if (Window* dialog = FindWindow(w->parent); dialog && w->kind != Kind::Dialog)
            s.focused = dialog->focus == w->handle;
        // Dialog units, unlike the pixels of ScreenRect. Right and bottom are sums: x 7 with cx 50
        // gives a right of 57.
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
        // An unknown handle gives an empty list, the same as a dialog without controls.
        return w ? w->children : std::vector<HWND>();
    });
}

}  // namespace platform::afx
