#include "app/install_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/archive_text.h"
#include "job/job_state.h"
#include "app/status_threads.h"
#include "archive/resources.h"
#include "archive/texts.h"
#include "cdburn/cd_job.h"
#include "fdwrite/floppy_writer.h"
#include "platform/support/trace.h"
#include "platform/afx/layer.h"
#include "platform/com/com.h"
#include "platform/win32/files.h"
#include "platform/win32/threads.h"
#include "platform/win32/version.h"

uint8_t targetsAvailable = 1;

namespace {

const char kArchiveName[] = "install.dat";
const char kArchiveFailedText[] = "Could not load Image and Resource file.";
const char kArchiveFailedCaption[] = "Error";

// The box names no file; standard error gets the path tried and the reason.
void ReportArchiveProblem(const std::string& why) {
    std::error_code ignored;
    std::filesystem::path tried = std::filesystem::absolute(kArchiveName, ignored);
    if (tried.empty()) tried = kArchiveName;
    std::fprintf(stderr, "bootdisk: %s: %s\n", tried.string().c_str(), why.c_str());
}

// One list entry: the entry format with one drive letter, in the 20-byte
// buffer a list entry has (at most 19 characters are kept).
void AddDriveEntry(CComboBox& list, const char* format, int letter) {
    char entry[20];
    FormatArchiveText(entry, sizeof entry, format, "c", letter);
    list.AddString(entry);
}

}  // namespace

BEGIN_MESSAGE_MAP(CInstallDlg, CDialog)
    ON_BN_CLICKED(IDC_CREATE_FLOPPY, &CInstallDlg::OnCreateFloppy)
    ON_BN_CLICKED(IDC_EXIT, &CInstallDlg::OnExit)
    ON_BN_CLICKED(IDC_CREATE_CD, &CInstallDlg::OnCreateCd)
    ON_BN_CLICKED(IDC_MAKE_BOOTABLE, &CInstallDlg::OnHiddenButton)
    ON_BN_CLICKED(IDC_IMG, &CInstallDlg::OnHiddenButton)
    ON_BN_CLICKED(IDC_ISO, &CInstallDlg::OnHiddenButton)
    ON_WM_SHOWWINDOW()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_DEVICECHANGE, &CInstallDlg::OnDeviceChange)
END_MESSAGE_MAP()

CInstallDlg::CInstallDlg(CWnd* pParent) : CDialog(IDD_BOOTDISK_DIALOG, pParent) {
    CoInitialize(nullptr);  // stays for the life of the process
    // Standard output is the headless transcript's.
    ShowTrace(false);
    statusText = "";
    floppyCount = 0;
    cdCount = 0;
    // Neither Windows 9x nor NT: the program does not run.
    if (!ReadPlatformFlags()) ExitProcess(0);
}

CInstallDlg::~CInstallDlg() = default;

void CInstallDlg::AllowCd(bool allowed) {
    cdCount = allowed ? 0 : -1;
    cdAllowed_ = allowed;
}

INT_PTR CInstallDlg::DoModal() {
    archiveHandle = OpenArchive(kArchiveName, 1);
    // An archive that does not open, or whose directory cannot be read,
    // holds none of the texts.
    const int32_t status = TakeArchiveStatus();
    const std::string why = status != ArchiveOk ? ArchiveOpenFailureText(status, ArchiveOpenError(), kArchiveName)
                                                : ArchiveDirectoryFailureText(archiveHandle);
    if (!why.empty()) {
        ReportArchiveProblem(why);
        MessageBoxA(nullptr, kArchiveFailedText, kArchiveFailedCaption, MB_OK);
        std::exit(0);
    }
    statusText = ArchiveText(kFirstStatus).get();
    CountDrives();
    // A script's `wait idle` waits for the job and its status thread.
    platform::afx::SetIdleProbe(&JobThreadsIdle);
    return CDialog::DoModal();
}

void CInstallDlg::CountDrives() {
    // floppyWriter is the floppy side's one object; it has no state to create.
    floppyCount = floppyWriter.ProbeDrives(true, 0);
    if (isNt5OrLater && cdAllowed_) cdCount = recorders.FindRecorders();
    else cdCount = 0;
    diskCount = floppyWriter.FindRemovableDrives(diskLetters);
    if (floppyCount + cdCount + diskCount > 0) {
        statusText = FormatArchiveText(ArchiveText(kIdleFormat), "c", FirstFloppyLetter());
        targetsAvailable = 1;
    } else {
        statusText = ArchiveText(kNothingFound).get();
        targetsAvailable = 0;
    }
}

void CInstallDlg::FillDriveLists() {
    {
        ArchiveText format(kEntryFormat);
        for (int32_t i = 0; i < floppyCount; ++i) AddDriveEntry(floppyList, format, FirstFloppyLetter() + i);
        if (floppyCount == 0) {
            floppyList.AddString(ArchiveText(kNoFloppyDrive));
            floppyList.EnableWindow(FALSE);
            floppyButton.EnableWindow(FALSE);
        }
        floppyList.SetCurSel(0);
        floppyDrivesFound = floppyCount;
    }
    {
        ArchiveText format(kEntryFormat);
        if (cdCount == 0) {
            cdList.AddString(ArchiveText(isNt5OrLater ? kNoRecorder : kCdNeedsNt5));
            cdList.EnableWindow(FALSE);
            cdButton.EnableWindow(FALSE);
        }
        recordersFound = cdCount;
        for (int32_t i = 0; i < cdCount; ++i) AddDriveEntry(cdList, format, recorders.RecorderLetter(i));
        cdList.SetCurSel(0);
    }
    {
        ArchiveText format(kEntryFormat);
        removableDrivesFound = diskCount;
        if (diskCount == 0) {
            diskList.AddString(ArchiveText(kNoRemovableDrive));
            diskList.EnableWindow(FALSE);
            bootableButton.EnableWindow(FALSE);
        }
        for (int32_t i = 0; i < diskCount; ++i) AddDriveEntry(diskList, format, diskLetters[i]);
        diskList.SetCurSel(0);
    }
}

namespace {

// The entry of a list that is selected now, to find it again after the
// list is filled anew; empty when the list names no drive.
std::string SelectedEntry(CComboBox& list, bool names) {
    if (!names) return "";
    int sel = list.GetCurSel();
    if (sel < 0) return "";
    CString text;
    list.GetLBText(sel, text);
    return text.GetString();
}

void Reselect(CComboBox& list, const std::string& entry, int32_t count) {
    if (entry.empty()) return;
    for (int32_t i = 0; i < count; ++i) {
        CString text;
        list.GetLBText(i, text);
        if (entry == text.GetString()) {
            list.SetCurSel(i);
            return;
        }
    }
}

}  // namespace

LRESULT CInstallDlg::OnDeviceChange(WPARAM event, LPARAM) {
    // The lists stay as they are while a job runs, and while Create Floppy
    // asks its question, holding the drive it opened for the job.
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || jobRunning != 0 ||
        floppyHandle.load() != INVALID_HANDLE_VALUE)
        return TRUE;
    const std::string floppy = SelectedEntry(floppyList, floppyCount > 0), cd = SelectedEntry(cdList, cdCount > 0),
                      disk = SelectedEntry(diskList, diskCount > 0);
    // A drive that went away is found no more: the first drive is looked
    // for anew.
    firstFloppyDrive = 0;
    CountDrives();
    floppyList.ResetContent();
    cdList.ResetContent();
    diskList.ResetContent();
    FillDriveLists();
    Reselect(floppyList, floppy, floppyCount);
    Reselect(cdList, cd, cdCount);
    Reselect(diskList, disk, diskCount);
    floppyList.EnableWindow(floppyCount > 0);
    floppyButton.EnableWindow(floppyCount > 0 && targetsAvailable);
    cdList.EnableWindow(cdCount > 0);
    cdButton.EnableWindow(cdCount > 0);
    diskList.EnableWindow(diskCount > 0);
    bootableButton.EnableWindow(diskCount > 0);
    statusLine.SetWindowText(statusText);
    return TRUE;
}

void CInstallDlg::DoDataExchange(CDataExchange* pDX) {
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

BOOL CInstallDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    HBITMAP banner = LoadArchiveBitmap(archiveHandle, kBannerPicture);
    ArchiveText title(kDialogTitle), progressText(kProgressGroupText), statusGroupText(kStatusGroupText),
        floppyText(kFloppyButtonText), exitText(kExitText), cdText(kCdButtonText), floppyGroupText(kFloppyGroupText),
        cdGroupText(kCdGroupText), bootableText(kBootableText);

    bannerPicture.SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner));
    progressGroup.SetWindowText(progressText);
    statusGroup.SetWindowText(statusGroupText);
    exitButton.SetWindowText(exitText);
    floppyButton.SetWindowText(floppyText);
    floppyGroup.SetWindowText(floppyGroupText);
    cdGroup.SetWindowText(cdGroupText);
    cdButton.SetWindowText(cdText);
    bootableButton.SetWindowText(bootableText);

    FillDriveLists();

    SetWindowText(title);
    return TRUE;
}

void CInstallDlg::OnShowWindow(BOOL bShow, UINT nStatus) {
    if (!targetsAvailable) floppyButton.EnableWindow(FALSE);
    CDialog::OnShowWindow(bShow, nStatus);
}

void CInstallDlg::OnCreateFloppy() {
    // A CD job whose status thread has not yet disabled the buttons.
    if (jobRunning != 0) return;
    int sel = floppyList.GetCurSel();
    floppyWriter.ProbeDrives(false, firstFloppyDrive + sel - 1);
    if (!targetsAvailable) {
        MessageBox(ArchiveText(kNoDriveMessage), ArchiveText(kErrorCaption), MB_ICONERROR);
        CloseFloppyHandle();
        return;
    }
    if (MessageBox(ArchiveText(kConfirmFloppy), ArchiveText(kConfirmCaption), MB_OKCANCEL | MB_ICONEXCLAMATION) ==
        IDCANCEL) {
        // No job takes the drive the probe opened.
        CloseFloppyHandle();
        return;
    }
    // The NT job writes the drive chosen in the list, the 9x job the first.
    floppyJobLetter = isNtPlatform ? 'A' + firstFloppyDrive + sel - 1 : FirstFloppyLetter();
    statusText = ArchiveText(kWritingFloppy).get();
    exitButton.SetWindowText(ArchiveText(kAbortText));
    exitButton.EnableWindow(FALSE);
    cdButton.EnableWindow(FALSE);
    floppyButton.EnableWindow(FALSE);
    bootableButton.EnableWindow(FALSE);
    closeRequested = 0;
    cdJobStarted_ = false;
    auto* controls =
        new JobControls{this, &progressBar, &floppyButton, &exitButton, &cdButton, &bootableButton, &statusLine};
    StartJobThreads(&FloppyStatusThread, controls, &RunFloppyJob);
    UpdateData(FALSE);
}

void CInstallDlg::OnCreateCd() {
    // A second Create CD-ROM before the status thread has disabled the
    // buttons, or one during another job: no second job.
    if (jobRunning != 0) return;
    if (!targetsAvailable) {
        MessageBox(ArchiveText(kNoDriveMessage), ArchiveText(kErrorCaption), MB_ICONERROR);
        return;
    }
    if (MessageBox(ArchiveText(kConfirmCd), ArchiveText(kConfirmCaption), MB_OKCANCEL | MB_ICONEXCLAMATION) ==
        IDCANCEL)
        return;
    // The buttons are disabled during the job: the focus rests on the
    // recorder list, where a screen reader has something to stand on.
    GotoDlgCtrl(&cdList);
    auto* controls =
        new JobControls{this, &progressBar, &floppyButton, &exitButton, &cdButton, &bootableButton, &statusLine};
    jobRunning = 1;
    cdJobStarted_ = true;
    selectedRecorder = cdList.GetCurSel();
    jobStage = 0;
    // The line shows the job's first stage, not what an earlier job left in
    // statusText.
    statusText = ArchiveText(kFirstStageText).get();
    StartJobThreads(&CdStatusThread, controls, &RunCdJob);
    UpdateData(FALSE);
}

void CInstallDlg::OnExit() {
    if (jobRunning == 1) {
        abortRequested = 1;
        exitButton.SetWindowText(ArchiveText(kExitText));
        return;
    }
    statusText = ArchiveText(kLeaving).get();
    UpdateData(FALSE);
    if (vwin32Handle != INVALID_HANDLE_VALUE) {
        CloseHandle(vwin32Handle);
        vwin32Handle = INVALID_HANDLE_VALUE;
    }
    {
        ArchiveSequence sequence;
        CloseArchive(archiveHandle);
        archiveHandle = INVALID_HANDLE_VALUE;
    }
    EndDialog(0);
}

void CInstallDlg::OnClose() {
    if (TakeCloseRequest()) return;
    CDialog::OnClose();
}

void CInstallDlg::OnOK() {
    // Return with no push button focused: nothing during a job (a second
    // Return after the confirmation must not abort it), the end at idle.
    if (!JobThreadsIdle()) return;
    CDialog::OnOK();
}

void CInstallDlg::OnCancel() {
    if (TakeCloseRequest()) return;
    CDialog::OnCancel();
}

bool CInstallDlg::TakeCloseRequest() {
    // From the Create command until its status thread is back at idle.
    if (JobThreadsIdle()) return false;
    if (cdJobStarted_) return true;
    // The floppy status thread aborts the job once Exit could, and ends the
    // program after the job's last box.
    closeRequested = 1;
    // Exit is enabled: it may abort at once.
    if (jobRunning == 1 && exitButton.IsWindowEnabled()) OnExit();
    return true;
}

void CInstallDlg::OnHiddenButton() {}
