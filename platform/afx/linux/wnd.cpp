// The members of CWnd and CDialog that live on the window model's windows
// (on Windows: windows/win32_backend.cpp).
#include <cstdio>
#include <memory>
#include <string>

#include "platform/afx/linux/model.h"
#include "platform/machine/linux/device_watch.h"
#include "platform/machine/machine.h"

namespace afx = platform::afx;

// ---------------------------------------------------------------- CWnd

CWnd::~CWnd() {
    HWND handle = m_hWnd.load();
    if (!handle || !afx::IsLive(handle)) return;
    afx::Invoke([&] {
        afx::Window* w = afx::FindWindow(handle);
        // The temporary objects of FromHandle carry a handle without being the window's bound
        // object, so their end must leave the window alone.
        if (!w || w->wnd != this) return;
        // Unbound before the dialog is destroyed below, so that the teardown no longer finds this
        // dying object through the window.
        w->wnd = nullptr;
        m_hWnd.store(nullptr);
        // An object that ends before its dialog takes the dialog with it.
        if (w->kind == afx::Kind::Dialog) afx::DestroyDialogWindow(handle);
    });
}

// The model takes the focus off a window it disables.
BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd.load(), bEnable); }

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!afx::IsLive(hWnd)) return nullptr;
    return afx::Invoke([&]() -> CWnd* {
        afx::Window* w = afx::FindWindow(hWnd);
        // Null for a window that has only a temporary object; FromHandle is the call that makes
        // one.
        return w ? w->wnd : nullptr;
    });
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!afx::IsLive(hWnd)) return nullptr;
    return afx::Invoke([&]() -> CWnd* {
        afx::Window* w = afx::FindWindow(hWnd);
        if (!w) return nullptr;
        // The bound object wins. Otherwise the window gets one temporary object, which it owns and
        // hands out again on later calls, so callers must not delete the result.
        if (w->wnd) return w->wnd;
        if (!w->temporary) {
            w->temporary = std::make_unique<CWnd>();
            w->temporary->m_hWnd.store(hWnd);
        }
        return w->temporary.get();
    });
}

BOOL CWnd::Attach(HWND hWnd) {
    // The binding is one to one: an object that already has a window is refused here, and a window
    // that already has an object is refused below.
    if (!afx::IsLive(hWnd) || m_hWnd.load()) return FALSE;
    return afx::Invoke([&]() -> BOOL {
        afx::Window* w = afx::FindWindow(hWnd);
        if (!w || w->wnd) return FALSE;
        w->wnd = this;
        m_hWnd.store(hWnd);
        return TRUE;
    });
}

HWND CWnd::Detach() {
    HWND handle = m_hWnd.load();
    if (!handle) return nullptr;
    afx::Invoke([&] {
        afx::Window* w = afx::FindWindow(handle);
        // Only the bound object clears the window's pointer; a temporary one just loses its
        // handle. The window lives on, and the caller gets its handle back.
        if (w && w->wnd == this) w->wnd = nullptr;
        m_hWnd.store(nullptr);
    });
    return handle;
}

void CWnd::GetWindowText(CString& rString) const {
    HWND handle = m_hWnd.load();
    std::string text = afx::IsLive(handle) ? afx::Invoke([&] {
        afx::Window* w = afx::FindWindow(handle);
        if (!w) return std::string();
        // The text is asked for by messages rather than read from the model, so a window that
        // answers them itself is respected. The buffer has one byte more for the terminator and is
        // then cut to the copied count: "abc" needs 4 bytes and ends with 3.
        int length = static_cast<int>(afx::Dispatch(handle, WM_GETTEXTLENGTH, 0, 0));
        std::string buffer(static_cast<size_t>(length) + 1, '\0');
        int copied = static_cast<int>(afx::Dispatch(handle, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data())));
        buffer.resize(static_cast<size_t>(copied));
        return buffer;
    })
                                           : std::string();
    rString = text.c_str();
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return afx::DefaultProc(m_hWnd.load(), message, wParam, lParam);
}

// ---------------------------------------------------------------- CDialog

namespace {

// Drives that came or went: the machine is probed again, then every dialog
// gets WM_DEVICECHANGE on the dialog thread, as Windows tells top-level
// windows.
void DrivesChanged(bool arrival) {
    // Queued instead of run in place, so the probe and the dialogs' handlers run on the dialog
    // thread whichever thread reports the change.
    afx::Post([arrival] {
        platform::machine::ReprobeMachine();
        // A copy, because a handler may open or end dialogs and so change the stack during the
        // loop. The lookup below skips dialogs that have gone meanwhile.
        std::vector<HWND> dialogs = afx::DialogStack();
        for (HWND dialog : dialogs)
            if (afx::FindWindow(dialog))
                afx::Dispatch(dialog, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
    });
}

}  // namespace

INT_PTR CDialog::DoModal() {
    // The first thread to open a dialog becomes the dialog thread, unless one has claimed the role
    // before. From then on DoModal refuses every other thread.
    afx::ClaimDialogThread();
    if (!afx::IsDialogThread()) {
        std::fprintf(stderr, "DoModal: dialogs run on the dialog thread only\n");
        return -1;
    }
    const DialogResource* resource = FindDialogResource(m_nIDTemplate);
    if (!resource || m_hWnd.load()) return -1;
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    // Remembers whether this call disables the owner, so that an owner which was already disabled
    // stays so afterwards.
    bool reenableOwner = owner && ::IsWindowEnabled(owner);
    if (reenableOwner) ::EnableWindow(owner, FALSE);

    HWND handle = afx::CreateDialogWindow(*resource, owner, true);
    // Bound before WM_INITDIALOG is sent, so the object already has its handle when that message
    // arrives.
    Attach(handle);
    platform::machine::WatchDevices(&DrivesChanged);
    afx::CurrentBackendImpl().Created(*afx::FindWindow(handle));
    afx::DialogStack().push_back(handle);

    // A nonzero answer leaves the first focus to the layer; zero means the handler has placed it
    // itself.
    LRESULT focusFirst = afx::Dispatch(handle, WM_INITDIALOG, 0, 0);
    // Handlers may end or destroy the dialog at any of these steps, so each one looks the window
    // up again. A dialog ended during WM_INITDIALOG is neither shown nor run, yet its result is
    // still returned below.
    if (afx::Window* w = afx::FindWindow(handle); w && !w->ended && focusFirst)
        afx::SetFocusTo(*w, afx::FirstTabStop(*w));
    afx::TranscribePendingLists();
    if (afx::Window* w = afx::FindWindow(handle); w && !w->ended) ::ShowWindow(handle, SW_SHOW);
    if (afx::Window* w = afx::FindWindow(handle); w && !w->ended) afx::CurrentBackendImpl().RunModal(handle);

    INT_PTR result = -1;
    // Must be read before the window is destroyed. If the window is already gone, the result stays
    // -1.
    if (afx::Window* w = afx::FindWindow(handle)) result = w->result;
    afx::DestroyDialogWindow(handle);
    if (reenableOwner) ::EnableWindow(owner, TRUE);
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    afx::ClaimDialogThread();
    if (!afx::IsDialogThread()) return FALSE;
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    const DialogResource* resource = FindDialogResource(nIDTemplate);
    if (!resource || m_hWnd.load()) return FALSE;
    // Modeless: the owner stays enabled and no loop runs here. Create returns with the dialog
    // still open, and its window lasts until it is destroyed by a later call or by the end of this
    // object.
    HWND handle = afx::CreateDialogWindow(*resource, pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, false);
    Attach(handle);
    afx::CurrentBackendImpl().Created(*afx::FindWindow(handle));
    afx::DialogStack().push_back(handle);
    LRESULT focusFirst = afx::Dispatch(handle, WM_INITDIALOG, 0, 0);
    if (afx::Window* w = afx::FindWindow(handle); w && focusFirst) afx::SetFocusTo(*w, afx::FirstTabStop(*w));
    afx::TranscribePendingLists();
    // Shown only when the template asks for it, whereas DoModal shows its dialog regardless of
    // this style.
    if (resource->style & WS_VISIBLE) ::ShowWindow(handle, SW_SHOW);
    // The handlers that ran above may have destroyed the window already, and then Create reports
    // failure.
    return afx::IsLive(handle) ? TRUE : FALSE;
}
