// A dialog on template 101 written the way the program's main dialog is:
// control members bound by data exchange, a message map, texts and lists
// given in OnInitDialog, commands that change the controls.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/afx/afxcmn.h"
#include "res/dialog_template.h"

constexpr UINT WM_TEST_PROBE = WM_USER + 100;

class CTestDlg : public CDialog {
public:
    explicit CTestDlg(CWnd* pParent = nullptr);

    INT_PTR DoModal() override;

    CButton progressGroup;
    CButton statusGroup;
    CStatic bannerPicture;
    CStatic statusLine;
    CButton exitButton;
    CButton floppyButton;
    CButton cdButton;
    CButton bootableButton;
    CProgressCtrl progressBar;
    CString statusText;
    CComboBox floppyList;
    CComboBox cdList;
    CComboBox diskList;
    CStatic floppyGroup;
    CStatic cdGroup;

    // Set-up.
    int floppyCount = 2;
    bool swallowClose = false;
    HBITMAP banner = nullptr;

    // The handlers that ran, in order ("floppy", "cd", "exit", "hidden 1006",
    // "close", "show 1", "probe").
    std::vector<std::string> calls;
    std::thread::id probeThread;
    // Extra work of the command handlers.
    std::function<void(CTestDlg&)> onFloppy, onCd, onExit;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnCreateFloppy();
    afx_msg void OnCreateCd();
    afx_msg void OnExit();
    afx_msg void OnHidden(UINT nID);
    afx_msg void OnClose();
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg LRESULT OnProbe(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

// The programs of these tests register the program's templates and icon
// (RegisterBootdiskResources) as the program does, before a dialog is built.

// A 4 x 2 banner in 24 bits per pixel, bottom-up like a BMP file.
HBITMAP MakeTestBanner();
