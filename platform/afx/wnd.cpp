// Message maps, CWnd, CDialog, the control wrappers and data exchange; the
// members that live on the windows themselves are each host's (linux/wnd.cpp,
// windows/win32_backend.cpp).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/afx/afxcmn.h"

namespace {

// The message being handled on this thread, for CWnd::Default.
struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Works as a stack, since handling one message can send another on the same thread before the
// first returns; the innermost message is at the back. Being thread_local, it needs no lock.
thread_local std::vector<CurrentMessage> currentMessages;

}  // namespace

// ---------------------------------------------------------------- CCmdTarget

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The AfxSig_end entry is what stops the scan in FindMessageEntry, so every entry table has to
    // finish with one. The null base pointer in this root map ends the walk up the class chain.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived map first, then each base in turn, and returns the first match, so a
// derived class's entry hides a base entry for the same message. Returns null when the whole chain
// has none.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
            if (e->nMessage != message) continue;
            // Only WM_COMMAND entries are narrowed by notification code and control ID; nID to
            // nLastID is an inclusive range, so an entry spanning 10 to 12 accepts 10, 11 and 12.
            // For other messages code and id are ignored.
            if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID)) continue;
            return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (!e) return FALSE;
    LRESULT ignored = 0;
    // A thunk receives the command ID, which lets one handler serve a range of controls; an entry
    // without one is called as a plain member function with no arguments. Any result is dropped,
    // because a command only reports whether it was handled.
    if (e->thunk) e->thunk(this, nID, 0, 0, &ignored);
    else (this->*e->pfn)();
    return TRUE;
}

// ---------------------------------------------------------------- CWnd

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }
const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
    return &map;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (!pParent) return FALSE;
    HWND control = ::GetDlgItem(pParent->GetSafeHwnd(), static_cast<int>(nID));
    return control ? Attach(control) : FALSE;
}

void CWnd::SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd.load(), lpszString); }

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) { ::SetWindowTextA(::GetDlgItem(m_hWnd.load(), nID), lpszString); }

int CWnd::GetDlgItemText(int nID, CString& rString) const {
    // Cleared first so that a missing control leaves an empty string to match the returned 0, not
    // the caller's old text.
    rString.Empty();
    HWND control = ::GetDlgItem(m_hWnd.load(), nID);
    if (!control) return 0;
    CWnd* item = FromHandle(control);
    if (item) item->GetWindowText(rString);
    return rString.GetLength();
}

BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd.load()); }
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd.load(), nCmdShow); }

// The control wrappers below all go through here. Off the dialog thread the call waits for that
// thread to carry it out, so a caller must not hold a lock the dialog thread may need.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessageA(m_hWnd.load(), message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd.load(), nID)); }

BOOL CWnd::DestroyWindow() {
    HWND handle = m_hWnd.load();
    if (!handle) return FALSE;
    return ::DestroyWindow(handle);
}

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    return ::MessageBoxA(m_hWnd.load(), lpszText, lpszCaption, nType);
}

// Runs the same DoDataExchange in both directions: FALSE copies members to the controls, TRUE
// reads the controls back into members. The result is FALSE once an exchange routine has marked
// the CDataExchange as failed.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// Records the message for Default, offers it to OnWndMsg, and falls back to DefWindowProc only
// when that reports it unhandled. The push and pop must stay paired, or Default would later replay
// the wrong message.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    currentMessages.push_back({message, wParam, lParam});
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    currentMessages.pop_back();
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *pResult = 0;
        return TRUE;
    }
    // Code and ID are passed as 0 because FindMessageEntry compares them only for WM_COMMAND,
    // which has already been dealt with above.
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
    if (!e) return FALSE;
    *pResult = 0;
    if (e->thunk) e->thunk(this, 0, wParam, lParam, pResult);
    else (this->*e->pfn)();
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // The low word of wParam is the control ID and the high word the notification code: 0x00010005
    // is control 5 sending code 1, CBN_SELCHANGE.
    return OnCmdMsg(LOWORD(wParam), static_cast<int>(HIWORD(wParam)));
}

LRESULT CWnd::Default() {
    if (currentMessages.empty()) return 0;
    // Copied rather than referenced, because DefWindowProc may lead to a nested WindowProc whose
    // push_back could reallocate the vector. Outside any message there is nothing to replay and
    // Default returns 0.
    CurrentMessage m = currentMessages.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

void CWnd::OnClose() { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }

// ---------------------------------------------------------------- CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

BOOL CDialog::OnInitDialog() {
    // This first exchange fills the controls from the members and is also where DDX_Control
    // entries bind their wrappers. An override that uses such wrappers has to call this base
    // version first.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd.load(), nResult); }

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    // TRUE in lParam says that wParam is the window handle of the control to focus, not a
    // next/previous flag.
    if (pWndCtrl) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->GetSafeHwnd()), TRUE);
}

void CDialog::OnOK() {
    // A failed exchange returns before EndDialog, so the dialog stays open for the user to correct
    // the input. OnCancel skips the exchange and leaves the members as they were.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // Handled ahead of the message map, through the virtual OnInitDialog, so derived dialogs
    // override that method and need no map entry. Its return value becomes the message's result.
    if (message == WM_INITDIALOG) {
        *pResult = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, pResult);
}

// ---------------------------------------------------------------- controls

HBITMAP CStatic::SetBitmap(HBITMAP hBitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
}

HBITMAP CStatic::GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP, 0)); }

int CComboBox::AddString(LPCSTR lpszString) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString)));
}

int CComboBox::InsertString(int nIndex, LPCSTR lpszString) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszString)));
}

int CComboBox::DeleteString(UINT nIndex) { return static_cast<int>(SendMessage(CB_DELETESTRING, nIndex, 0)); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT, 0, 0); }
int CComboBox::GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT, 0, 0)); }
int CComboBox::GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL, 0, 0)); }
int CComboBox::SetCurSel(int nSelect) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nSelect), 0)); }

int CComboBox::GetLBText(int nIndex, LPSTR lpszText) const {
    return static_cast<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszText)));
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    int length = GetLBTextLen(nIndex);
    // A negative length is the CB_ERR answer for an index with no item; it must be caught before
    // it is converted to a size.
    if (length < 0) {
        rString.Empty();
        return;
    }
    // The length excludes the terminator, so a 5-character item needs 6 bytes.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (GetLBText(nIndex, buffer.data()) == CB_ERR) buffer[0] = '\0';
    rString = buffer.data();
}

int CComboBox::GetLBTextLen(int nIndex) const {
    return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex), 0));
}

void CProgressCtrl::SetRange(short nLower, short nUpper) {
    // Both limits travel in one lParam, the lower in the low word: 0 to 100 becomes 0x00640000.
    // The WORD casts keep a negative limit's sign bits from spilling into the other half.
    SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(nLower), static_cast<WORD>(nUpper)));
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    PBRANGE range{0, 0};
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    nLower = range.iLow;
    nUpper = range.iHigh;
}

int CProgressCtrl::SetPos(int nPos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos), 0)); }
int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS, 0, 0)); }

// ---------------------------------------------------------------- data exchange

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND control = m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), nIDC) : nullptr;
    if (!control) {
        std::fprintf(stderr, "data exchange: the dialog has no control %d\n", nIDC);
        Fail();
    }
    return control;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // The exchange runs on every UpdateData, in either direction, so a wrapper that already has a
    // window is left alone and binding happens once.
    if (rControl.GetSafeHwnd()) return;
    HWND control = pDX->PrepareCtrl(nIDC);
    if (control && !rControl.SubclassWindow(control)) pDX->Fail();
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (!control) return;
    CWnd* item = CWnd::FromHandle(control);
    if (!item) return;
    if (pDX->m_bSaveAndValidate) {
        item->GetWindowText(value);
        return;
    }
    // Only a different text is set, so an unchanged control stays as it is.
    CString current;
    item->GetWindowText(current);
    if (current != value) ::SetWindowTextA(control, value);
}

// Converts by way of the CString overload, which does the control lookup and the transfer. On a
// failed save, value keeps its previous contents.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    if (pDX->m_bSaveAndValidate) {
        CString text;
        DDX_Text(pDX, nIDC, text);
        text.Trim();
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // otherwise reject a good number.
        errno = 0;
        long parsed = std::strtol(text, &end, 10);
        // Empty text needs its own test because strtol then stops at the terminator, just as after
        // a full parse. Text such as "12a" fails on the leftover character. 2147483648 is caught
        // by ERANGE where long is 32 bits and by the INT32_MAX comparison where it is 64.
        if (text.IsEmpty() || *end || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
            pDX->Fail();
            return;
        }
        value = static_cast<int>(parsed);
        return;
    }
    CString text;
    text.Format("%d", value);
    DDX_Text(pDX, nIDC, text);
}
