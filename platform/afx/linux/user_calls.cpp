// The window calls by their Windows names. Each runs on the dialog thread;
// a caller on another thread waits for it.
#include <string>

#include "platform/afx/linux/model.h"

namespace afx = platform::afx;

namespace {

// Runs `call` on the window when the handle names one, else returns `failed`
// with ERROR_INVALID_WINDOW_HANDLE.
template <class R, class F>
R OnWindow(HWND handle, R failed, F call) {
    // Tested on the calling thread, so a dead handle fails at once without waiting for the dialog
    // thread.
    if (!afx::IsLive(handle)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failed;
    }
    return afx::Invoke([&]() -> R {
        // Looked up again because the window may be destroyed between the test above and the
        // moment the dialog thread gets to this call. In that case the caller gets `failed`, but
        // no error code is set here.
        afx::Window* w = afx::FindWindow(handle);
        return w ? call(*w) : failed;
    });
}

}  // namespace

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return OnWindow(hWnd, LRESULT{0}, [&](afx::Window&) { return afx::Dispatch(hWnd, Msg, wParam, lParam); });
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    // A null pointer becomes an empty text. The local string outlives the dispatch because
    // OnWindow returns only after the call has run, so the pointer passed in lParam stays valid.
    std::string text(lpString ? lpString : "");
    return OnWindow(hWnd, BOOL{FALSE}, [&](afx::Window&) {
        return afx::Dispatch(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) ? TRUE : FALSE;
    });
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    return OnWindow(hWnd, BOOL{FALSE}, [&](afx::Window& w) {
        // Read before the change: the return value tells whether the window was disabled earlier,
        // not whether the call succeeded.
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
        bool show = nCmdShow != SW_HIDE;
        // No message and no notification when nothing changes. The result is the earlier
        // visibility, so showing a hidden window returns FALSE although it worked.
        if (show == was) return was ? TRUE : FALSE;
        // A window hears of it before it changes.
        if (w.kind == afx::Kind::Dialog) afx::Dispatch(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        // The WM_SHOWWINDOW handler may destroy the window or change its visibility itself. `w`
        // may dangle by now, so the window is looked up afresh and is left alone if it already has
        // the wanted state.
        if (afx::Window* again = afx::FindWindow(hWnd); again && again->visible != show) {
            again->visible = show;
            afx::Notify(*again, afx::Change::Visible);
        }
        return was ? TRUE : FALSE;
    });
}

BOOL IsWindow(HWND hWnd) { return afx::IsLive(hWnd) ? TRUE : FALSE; }

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    HWND found = OnWindow(hDlg, HWND{nullptr}, [&](afx::Window&) -> HWND {
        afx::Window* c = afx::FindDlgItem(hDlg, nIDDlgItem);
        return c ? c->handle : nullptr;
    });
    // Set for a dead dialog handle as well as for an id the dialog lacks, since both arrive here
    // as null.
    if (!found) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return found;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    return OnWindow(hDlg, BOOL{FALSE}, [&](afx::Window& w) {
        if (w.kind != afx::Kind::Dialog) return FALSE;
        // A second call still replaces the result, but the block below runs only once, so the
        // backend hears of the end a single time. The window itself stays alive: for a modal
        // dialog, DoModal reads the result and destroys it afterwards.
        w.result = nResult;
        if (!w.ended) {
            w.ended = true;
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
            // Marked as ended before the window goes, so a running modal loop is told to stop
            // while the window still exists.
            w.ended = true;
            if (w.modal) afx::CurrentBackendImpl().ModalEnded(w);
        }
        afx::DestroyDialogWindow(hWnd);
        return TRUE;
    });
}

void NotifyWinEvent(DWORD event, HWND hwnd, LONG idObject, LONG idChild) {
    // Only a live region change of the window itself is passed on; other events and child elements
    // are dropped silently.
    if (event != EVENT_OBJECT_LIVEREGIONCHANGED || idObject != OBJID_CLIENT || idChild != CHILDID_SELF) return;
    OnWindow(hwnd, 0, [](afx::Window& w) {
        afx::Notify(w, afx::Change::Announce);
        return 0;
    });
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (!lpRect) return FALSE;
    return OnWindow(hDlg, BOOL{FALSE}, [&](afx::Window&) {
        int bx = 0, by = 0;
        afx::CurrentBackendImpl().BaseUnits(&bx, &by);
        // Horizontal dialog units are quarters of the base width and vertical ones eighths of the
        // base height. With the default base units of 6 by 13, a left of 10 becomes 15 and a top
        // of 16 becomes 26. The rectangle is changed in place.
        lpRect->left = MulDiv(lpRect->left, bx, 4);
        lpRect->right = MulDiv(lpRect->right, bx, 4);
        lpRect->top = MulDiv(lpRect->top, by, 8);
        lpRect->bottom = MulDiv(lpRect->bottom, by, 8);
        return TRUE;
    });
}
