// The class library on the real Windows: the windows are the system's. A
// template becomes an in-memory DLGTEMPLATE that the dialog manager runs
// (tab order, Return and Esc as Windows has them); the controls are the
// system's BUTTON, STATIC, COMBOBOX and msctls_progress32, message boxes the
// system's MessageBoxA, from any thread.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/afx/layer.h"

namespace platform::afx {

struct WindowAccess {
    static LRESULT WindowProc(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
        return wnd->WindowProc(message, wParam, lParam);
    }
};

namespace {

std::mutex handleMutex;
// The objects bound to windows, and the temporary ones FromHandle made.
std::unordered_map<HWND, CWnd*>& Permanent() {
    static auto* map = new std::unordered_map<HWND, CWnd*>;  // never destroyed
    return *map;
}
std::unordered_map<HWND, std::unique_ptr<CWnd>>& Temporary() {
    static auto* map = new std::unordered_map<HWND, std::unique_ptr<CWnd>>;  // never destroyed
    return *map;
}

// Set when a handler leaves the message to the dialog manager (CWnd::Default).
thread_local bool defaultWanted = false;

// A template in the layout DialogBoxIndirectParam reads: DLGTEMPLATE, then
// menu, class, title and font; each DLGITEMTEMPLATE on a DWORD boundary with
// its class, title and creation data.
class TemplateWriter {
public:
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Word(WORD value) { words_.push_back(value); }
    void Short(short value) { words_.push_back(static_cast<WORD>(value)); }
    void Text(const char* text) {
        int n = MultiByteToWideChar(CP_ACP, 0, text ? text : "", -1, nullptr, 0);
        std::vector<wchar_t> wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
        for (wchar_t c : wide) Word(static_cast<WORD>(c));
    }
    void AlignDword() {
        if (words_.size() % 2) Word(0);
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    std::vector<WORD> words_;
};

// The predefined classes by their atoms; any other by name.
void WriteClass(TemplateWriter& out, const char* windowClass) {
    static const struct {
        const char* name;
        WORD atom;
    } atoms[] = {{"button", 0x0080}, {"edit", 0x0081}, {"static", 0x0082},
                 {"listbox", 0x0083}, {"scrollbar", 0x0084}, {"combobox", 0x0085}};
    for (const auto& a : atoms) {
        if (lstrcmpiA(a.name, windowClass) == 0) {
            out.Word(0xFFFF);
            out.Word(a.atom);
            return;
        }
    }
    out.Text(windowClass);
}

std::unique_ptr<TemplateWriter> BuildTemplate(const DialogResource& r) {
    auto out = std::make_unique<TemplateWriter>();
    out->Dword(r.style);
    out->Dword(r.exStyle);
    out->Word(static_cast<WORD>(r.itemCount));
    out->Short(r.x);
    out->Short(r.y);
    out->Short(r.cx);
    out->Short(r.cy);
    out->Word(0);  // no menu
    out->Word(0);  // the dialog class
    out->Text(r.caption);
    if (r.style & DS_SETFONT) {
        out->Word(r.pointSize);
        out->Text(r.faceName);
    }
    for (size_t i = 0; i < r.itemCount; ++i) {
        const DialogItemResource& item = r.items[i];
        out->AlignDword();
        out->Dword(item.style);
        out->Dword(item.exStyle);
        out->Short(item.x);
        out->Short(item.y);
        out->Short(item.cx);
        out->Short(item.cy);
        out->Word(static_cast<WORD>(item.id));
        WriteClass(*out, item.windowClass);
        out->Text(item.text);
        out->Word(0);  // no creation data
    }
    return out;
}

void SetApplicationIcon(HWND dialog) {
    UINT icon = ProgramIconId();
    if (icon == 0) return;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    auto big = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(icon), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    auto small = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(icon), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (big) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small) SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

// A control about to be disabled that has its dialog's focus hands it on to
// the next tab stop that stays enabled (in the main dialog during a job, the
// drive list): a disabled window keeps no focus, and a dialog without one
// gets no Esc or Return (they come as system keys, which the dialog manager
// does not read). From any thread: the focus is the dialog thread's, moved
// by WM_NEXTDLGCTL.
void HandFocusOn(HWND control) {
    HWND dialog = GetParent(control);
    if (!dialog) return;
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) || gui.hwndFocus != control) return;
    HWND next = GetNextDlgTabItem(dialog, control, FALSE);
    if (!next || next == control) return;
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
}

// Alt+F4 on any control of one of our dialogs closes the dialog, whatever
// the control makes of F4 (a combo box opens its list on it). Installed on
// the dialog's thread; it sees the messages of the dialog manager's loop.
LRESULT CALLBACK CloseKeyFilter(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && msg && msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4 &&
        (msg->lParam & (1 << 29))) {
        HWND root = GetAncestor(msg->hwnd, GA_ROOT);
        if (root && root != msg->hwnd && CWnd::FromHandlePermanent(root)) {
            PostMessageA(root, WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void FilterCloseKey() {
    thread_local HHOOK hook = SetWindowsHookExA(WH_MSGFILTER, &CloseKeyFilter, nullptr, GetCurrentThreadId());
    (void)hook;
}

// Every message of a dialog goes to its object's WindowProc; what the
// object leaves to the default goes back to the dialog manager.
INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = nullptr;
    if (message == WM_INITDIALOG) {
        wnd = reinterpret_cast<CWnd*>(lParam);
        if (!wnd || !wnd->Attach(dialog)) return FALSE;
        SetApplicationIcon(dialog);
        FilterCloseKey();
    } else {
        wnd = CWnd::FromHandlePermanent(dialog);
    }
    if (!wnd) return FALSE;
    bool outer = defaultWanted;
    defaultWanted = false;
    LRESULT result = WindowAccess::WindowProc(wnd, message, wParam, lParam);
    bool leaveToDefault = defaultWanted;
    defaultWanted = outer;
    if (message == WM_NCDESTROY) wnd->Detach();
    if (leaveToDefault) return FALSE;
    if (message == WM_INITDIALOG) return static_cast<INT_PTR>(result);
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

std::atomic<bool (*)()> idleProbe{nullptr};


}  // namespace

// The script and the model belong to the other backends; the probe is kept
// for a program that sets it.
void SetIdleProbe(bool (*probe)()) { idleProbe.store(probe); }

void PumpUntil(const std::function<bool()>& done) {
    MSG msg;
    while (!done() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        HWND active = GetActiveWindow();
        if (active && IsDialogMessageA(active, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace platform::afx

namespace afx = platform::afx;

// ---------------------------------------------------------------- CWnd

CWnd::~CWnd() {
    HWND handle = m_hWnd.load();
    if (!handle) return;
    std::lock_guard<std::mutex> lock(afx::handleMutex);
    auto it = afx::Permanent().find(handle);
    if (it != afx::Permanent().end() && it->second == this) afx::Permanent().erase(it);
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    std::lock_guard<std::mutex> lock(afx::handleMutex);
    auto it = afx::Permanent().find(hWnd);
    return it == afx::Permanent().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd || !::IsWindow(hWnd)) return nullptr;
    std::lock_guard<std::mutex> lock(afx::handleMutex);
    if (auto it = afx::Permanent().find(hWnd); it != afx::Permanent().end()) return it->second;
    auto& temporary = afx::Temporary()[hWnd];
    if (!temporary) {
        temporary = std::make_unique<CWnd>();
        temporary->m_hWnd.store(hWnd);
    }
    return temporary.get();
}

BOOL CWnd::Attach(HWND hWnd) {
    if (!hWnd || !::IsWindow(hWnd) || m_hWnd.load()) return FALSE;
    std::lock_guard<std::mutex> lock(afx::handleMutex);
    auto [it, added] = afx::Permanent().emplace(hWnd, this);
    if (!added) return FALSE;
    m_hWnd.store(hWnd);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND handle = m_hWnd.load();
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> lock(afx::handleMutex);
    auto it = afx::Permanent().find(handle);
    if (it != afx::Permanent().end() && it->second == this) afx::Permanent().erase(it);
    m_hWnd.store(nullptr);
    return handle;
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    HWND handle = m_hWnd.load();
    if (!bEnable && handle) afx::HandFocusOn(handle);
    return ::EnableWindow(handle, bEnable);
}

void CWnd::GetWindowText(CString& rString) const {
    HWND handle = m_hWnd.load();
    int length = ::GetWindowTextLengthA(handle);
    std::string buffer(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    int copied = ::GetWindowTextA(handle, buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    rString = buffer.c_str();
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) {
    // The dialog procedure hands the message back to the dialog manager.
    afx::defaultWanted = true;
    return 0;
}

// ---------------------------------------------------------------- CDialog

INT_PTR CDialog::DoModal() {
    const DialogResource* resource = FindDialogResource(m_nIDTemplate);
    if (!resource || m_hWnd.load()) return -1;
    std::unique_ptr<afx::TemplateWriter> dialogTemplate = afx::BuildTemplate(*resource);
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), dialogTemplate->get(), owner,
                                             &afx::DialogProc, reinterpret_cast<LPARAM>(this));
    if (m_hWnd.load()) Detach();
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    const DialogResource* resource = FindDialogResource(nIDTemplate);
    if (!resource || m_hWnd.load()) return FALSE;
    std::unique_ptr<afx::TemplateWriter> dialogTemplate = afx::BuildTemplate(*resource);
    HWND handle = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), dialogTemplate->get(),
                                             pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, &afx::DialogProc,
                                             reinterpret_cast<LPARAM>(this));
    return handle ? TRUE : FALSE;
}

// ---------------------------------------------------------------- application

int AfxWinMain(int argc, char* argv[]) {
    afx::SetCommandLine(argc, argv);
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "AfxWinMain: the program has no application object\n");
        return 1;
    }
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    app->m_hInstance = GetModuleHandleA(nullptr);
    if (!app->InitApplication() || !app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
