// A dialog program on the layer's own main(): the application object runs
// the test dialog from InitInstance, as the real program does.
#include <cstdio>
#include <cstdlib>

#include "platform/win32/threads.h"
#include "tests/afx/test_dialog.h"

class CProbeApp : public CWinApp {
public:
    BOOL InitInstance() override {
        RegisterBootdiskResources();
        CTestDlg dlg;
        m_pMainWnd = &dlg;
        CCommandLineInfo info;
        ParseCommandLine(info);
        if (info.m_strFileName == "missing") {
            // Start-up failure: a box without owner, then the C run-time exit.
            MessageBoxA(nullptr, "Could not load.", "Error", MB_OK);
            std::exit(0);
        }
        dlg.onCd = [](CTestDlg&) { ExitProcess(0); };
        dlg.onFloppy = [](CTestDlg& d) {
            if (d.MessageBox("Write?", "Confirm", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK)
                d.statusLine.SetWindowText("Written.");
        };
        INT_PTR result = dlg.DoModal();
        std::printf("result %d\n", static_cast<int>(result));
        return FALSE;
    }
};

CProbeApp theApp;
