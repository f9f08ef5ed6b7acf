// The main dialog: start-up, set-up from the archive, the commands that
// start and stop the jobs.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/archive_bitmap.h"
#include "app/job_drives.h"
#include "archive/archive.h"
#include "cdburn/recorder_list.h"
#include "platform/afx/afxcmn.h"
#include "platform/afx/afxwin.h"
#include "res/resource.h"

class CInstallDlg : public CDialog {
public:
    explicit CInstallDlg(CWnd* pParent = nullptr);
    ~CInstallDlg() override;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* pDX) override;

public:
    // Opens the archive, counts the drives and recorders, then runs the
    // dialog. An archive that cannot be read ends the program.
    INT_PTR DoModal() override;

protected:
    BOOL OnInitDialog() override;

public:
    // Before the dialog runs: false switches CD creation off.
    void AllowCd(bool allowed);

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
    int32_t floppyCount = 0;
    int32_t cdCount = 0;  // -1: CD creation switched off, until start-up
    int32_t diskCount = 0;
    char diskLetters[28] = {};
    RecorderList recorders;

protected:
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg void OnCreateFloppy();
    afx_msg void OnCreateCd();
    afx_msg void OnExit();
    afx_msg void OnClose();
    // Esc and Return with no push button focused: during a job a close request.
    void OnOK() override;
    void OnCancel() override;
    // Make Bootable, ".img" and ".iso": nothing happens.
    afx_msg void OnHiddenButton();
    // A drive came or went: while no job runs, the lists, the status line
    // and the Create buttons as a start-up would find them, each list's
    // selected drive kept while it is there.
    afx_msg LRESULT OnDeviceChange(WPARAM event, LPARAM data);

private:
    // A request to end the dialog while a job is under way: during a floppy
    // job an abort, followed by the end of the program once the job has
    // stopped; during a CD job nothing, as the recording cannot be stopped.
    // False when no job is under way.
    bool TakeCloseRequest();

    bool cdJobStarted_ = false;  // the job started last is a CD job
    bool cdAllowed_ = true;      // AllowCd
    // The drives of each kind and the status line they give.
    void CountDrives();
    // The three lists from the counts, into empty lists.
    void FillDriveLists();
};

// Set at start-up: cleared when no drive of any kind was found.
extern uint8_t targetsAvailable;
