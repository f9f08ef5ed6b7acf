// The dialog class library: the application object, windows and dialogs,
// the control wrappers, data exchange and message maps.
//
// A dialog program defines one CWinApp-derived object at namespace scope and
// links platform_afx_main, whose main() calls AfxWinMain: the layer sets up
// the window backend and calls the application's InitInstance.
#pragma once

#include <atomic>

#include "platform/afx/afxstr.h"
#include "platform/afx/dlgtemplate.h"
#include "platform/afx/wingdi.h"
#include "platform/afx/winuser.h"
#include "platform/win32/user.h"

#define afx_msg

class CCmdTarget;
class CWnd;
class CDataExchange;

namespace platform::afx {
struct WindowAccess;
}

// ---------------------------------------------------------------- message maps

using AFX_PMSG = void (CCmdTarget::*)();
// Calls a handler whose signature is not void ().
using AFX_THUNK = void (*)(CCmdTarget* target, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);

// How a handler is called.
enum AfxSig : UINT {
    AfxSig_end = 0,
    AfxSig_vv,     // void (): commands, control notifications, WM_CLOSE
    AfxSig_thunk,  // through the entry's thunk
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;    // WM_COMMAND: the notification code
    UINT nID;      // WM_COMMAND: first control id
    UINT nLastID;  // WM_COMMAND: last control id
    UINT nSig;
    AFX_PMSG pfn;
    AFX_THUNK thunk;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Thunks for the handler signatures of the map entries below; T is the class
// of the map, F its handler.
template <class T, auto F>
void AfxThunk_vw(CCmdTarget* target, UINT id, WPARAM, LPARAM, LRESULT* result) {
    (static_cast<T*>(target)->*F)(id);
    *result = 0;
}
template <class T, auto F>
void AfxThunk_vbu(CCmdTarget* target, UINT, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    (static_cast<T*>(target)->*F)(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
    *result = 0;
}
template <class T, auto F>
void AfxThunk_lwl(CCmdTarget* target, UINT, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = (static_cast<T*>(target)->*F)(wParam, lParam);
}

#define DECLARE_MESSAGE_MAP()                        \
protected:                                           \
    static const AFX_MSGMAP* GetThisMessageMap();    \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                  \
        using ThisClass [[maybe_unused]] = theClass;                                   \
        using TheBaseClass = baseClass;                                                \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {

#define END_MESSAGE_MAP()                                                                        \
    {0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};                                                 \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]}; \
    return &messageMap;                                                                          \
    }

#define ON_COMMAND(id, memberFxn)                                                             \
    {WM_COMMAND, 0, static_cast<WORD>(id), static_cast<WORD>(id), AfxSig_vv,                 \
     static_cast<AFX_PMSG>(memberFxn), nullptr},
#define ON_CONTROL(code, id, memberFxn)                                                              \
    {WM_COMMAND, static_cast<WORD>(code), static_cast<WORD>(id), static_cast<WORD>(id), AfxSig_vv, \
     static_cast<AFX_PMSG>(memberFxn), nullptr},
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn)                                                     \
    {WM_COMMAND, static_cast<WORD>(code), static_cast<WORD>(id), static_cast<WORD>(idLast), AfxSig_thunk, \
     nullptr, &AfxThunk_vw<ThisClass, memberFxn>},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_MESSAGE(message, memberFxn)                         \
    {static_cast<UINT>(message), 0, 0, 0, AfxSig_thunk, nullptr, \
     &AfxThunk_lwl<ThisClass, memberFxn>},
#define ON_WM_CLOSE()                                                                                    \
    {WM_CLOSE, 0, 0, 0, AfxSig_vv, static_cast<AFX_PMSG>(static_cast<void (CWnd::*)()>(&ThisClass::OnClose)), \
     nullptr},
#define ON_WM_SHOWWINDOW()                          \
    {WM_SHOWWINDOW, 0, 0, 0, AfxSig_thunk, nullptr, \
     &AfxThunk_vbu<ThisClass, &ThisClass::OnShowWindow>},

// The root of every object that has a message map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs the handler of a command or control notification; FALSE when the
    // maps have none.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The entry for a message, searched from the most derived map to the root.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
};

// ---------------------------------------------------------------- windows

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    // Read from any thread; the dialog thread clears it when the window ends.
    std::atomic<HWND> m_hWnd{nullptr};

    operator HWND() const { return m_hWnd.load(); }  // NOLINT: implicit like the library's
    HWND GetSafeHwnd() const { return m_hWnd.load(); }

    // The object bound to the window, else a temporary one that lives as
    // long as the window.
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);
    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd) { return Attach(hWnd); }
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

    void SetWindowText(LPCSTR lpszString);
    void GetWindowText(CString& rString) const;
    void SetDlgItemText(int nID, LPCSTR lpszString);
    int GetDlgItemText(int nID, CString& rString) const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int nCmdShow);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    CWnd* GetDlgItem(int nID) const;
    virtual BOOL DestroyWindow();
    // A message box owned by this window.
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);
    // Runs DoDataExchange: controls to members when saving, else members to
    // controls. FALSE when an exchange failed.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

protected:
    friend struct platform::afx::WindowAccess;

    virtual void DoDataExchange(CDataExchange* pDX);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The window system's own processing of a message.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // DefWindowProc of the message being handled.
    LRESULT Default();

    afx_msg void OnClose();
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);

    DECLARE_MESSAGE_MAP()
};

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the window from the template, runs the dialog until
    // EndDialog and returns its result; -1 when the template is missing.
    virtual INT_PTR DoModal();
    // A modeless dialog: the window is created, initialised and shown.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // Called when the window exists, before it is shown; the default binds
    // the members (UpdateData(FALSE)). TRUE: the first tab stop gets the focus.
    virtual BOOL OnInitDialog();
    void EndDialog(int nResult);
    // Gives the control the focus (WM_NEXTDLGCTL, so from any thread).
    void GotoDlgCtrl(CWnd* pWndCtrl);

    // IDOK (Enter while no push button has the focus): UpdateData(TRUE) and
    // EndDialog(IDOK). IDCANCEL (Esc, the default WM_CLOSE): EndDialog(IDCANCEL).
    virtual void OnOK();
    virtual void OnCancel();

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------- controls

class CButton : public CWnd {};

class CStatic : public CWnd {
public:
    // STM_SETIMAGE with IMAGE_BITMAP; returns the previous bitmap.
    HBITMAP SetBitmap(HBITMAP hBitmap);
    HBITMAP GetBitmap() const;
};

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR lpszString);
    int InsertString(int nIndex, LPCSTR lpszString);
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int GetLBText(int nIndex, LPSTR lpszText) const;
    void GetLBText(int nIndex, CString& rString) const;
    int GetLBTextLen(int nIndex) const;
};

// ---------------------------------------------------------------- data exchange

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    // The control with this id, or null (the exchange then fails).
    HWND PrepareCtrl(int nIDC);
    void Fail() { m_bFailed = TRUE; }

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    BOOL m_bFailed = FALSE;
};

// Binds the wrapper to the dialog's control once.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// The control's text and the member.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);

// ---------------------------------------------------------------- application

class CCommandLineInfo {
public:
    enum {
        FileNew,
        FileOpen,
        FilePrint,
        FilePrintTo,
        FileDDE,
        AppRegister,
        AppUnregister,
        FileNothing = -1
    };

    CCommandLineInfo() = default;
    virtual ~CCommandLineInfo() = default;

    // One argument: a switch without its "/" or "-" when bFlag is set, else a
    // plain argument; bLast marks the last one.
    virtual void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast);

    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    // The first plain argument.
    CString m_strFileName;
    CString m_strPrinterName;
    CString m_strDriverName;
    CString m_strPortName;

protected:
    void ParseParamFlag(LPCSTR pszParam);
    void ParseParamNotFlag(LPCSTR pszParam);
    void ParseLast(BOOL bLast);
};

class CWinApp : public CCmdTarget {
public:
    // There is one application object; it registers itself here.
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    // FALSE ends the program once it returns.
    virtual BOOL InitInstance();
    // Runs until the main window is gone, then ExitInstance.
    virtual int Run();
    virtual int ExitInstance();

    // Hands every argument after the program name to rCmdInfo.ParseParam:
    // arguments that begin with "/" or "-" are switches.
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_lpCmdLine = "";  // the arguments after the program name
    HINSTANCE m_hInstance = nullptr;

    DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();

// The program's entry: chooses the window backend, calls the application
// object's InitApplication and InitInstance (and Run when InitInstance
// returns TRUE) and returns the exit code.
int AfxWinMain(int argc, char* argv[]);
