#include "app/status_threads.h"

#include <chrono>

#include "app/archive_text.h"
#include "app/job_drives.h"
#include "archive/texts.h"
#include "fdwrite/floppy_writer.h"
#include "job/job_state.h"
#include "platform/afx/afxcmn.h"
#include "platform/afx/afxwin.h"
#include "platform/win32/files.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"

namespace {

constexpr int kStages = 7;

constexpr DWORD kPollMs = 100;
constexpr DWORD kFloppyStartMs = 500;

std::atomic<int> liveStatusThreads{0};
// The worker of the job that starts last could not be started.
SharedValue<uint8_t> workerMissing{0};

HWND Owner(const JobControls* c) { return c->dialog ? c->dialog->GetSafeHwnd() : nullptr; }

void Box(const JobControls* c, const char* text, ResourceId caption, UINT type) {
    MessageBoxA(Owner(c), text, ArchiveText(caption), type);
}

void SetRange(const JobControls* c, int32_t upper) {
    c->progressBar->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, LOWORD(static_cast<DWORD>(upper))));
}

void SetPos(const JobControls* c, int32_t pos) { c->progressBar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos), 0); }

// The status line's changes a screen reader reads out as they happen: each
// one the status thread asks for; in the cylinder run never two within a
// second.
class StatusAnnouncer {
public:
    explicit StatusAnnouncer(const JobControls* c) : c_(c) {}

    // Reads the status line out; false (nothing read) within a second of the
    // last one, unless `evenSoon`.
    bool Announce(bool evenSoon = false) {
        auto now = std::chrono::steady_clock::now();
        if (!evenSoon && announced_ && now - last_ < std::chrono::seconds(1)) return false;
        announced_ = true;
        last_ = now;
        NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, c_->statusLine->GetSafeHwnd(), OBJID_CLIENT, CHILDID_SELF);
        return true;
    }

    // During the cylinder run: the first cylinder, each tenth and the last.
    void Cylinder(int32_t cylinder, int32_t total) {
        bool due = tenths_ < 0 || cylinder / 10 > tenths_ || (cylinder == total && !lastDone_);
        if (!due || !Announce()) return;
        tenths_ = cylinder / 10;
        lastDone_ = cylinder == total;
    }

private:
    const JobControls* c_;
    bool announced_ = false;
    std::chrono::steady_clock::time_point last_;
    int32_t tenths_ = -1;
    bool lastDone_ = false;
};

void ShowIdleLine(const JobControls* c) {
    c->statusLine->SetWindowText(FormatArchiveText(ArchiveText(kIdleFormat), "c", FirstFloppyLetter()));
}

// The end of either status thread.
[[noreturn]] void EndStatusThread(JobControls* c) {
    delete c;
    liveStatusThreads.fetch_sub(1);
    _endthread();
}

// The progress position of a CD stage, or -1 where the stage leaves it.
int StagePosition(int32_t stage) {
    switch (stage) {
    case 1: return 1;
    case 4: return 3;
    case 5: return 5;
    case 6: return 10;
    default: return -1;
    }
}

}  // namespace

bool StartJobThreads(void (*statusThread)(void*), JobControls* controls, void (*worker)(void*)) {
    workerMissing = 0;
    liveStatusThreads.fetch_add(1);
    if (_beginthread(statusThread, 0, controls) == ~uintptr_t{0}) {
        delete controls;
        liveStatusThreads.fetch_sub(1);
        return false;
    }
    if (_beginthread(worker, 0, nullptr) == ~uintptr_t{0}) {
        // What the worker would have done on its way out, so that the status
        // thread does not wait for it.
        jobFailed = 1;
        workerMissing = 1;
        jobRunning = 0;
    }
    return true;
}

bool JobThreadsIdle() { return jobRunning == 0 && liveStatusThreads.load() == 0; }

// A close request during a floppy job, once the job has stopped and its box
// was answered: the program ends as Exit at idle would end it.
[[noreturn]] static void EndOnClose() {
    if (vwin32Handle != INVALID_HANDLE_VALUE) CloseHandle(vwin32Handle);
    {
        ArchiveSequence sequence;
        CloseArchive(archiveHandle);
    }
    ExitProcess(0);
}

void FloppyStatusThread(void* arg) {
    auto* c = static_cast<JobControls*>(arg);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    {
        ArchiveText progressFormat(kProgressFormat);
        Sleep(kFloppyStartMs);
        // The open-mode probe cleared writeTotal; the job publishes its own
        // count once it has composed the image.
        while (writeTotal == 0 && workerMissing == 0) Sleep(kPollMs);

        SetRange(c, writeTotal);
        c->floppyButton->EnableWindow(FALSE);
        SetPos(c, writeDone);
        int32_t last = writeDone + 1;
        StatusAnnouncer announcer(c);
        // Exit could abort: set once two blocks are written.
        bool exitEnabled = false;
        while (jobRunning == 1) {
            // One reading of the progress serves the whole pass.
            int32_t done = writeDone;
            if (done != last) {
                SetPos(c, done);
                c->statusLine->SetWindowText(FormatArchiveText(progressFormat, "dd", done + 1, int32_t{writeTotal}));
                announcer.Cylinder(std::min(done + 1, int32_t{writeTotal}), writeTotal);
                last = done;
            }
            // A close request is an abort from the moment Exit may abort.
            if (closeRequested == 1 && done > 1) abortRequested = 1;
            if (done > 1) {
                c->exitButton->EnableWindow(TRUE);
                exitEnabled = true;
            }
            Sleep(kPollMs);
        }

        if (abortRequested == 1) {
            // Before Exit could abort, only the job itself gives up, and it
            // does so before it writes (the volume is in use): the line no
            // longer says a block is being written.
            if (!exitEnabled) ShowIdleLine(c);
            Box(c, ArchiveText(kAborted), kAbortedCaption, MB_ICONEXCLAMATION);
        } else if (jobFailed == 0) {
            int32_t total = writeTotal;
            SetPos(c, total);
            c->statusLine->SetWindowText(FormatArchiveText(progressFormat, "dd", total, total));
            // The last cylinder, when the loop did not see it being written.
            announcer.Cylinder(total, total);
            CString message =
                FormatArchiveText(ArchiveText(kFloppySuccessFormat), "sc", ArchiveText(kSuccessSentence).get(),
                                  int32_t{floppyJobLetter});
            Box(c, message, kSuccessCaption, MB_ICONINFORMATION);
        }
        // A failed job has shown its own message.
    }

    // The drive is given up before Create Floppy can be pressed again, so
    // that a new job's handle is never the one closed here.
    CloseFloppyHandle();
    // Asked for during the job (also one the job ended before it could abort).
    if (closeRequested == 1) EndOnClose();
    SetPos(c, 0);
    ShowIdleLine(c);
    c->floppyButton->EnableWindow(TRUE);
    c->exitButton->SetWindowText(ArchiveText(kExitText));
    c->exitButton->EnableWindow(TRUE);
    if (recordersFound > 0) c->cdButton->EnableWindow(TRUE);
    if (removableDrivesFound > 0) c->bootableButton->EnableWindow(TRUE);
    c->floppyButton->SetWindowText(ArchiveText(kFloppyButtonText));
    // The next Return tries again rather than ending the dialog.
    if (c->dialog) c->dialog->GotoDlgCtrl(c->floppyButton);
    EndStatusThread(c);
}

void CdStatusThread(void* arg) {
    auto* c = static_cast<JobControls*>(arg);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    {
        CString stageTexts[kStages];
        for (int k = 0; k < kStages; ++k) stageTexts[k] = ArchiveText(static_cast<ResourceId>(kFirstStageText + k)).get();
        c->cdButton->EnableWindow(FALSE);
        c->floppyButton->EnableWindow(FALSE);
        c->exitButton->EnableWindow(FALSE);
        c->bootableButton->EnableWindow(FALSE);
        SetRange(c, 10);
        SetPos(c, 0);

        int32_t shown = -1;
        StatusAnnouncer announcer(c);
        while (jobRunning == 1) {
            int32_t stage = jobStage;
            if (stage != shown) {
                c->statusLine->SetWindowText(stage >= 0 && stage < kStages ? stageTexts[stage].GetString() : "");
                // Every stage is read out, however soon after the last.
                if (stage >= 0 && stage < kStages) announcer.Announce(/*evenSoon=*/true);
                if (int pos = StagePosition(stage); pos >= 0) SetPos(c, pos);
                shown = stage;
            }
            Sleep(kPollMs);
        }

        if (jobFailed == 0) {
            SetPos(c, 10);
            // The floppy letter, also after a CD job.
            CString message = FormatArchiveText(ArchiveText(kCdSuccessFormat), "sc",
                                                ArchiveText(kSuccessSentence).get(), FirstFloppyLetter());
            Box(c, message, kSuccessCaption, MB_ICONINFORMATION);
        }
        // A failed burn has shown its own message.
    }

    CloseFloppyHandle();
    SetPos(c, 0);
    ShowIdleLine(c);
    if (floppyDrivesFound > 0) c->floppyButton->EnableWindow(TRUE);
    c->exitButton->EnableWindow(TRUE);
    c->cdButton->EnableWindow(TRUE);
    if (removableDrivesFound > 0) c->bootableButton->EnableWindow(TRUE);
    c->floppyButton->SetWindowText(ArchiveText(kFloppyButtonText));
    if (c->dialog) c->dialog->GotoDlgCtrl(c->cdButton);
    EndStatusThread(c);
}
