#include "app/install_app.h"

#include <cstring>

#include "app/install_dlg.h"
#include "app/status_threads.h"
#include "platform/win32/threads.h"
#include "res/dialog_template.h"

BEGIN_MESSAGE_MAP(CInstallApp, CWinApp)
END_MESSAGE_MAP()

CInstallApp::CInstallApp() : CWinApp(nullptr) {}

bool SwitchesCdOff(const CCommandLineInfo& info) { return std::strcmp(info.m_strFileName, "nocd") == 0; }

BOOL CInstallApp::InitInstance() {
    RegisterBootdiskResources();
    CInstallDlg dlg(nullptr);
    m_pMainWnd = &dlg;
    {
        CCommandLineInfo info;
        ParseCommandLine(info);
        if (SwitchesCdOff(info)) dlg.AllowCd(false);
        dlg.DoModal();
        // A request to end the dialog during a job is the job's to carry
        // out, so the dialog ends at idle; should a job's threads still run,
        // they use the dialog's controls, and the process ends with them
        // before the dialog goes.
        if (!JobThreadsIdle()) ExitProcess(0);
    }
    m_pMainWnd = nullptr;
    return FALSE;
}
