#include "cdburn/cd_job.h"

#include "archive/archive.h"

void RunCdJob(void*) {
    jobRunning = 1;
    bool recorded = isVistaOrLater ? BurnWithImapi2(selectedRecorder, jobStage, archiveHandle)
                                   : BurnWithImapi1(selectedRecorder, &jobStage, archiveHandle, 1);
    // The status thread reads jobFailed once it has seen jobRunning at 0.
    jobFailed = recorded ? 0 : 1;
    jobRunning = 0;
}
