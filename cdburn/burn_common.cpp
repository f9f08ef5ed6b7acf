#include "cdburn/burn_common.h"

#include <atomic>
#include <cstdio>

#include "cdburn/cd_job.h"
#include "platform/win32/user.h"

namespace {
std::atomic<CdStageObserver> stageObserver{nullptr};
}  // namespace

void SetCdStageObserver(CdStageObserver observer) { stageObserver.store(observer); }

namespace cdburn {

void StoreStage(SharedValue<int32_t>& stage, int32_t value) {
    stage = value;
    if (CdStageObserver observer = stageObserver.load()) observer(value);
}

void ShowCdError(HANDLE archive, ResourceId message) {
    ArchiveText text(archive, message), caption(archive, kErrorCaption);
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

void PrintStepError(const char* step, HRESULT status) {
    char line[100];
    int length = std::snprintf(line, sizeof line, "Error: %s (%08x)\n", step, static_cast<unsigned>(status));
    // A cut line still ends its line.
    if (length >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';
    std::fputs(line, stderr);
}

}  // namespace cdburn
