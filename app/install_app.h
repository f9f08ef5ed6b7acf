// The application object: runs the main dialog once and ends the program.
#pragma once

#include "platform/afx/afxwin.h"

class CInstallApp : public CWinApp {
public:
    CInstallApp();

    // Runs the dialog; FALSE, so that the program ends when it returns.
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

// The command line's file-name parameter switches CD creation off when it is
// exactly "nocd".
bool SwitchesCdOff(const CCommandLineInfo& info);
