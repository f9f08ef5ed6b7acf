// The CD job: its worker thread's entry, the burn through IMAPI2 with the
// program's own ISO image, and the burn through the IMAPI v1 Joliet disc
// master.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "job/job_state.h"
#include "platform/win32/base.h"

// The CD job's worker thread (for _beginthread; returning ends the thread):
// sets jobRunning, burns on the recorder at selectedRecorder with the path
// the platform calls for, stores jobFailed from the result and clears
// jobRunning last.
void RunCdJob(void* unused);

// Builds the ISO image from the archive and records it on the recorder at
// recorderIndex of the newer disc master; true when the disc was recorded.
// Advances stage from 0 to 6. Every failure has shown message 1038.
bool BurnWithImapi2(int32_t recorderIndex, SharedValue<int32_t>& stage, HANDLE archive);

// Stages the archive's CD files and the boot floppy for the Joliet disc
// master of the older service and records the disc on the recorder at
// recorderIndex of its enumeration; true when the disc was recorded. With
// retry set, a failed recording is tried once more after 10 s. Every failure
// has shown its message (1031, 1038, 1039 or 1041).
bool BurnWithImapi1(int32_t recorderIndex, SharedValue<int32_t>* stage, HANDLE archive,
                    uint8_t retry);

// What the last burn did: the value the tool and the tests read where the
// dialog reads jobFailed and the boxes. A burn stores it as it goes.
struct CdJobResult {
    bool recorded = false;
    int32_t stage = 0;       // the last stage stored
    std::string step;        // the failed step, as its diagnostic line names it; "" none
    HRESULT status = 0;      // that step's status
    ResourceId message = 0;  // the archive text of the failure's box, 0 none
    std::string reason;      // what the recording service said of the failure (UTF-8), "" none
};
// The result of the burn that ended last (or of the one under way).
CdJobResult LastCdJob();

// How the burns report: with the dialog's error boxes, or only through the
// result, showing no box. The dialog's way unless set.
enum class CdJobReport { Boxes, ResultOnly };
void SetCdJobReport(CdJobReport report);

// Called on the worker thread with every stage value a burn stores, right
// after the store (tests follow the order of the stages). Null: none.
using CdStageObserver = void (*)(int32_t stage);
void SetCdStageObserver(CdStageObserver observer);
