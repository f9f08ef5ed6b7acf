// The status threads: each job's second thread, which mirrors the job state
// into the dialog, reports the outcome and puts the dialog back to idle.
#pragma once

#include <atomic>

class CDialog;
class CButton;
class CProgressCtrl;
class CStatic;

// Handed by a Create command to its status thread, which releases it.
struct JobControls {
    CDialog* dialog;  // the main dialog
    CProgressCtrl* progressBar;
    CButton* floppyButton;
    CButton* exitButton;
    CButton* cdButton;
    CButton* bootableButton;
    CStatic* statusLine;
};

// Thread functions for _beginthread; both end with _endthread.
void FloppyStatusThread(void* controls);
void CdStatusThread(void* controls);

// Starts a job: the status thread with `controls`, then the worker. Counts
// the status thread from here until it has ended. False when the status
// thread cannot be started (nothing runs then; the record is released).
bool StartJobThreads(void (*statusThread)(void*), JobControls* controls, void (*worker)(void*));

// No job runs and no status thread is still on its way to idle.
bool JobThreadsIdle();
