// The application object and the command line; the program's entry is
// each host's (linux/entry.cpp, windows/win32_backend.cpp).
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"
#include "platform/afx/layer.h"

namespace afx = platform::afx;

namespace {

// Keeps the one application object of the process and its command line, and runs the program until
// its main window is gone. SetCommandLine stores the arguments both as a vector and as one joined
// line; it may come before or after the CWinApp is constructed, since each picks up what the other
// left. ParseCommandLine hands the vector, without the program name, to a CCommandLineInfo
// argument by argument. argsMutex guards both stored forms.
CWinApp* theApp = nullptr;

std::mutex argsMutex;
std::vector<std::string> args;
std::string argumentLine;

bool Equal(LPCSTR a, LPCSTR b) { return std::strcmp(a, b) == 0; }
bool EqualNoCase(LPCSTR a, LPCSTR b) { return CString(a).CompareNoCase(b) == 0; }

}  // namespace

namespace platform::afx {

void SetCommandLine(int argc, const char* const argv[]) {
    std::lock_guard<std::mutex> lock(argsMutex);
    args.clear();
    argumentLine.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        args.emplace_back(argv[i]);
        // The program name stays in args but out of the joined line, and no quotes are put back:
        // {"prog", "/p", "a b"} gives "/p a b".
        if (i == 0) continue;
        if (i > 1) argumentLine += ' ';
        argumentLine += argv[i];
    }
    // m_lpCmdLine points into argumentLine's own storage, which the appends above may have moved,
    // so it is taken again.
    if (theApp) theApp->m_lpCmdLine = argumentLine.c_str();
}

}  // namespace platform::afx

// ---------------------------------------------------------------- CCommandLineInfo

void CCommandLineInfo::ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) {
    if (bFlag) ParseParamFlag(pszParam);
    else ParseParamNotFlag(pszParam);
    ParseLast(bLast);
}

// The print and dde flags must match in case, the others need not. A flag that matches none is
// ignored.
void CCommandLineInfo::ParseParamFlag(LPCSTR pszParam) {
    if (Equal(pszParam, "pt")) {
        m_nShellCommand = FilePrintTo;
    } else if (Equal(pszParam, "p")) {
        m_nShellCommand = FilePrint;
    } else if (EqualNoCase(pszParam, "Register") || EqualNoCase(pszParam, "Regserver")) {
        m_nShellCommand = AppRegister;
    } else if (EqualNoCase(pszParam, "Unregister") || EqualNoCase(pszParam, "Unregserver")) {
        m_nShellCommand = AppUnregister;
    } else if (Equal(pszParam, "dde")) {
        m_nShellCommand = FileDDE;
    } else if (EqualNoCase(pszParam, "Embedding")) {
        m_bRunEmbedded = TRUE;
        m_bShowSplash = FALSE;
    } else if (EqualNoCase(pszParam, "Automation")) {
        m_bRunAutomated = TRUE;
        m_bShowSplash = FALSE;
    }
}

// Fills file, printer, driver and port in that order. The last three are taken only once "pt" has
// been parsed, so that flag must precede them; further names are dropped.
void CCommandLineInfo::ParseParamNotFlag(LPCSTR pszParam) {
    if (m_strFileName.IsEmpty()) m_strFileName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPrinterName.IsEmpty()) m_strPrinterName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strDriverName.IsEmpty()) m_strDriverName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPortName.IsEmpty()) m_strPortName = pszParam;
}

void CCommandLineInfo::ParseLast(BOOL bLast) {
    if (!bLast) return;
    // A file name alone means open, while "/p a.txt" stays FilePrint. Without arguments this is
    // never reached and the initial command stands.
    if (m_nShellCommand == FileNew && !m_strFileName.IsEmpty()) m_nShellCommand = FileOpen;
    m_bShowSplash = !m_bRunEmbedded && !m_bRunAutomated;
}

// ---------------------------------------------------------------- CWinApp

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName) {
    if (theApp) {
        std::fprintf(stderr, "CWinApp: a second application object is ignored\n");
        return;
    }
    theApp = this;
    std::lock_guard<std::mutex> lock(argsMutex);
    m_lpCmdLine = argumentLine.c_str();
}

CWinApp::~CWinApp() {
    // An ignored second object must not unregister the first when it dies.
    if (theApp == this) theApp = nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    // A program whose InitInstance leaves a modeless main window runs until it is gone.
    HWND main = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    // The handle is taken once, so replacing m_pMainWnd during the loop does not change which
    // window ends it.
    if (main) afx::PumpUntil([main] { return !::IsWindow(main); });
    return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    std::vector<std::string> copy;
    {
        // Parsing works on a copy, so the lock is not held while ParseParam runs.
        std::lock_guard<std::mutex> lock(argsMutex);
        copy = args;
    }
    for (size_t i = 1; i < copy.size(); ++i) {
        const char* param = copy[i].c_str();
        BOOL flag = FALSE;
        // Only one prefix character is removed: "--help" arrives as the flag "-help".
        if (param[0] == '-' || param[0] == '/') {
            flag = TRUE;
            ++param;
        }
        rCmdInfo.ParseParam(param, flag, i + 1 == copy.size() ? TRUE : FALSE);
    }
}

CWinApp* AfxGetApp() { return theApp; }
