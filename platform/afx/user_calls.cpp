// The window calls by their Windows names. Each runs on the dialog thread;
// a caller on another thread waits for it.
#include <string>

#include "platform/afx/model.h"

namespace afx = platform::afx;

namespace {

// Runs `call` on the window when the handle names one, else returns `failed`
// with ERROR_INVALID_WINDOW_HANDLE.
template <class R, class F>
R OnWindow(HWND handle, R failed, F call) {
    // This early test runs on the caller's thread. The window can go before the call gets its
    // turn, so the lambda looks the handle up again and returns `failed` if nothing is found.
    if (!afx::IsLive(handle)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failed;
    }
    return afx::Invoke([&]() -> R {
        afx::Window* w = afx::FindWindow(handle);
        return w ? call(*w) : failed;
    });
}

// For a control this is its parent, which may be null if that window is gone.
afx::Window* DialogOf(afx::Window& w) { return w.kind == afx::Kind::Dialog ? &w : afx::FindWindow(w.parent); }

}  // namespace

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    // The 64-bit product cannot overflow for two ints; the divisor is widened as well before
    // negation, because the lowest int has no positive counterpart.
    long long product = static_cast<long long>(nNumber) * nNumerator;
    long long half = (nDenominator < 0 ? -static_cast<long long>(nDenominator) : nDenominator) / 2;
    // Rounded half away from zero.
    bool negative = (product < 0) != (nDenominator < 0);
    // Works on magnitudes and restores the sign afterwards. MulDiv(7, 6, 4) gives 42 + 2 = 44, and
    // 44 / 4 = 11 for the exact 10.5; with -7 the result is -11.
    long long magnitude = (product < 0 ? -product : product) + half;
    long long result = magnitude / (nDenominator < 0 ? -static_cast<long long>(nDenominator) : nDenominator);
    if (negative) result = -result;
    // A result outside int gives -1, as a zero divisor does, so callers cannot tell these from a
    // true -1.
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int>(result);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return OnWindow(hWnd, LRESULT{0}, [&](afx::Window&) { return afx::Dispatch(hWnd, Msg, wParam, lParam); });
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!afx::IsLive(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Captures the arguments by value, since the caller does not wait. Anything lParam points to
    // must stay valid until the call runs. A window destroyed in the meantime drops the message,
    // though TRUE was already returned.
    afx::Post([=] {
        if (afx::FindWindow(hWnd)) afx::Dispatch(hWnd, Msg, wParam, lParam);
    });
    return TRUE;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    // A null string sets an empty text.
    std::string text(lpString ? lpString : "");
    return OnWindow(hWnd, BOOL{FALSE}, [&](afx::Window&) {
        return afx::Dispatch(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) ? TRUE : FALSE;
    });
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (!lpString || nMaxCount <= 0) return 0;
    // Ends the buffer first, so the caller has an empty string even if the window is not found.
    lpString[0] = '\0';
    return OnWindow(hWnd, 0, [&](afx::Window&) {
        return static_cast<int>(afx::Dispatch(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                              reinterpret_cast<LPARAM>(lpString)));
    });
}

int GetWindowTextLengthA(HWND hWnd) {
    return OnWindow(hWnd, 0,
                    [&](afx::Window&) { return static_cast<int>(afx::Dispatch(hWnd, WM_GETTEXTLENGTH, 0, 0)); });
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    return OnWindow(hWnd, BOOL{FALSE}, [&](afx::Window& w) {
        // Read before the change, because the return value tells the earlier state and not
        // success: TRUE means the window was disabled.
        BOOL wasDisabled = w.enabled ? FALSE : TRUE;
        afx::SetEnabled(w, bEnable != FALSE);
        return wasDisabled;
    });
}

BOOL IsWindowEnabled(HWND hWnd) {
    return OnWindow(hWnd, BOOL{FALSE}, [](afx::Window& w) { return w.enabled ? TRUE : FALSE; });
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    return OnWindow(hWnd, BOOL{FALSE}, [&](afx::Window& w) {
        bool was = w.visible;
        // Any command but SW_HIDE counts as showing; minimized or maximized states are not told
        // apart.
        bool show = nCmdShow != SW_HIDE;
        if (show == was) return was ? TRUE : FALSE;
        // A window hears of it before it changes.
        if (w.kind == afx::Kind::Dialog) afx::Dispatch(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        // The handler of WM_SHOWWINDOW may destroy the window or change its visibility itself, so
        // `w` is not used past this point. The second test avoids a repeated notice when the state
        // is already right.
        if (afx::Window* again = afx::FindWindow(hWnd); again && again->visible != show) {
            again->visible = show;
            afx::Notify(*again, afx::Change::Visible);
        }
        return was ? TRUE : FALSE;
    });
}

BOOL IsWindowVisible(HWND hWnd) {
    return OnWindow(hWnd, BOOL{FALSE}, [](afx::Window& w) {
        if (!w.visible) return FALSE;
        if (w.kind == afx::Kind::Dialog) return TRUE;
        // A control's own flag is not enough: it counts as visible only while its dialog is
        // visible too.
        afx::Window* dialog = afx::FindWindow(w.parent);
        return dialog && dialog->visible ? TRUE : FALSE;
    });
}

BOOL IsWindow(HWND hWnd) { return afx::IsLive(hWnd) ? TRUE : FALSE; }

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    HWND found = OnWindow(hDlg, HWND{nullptr}, [&](afx::Window&) -> HWND {
        afx::Window* c = afx::FindDlgItem(hDlg, nIDDlgItem);
        return c ? c->handle : nullptr;
    });
    if (!found) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return found;
}

int GetDlgCtrlID(HWND hWnd) { return OnWindow(hWnd, 0, [](afx::Window& w) { return w.id; }); }

HWND GetParent(HWND hWnd) { return OnWindow(hWnd, HWND{nullptr}, [](afx::Window& w) { return w.parent; }); }

LONG GetWindowLongA(HWND hWnd, int nIndex) {
    return OnWindow(hWnd, LONG{0}, [&](afx::Window& w) -> LONG {
        switch (nIndex) {
        case GWL_STYLE: {
            // The current state lives in `visible` and `enabled`, so these two bits of the stored
            // style are dropped and rebuilt. A control whose stored style has WS_DISABLED but
            // which was enabled since reports no such bit.
            DWORD style = w.style & ~(WS_VISIBLE | WS_DISABLED);
            if (w.visible) style |= WS_VISIBLE;
            if (!w.enabled) style |= WS_DISABLED;
            return static_cast<LONG>(style);
        }
        case GWL_EXSTYLE:
            return static_cast<LONG>(w.exStyle);
        case GWL_ID:
            return w.id;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    });
}

HWND SetFocus(HWND hWnd) {
    if (!hWnd) {
        return afx::Invoke([]() -> HWND {
            // Without a handle the dialog on top of the stack is meant; its focus is cleared and
            // the former holder returned.
            auto& stack = afx::DialogStack();
            afx::Window* dialog = stack.empty() ? nullptr : afx::FindWindow(stack.back());
            if (!dialog) return nullptr;
            HWND previous = dialog->focus;
            afx::SetFocusTo(*dialog, nullptr);
            return previous;
        });
    }
    return OnWindow(hWnd, HWND{nullptr}, [&](afx::Window& w) -> HWND {
        afx::Window* dialog = DialogOf(w);
        if (!dialog) return nullptr;
        HWND previous = dialog->focus;
        // Focus is kept per dialog, so this changes the dialog that owns the window, even if
        // another is on top of the stack. Naming the dialog itself leaves none of its controls
        // focused.
        afx::SetFocusTo(*dialog, w.kind == afx::Kind::Dialog ? nullptr : hWnd);
        return previous;
    });
}

HWND GetFocus() {
    return afx::Invoke([]() -> HWND {
        auto& stack = afx::DialogStack();
        afx::Window* dialog = stack.empty() ? nullptr : afx::FindWindow(stack.back());
        return dialog ? dialog->focus : nullptr;
    });
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    return OnWindow(hDlg, BOOL{FALSE}, [&](afx::Window& w) {
        if (w.kind != afx::Kind::Dialog) return FALSE;
        // A repeated call still replaces the result, while `ended` lets the steps below run only
        // once.
        w.result = nResult;
        if (!w.ended) {
            w.ended = true;
            // The backend is told that a modal dialog ended; a modeless one is merely hidden and
            // keeps its handle until it is destroyed.
            if (w.modal) afx::CurrentBackendImpl().ModalEnded(w);
            else ShowWindow(hDlg, SW_HIDE);
        }
        return TRUE;
    });
}

BOOL DestroyWindow(HWND hWnd) {
    return OnWindow(hWnd, BOOL{FALSE}, [&](afx::Window& w) {
        if (w.kind != afx::Kind::Dialog) {
            afx::DestroyControlWindow(hWnd);
            return TRUE;
        }
        if (!w.ended) {
            // Ends a modal dialog that EndDialog has not ended yet, leaving its result as it
            // stands. Setting the flag first keeps an EndDialog made during ModalEnded from
            // reporting the end a second time.
            w.ended = true;
            if (w.modal) afx::CurrentBackendImpl().ModalEnded(w);
        }
        afx::DestroyDialogWindow(hWnd);
        return TRUE;
    });
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (!lpRect) return FALSE;
    return OnWindow(hDlg, BOOL{FALSE}, [&](afx::Window&) {
        int bx = 0, by = 0;
        afx::CurrentBackendImpl().BaseUnits(&bx, &by);
        // Dialog units are quarters of the base width across and eighths of the base height down.
        // With base units of 6 by 13, x = 50 becomes 300 / 4 = 75, and y = 14 becomes 182 / 8 =
        // 22.75, rounded to 23. Each edge is rounded by itself.
        lpRect->left = MulDiv(lpRect->left, bx, 4);
        lpRect->right = MulDiv(lpRect->right, bx, 4);
        lpRect->top = MulDiv(lpRect->top, by, 8);
        lpRect->bottom = MulDiv(lpRect->bottom, by, 8);
        return TRUE;
    });
}
