#include "cdburn/cd_job.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cdburn/burn_common.h"
#include "platform/win32/user.h"

namespace {
std::atomic<CdStageObserver> stageObserver{nullptr};
}  // namespace

void SetCdStageObserver(CdStageObserver observer) { stageObserver.store(observer); }

void RunCdJob(void*) {
    jobRunning = 1;
    bool recorded = isVistaOrLater ? BurnWithImapi2(selectedRecorder, jobStage, archiveHandle)
                                   : BurnWithImapi1(selectedRecorder, &jobStage, archiveHandle, 1);
    // The status thread reads jobFailed once it has seen jobRunning at 0.
    jobFailed = recorded ? 0 : 1;
    jobRunning = 0;
}

namespace cdburn {

void StoreStage(SharedValue<int32_t>& stage, int32_t value) {
    stage = value;
    if (CdStageObserver observer = stageObserver.load()) observer(value);
}

void ShowCdError(HANDLE archive, ResourceId message) {
    char* text = GetArchiveText(archive, message);
    char* caption = GetArchiveText(archive, kErrorCaption);
    MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK | MB_ICONERROR);
    std::free(caption);
    std::free(text);
}

void PrintStepError(const char* step, HRESULT status) {
    char line[100];
    int length = std::snprintf(line, sizeof line, "Error: %s (%08x)\n", step, static_cast<unsigned>(status));
    // A cut line still ends its line.
    if (length >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';
    std::fputs(line, stderr);
}

}  // namespace cdburn
