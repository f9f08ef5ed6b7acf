/*
 * Logs what a scripted or clicked dialog goes through. DoModal sets the status text, then
 * initialisation binds the members to the template's controls and fills texts and lists from the
 * set-up fields, so a test must set those before DoModal. After that the message map routes clicks
 * and window messages to handlers that append a name to calls, and the command handlers may also
 * run a test's hook.
 */
#include "tests/afx/test_dialog.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
    ON_BN_CLICKED(IDC_CREATE_FLOPPY, &CTestDlg::OnCreateFloppy)
    ON_BN_CLICKED(IDC_EXIT, &CTestDlg::OnExit)
    ON_BN_CLICKED(IDC_CREATE_CD, &CTestDlg::OnCreateCd)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_MAKE_BOOTABLE, IDC_MAKE_BOOTABLE, &CTestDlg::OnHidden)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_IMG, IDC_IMG, &CTestDlg::OnHidden)
    ON_CONTROL_RANGE(BN_CLICKED, IDC_ISO, IDC_ISO, &CTestDlg::OnHidden)
    ON_WM_SHOWWINDOW()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_TEST_PROBE, &CTestDlg::OnProbe)
END_MESSAGE_MAP()

CTestDlg::CTestDlg(CWnd* pParent) : CDialog(IDD_BOOTDISK_DIALOG, pParent) {}

INT_PTR CTestDlg::DoModal() {
    // Set before the base call, because the data exchange at start-up copies it into the status
    // line over the template's own text.
    statusText = "Ready.";
    return CDialog::DoModal();
}

void CTestDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS_GROUP, progressGroup);
    DDX_Control(pDX, IDC_STATUS_GROUP, statusGroup);
    DDX_Control(pDX, IDC_BANNER, bannerPicture);
    DDX_Control(pDX, IDC_STATUS_LINE, statusLine);
    DDX_Control(pDX, IDC_EXIT, exitButton);
    DDX_Control(pDX, IDC_CREATE_FLOPPY, floppyButton);
    DDX_Control(pDX, IDC_PROGRESS, progressBar);
    DDX_Text(pDX, IDC_STATUS_LINE, statusText);
    DDX_Control(pDX, IDC_CREATE_CD, cdButton);
    DDX_Control(pDX, IDC_FLOPPY_LIST, floppyList);
    DDX_Control(pDX, IDC_CD_LIST, cdList);
    DDX_Control(pDX, IDC_FLOPPY_GROUP, floppyGroup);
    DDX_Control(pDX, IDC_CD_GROUP, cdGroup);
    DDX_Control(pDX, IDC_DISK_LIST, diskList);
    DDX_Control(pDX, IDC_MAKE_BOOTABLE, bootableButton);
}

BOOL CTestDlg::OnInitDialog() {
    // Must come first: the base class runs the data exchange that attaches the members used below
    // to their windows.
    CDialog::OnInitDialog();
    bannerPicture.SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner));
    progressGroup.SetWindowText("Progress");
    statusGroup.SetWindowText("Status");
    exitButton.SetWindowText("Exit");
    floppyButton.SetWindowText("Create Floppy");
    floppyGroup.SetWindowText("Floppy drive");
    cdGroup.SetWindowText("CD recorder");
    cdButton.SetWindowText("Create CD");
    bootableButton.SetWindowText("Bootable");
    for (int i = 0; i < floppyCount; ++i) {
        CString entry;
        entry.Format("Drive %c:", 'A' + i);
        floppyList.AddString(entry);
    }
    // The placeholder keeps index 0 valid for the selection below; a count of 2 gives "Drive A:"
    // and "Drive B:" instead.
    if (floppyCount == 0) {
        floppyList.AddString("No floppy drive");
        floppyList.EnableWindow(FALSE);
        floppyButton.EnableWindow(FALSE);
    }
    floppyList.SetCurSel(0);
    cdList.AddString("Drive D:");
    cdList.SetCurSel(0);
    diskList.AddString("No disk");
    diskList.EnableWindow(FALSE);
    bootableButton.EnableWindow(FALSE);
    diskList.SetCurSel(0);
    SetWindowText("Boot Disk");
    return TRUE;
}

void CTestDlg::OnCreateFloppy() {
    // Logged before the hook runs, so a probe handled while the hook's message box is open follows
    // "floppy" in the list.
    calls.push_back("floppy");
    if (onFloppy) onFloppy(*this);
}

void CTestDlg::OnCreateCd() {
    calls.push_back("cd");
    if (onCd) onCd(*this);
}

void CTestDlg::OnExit() {
    calls.push_back("exit");
    // A hook replaces the default ending, so it must call EndDialog itself if the dialog is to
    // close.
    if (onExit) onExit(*this);
    else EndDialog(0);
}

void CTestDlg::OnHidden(UINT nID) { calls.push_back("hidden " + std::to_string(nID)); }

void CTestDlg::OnClose() {
    calls.push_back("close");
    if (!swallowClose) CDialog::OnClose();
}

void CTestDlg::OnShowWindow(BOOL bShow, UINT nStatus) {
    calls.push_back(bShow ? "show 1" : "show 0");
    CDialog::OnShowWindow(bShow, nStatus);
}

LRESULT CTestDlg::OnProbe(WPARAM wParam, LPARAM) {
    calls.push_back("probe");
    // A sent message is handled on the window's own thread, so this differs from the sender's id
    // when a worker sends it.
    probeThread = std::this_thread::get_id();
    return static_cast<LRESULT>(wParam + 1);
}

HBITMAP MakeTestBanner() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows of 12 bytes: bottom row blue, top row red.
    unsigned char bits[24];
    // Bytes run blue, green, red. Four pixels fill 12 bytes, a multiple of 4, so rows need no
    // padding; pixel 3 takes bytes 9 to 11 and 21 to 23.
    for (int x = 0; x < 4; ++x) {
        bits[3 * x] = 0xFF, bits[3 * x + 1] = 0, bits[3 * x + 2] = 0;
        bits[12 + 3 * x] = 0, bits[12 + 3 * x + 1] = 0, bits[12 + 3 * x + 2] = 0xFF;
    }
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBitmap(screen, &info.bmiHeader, CBM_INIT, bits, &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return bitmap;
}
