/*
 * Keeps the outcome of a burn and reports its stages and failures. BeginResult clears the one
 * shared result, the stage and error functions fill it in as the burn runs, and EndResult sets
 * whether a disc was recorded; LastCdJob hands out a copy. A mutex guards the result, while the
 * observer and the report choice are atomics.
 */
#include "cdburn/burn_common.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "cdburn/cd_job.h"
#include "platform/win32/user.h"

namespace {

std::atomic<CdStageObserver> stageObserver{nullptr};
std::atomic<CdJobReport> report{CdJobReport::Boxes};
std::mutex resultMutex;
CdJobResult result;

// A BSTR's text in UTF-8.
std::string Utf8(const BSTR text) {
    std::string out;
    for (UINT i = 0, n = SysStringLen(text); i < n; ++i) {
        uint32_t c = text[i];
        // A valid surrogate pair becomes one code point, D83D DE00 giving 1F600; a lone half falls
        // to the next branch and becomes U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Bytes after the lead byte: 20AC needs 2, so the lead is E0 | 2 and the output is E2 82
        // AC.
        const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        out += static_cast<char>(((0xFF00 >> (extra + 1)) & 0xFF) | (c >> (6 * extra)));
        for (int k = extra - 1; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
    }
    return out;
}

// What the thread's error information describes, taken; "" none.
std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    BSTR description = nullptr;
    std::string text;
    if (SUCCEEDED(info->GetDescription(&description)) && description) text = Utf8(description);
    SysFreeString(description);
    info->Release();
    return text;
}

}  // namespace

void SetCdStageObserver(CdStageObserver observer) { stageObserver.store(observer); }
void SetCdJobReport(CdJobReport how) { report.store(how); }

CdJobResult LastCdJob() {
    std::lock_guard<std::mutex> lock(resultMutex);
    return result;
}

namespace cdburn {

void StoreStage(SharedValue<int32_t>& stage, int32_t value) {
    stage = value;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        result.stage = value;
    }
    // Called after the lock is released, so an observer can call LastCdJob without deadlock.
    if (CdStageObserver observer = stageObserver.load()) observer(value);
}

void BeginResult() {
    SetErrorInfo(0, nullptr);  // none left from an earlier call
    std::lock_guard<std::mutex> lock(resultMutex);
    result = CdJobResult{};
}

void EndResult(bool recorded) {
    std::lock_guard<std::mutex> lock(resultMutex);
    // Step, status and message stay as they were, so a failure's details outlast the burn.
    result.recorded = recorded;
}

void ShowCdError(HANDLE archive, ResourceId message) {
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        result.message = message;
    }
    // The message is already stored, so it is kept even when no box appears.
    if (report.load() != CdJobReport::Boxes) return;
    ArchiveText text(archive, message), caption(archive, kErrorCaption);
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

void PrintStepError(const char* step, HRESULT status) {
    {
        const std::string reason = TakeErrorDescription();
        std::lock_guard<std::mutex> lock(resultMutex);
        result.step = step;
        result.status = status;
        result.reason = reason;
    }
    char line[100];
    // snprintf returns the length the whole text needs: from 100 on it was cut, with the
    // terminator at index 99.
    int length = std::snprintf(line, sizeof line, "Error: %s (%08x)\n", step, static_cast<unsigned>(status));
    // A cut line still ends its line.
    if (length >= static_cast<int>(sizeof line)) line[sizeof line - 2] = '\n';
    std::fputs(line, stderr);
}

}  // namespace cdburn
