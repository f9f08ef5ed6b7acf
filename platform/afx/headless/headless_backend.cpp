// The headless backend: dialogs in memory, their input from the script,
// their changes in the transcript.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/afx/linux/model.h"
#include "platform/win32/time.h"

namespace platform::afx {
namespace {

// A run without input ends at once: said once, with the way to give it.
void TellNoScript() {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    std::fputs("bootdisk: no BOOTDISK_SCRIPT was given, so the dialog ends at once; give its input there, a file or "
               "the commands themselves (BOOTDISK_SCRIPT=\"click 1003; answer ok; wait idle\"), see bootdisk --help\n",
               stderr);
}

// Dialogs in memory; input comes from the script.
class HeadlessBackend : public BackendImpl {
public:
    void RunModal(HWND dialog) override {
        bool told = false;
        for (;;) {
            Window* w = FindWindow(dialog);
            if (!w || w->ended) return;
            if (RunPosted()) {
                TranscribePendingLists();
                continue;
            }
            StepResult r = StepScript(dialog);
            TranscribePendingLists();
            if (r == StepResult::Ran) continue;
            if (r == StepResult::Exhausted) {
                w = FindWindow(dialog);
                if (w && !w->ended && !w->escSent && IdleProbeSaysIdle()) {
                    // The script has run out: once no job runs, the dialog gets Esc.
                    w->escSent = true;
                    if (!ScriptGiven()) TellNoScript();
                    Key(dialog, VK_ESCAPE);
                    continue;
                }
                if (w && !w->ended && !told) {
                    told = true;
                    std::fprintf(stderr, "script: done, but the dialog is still open after Esc\n");
                }
                WaitForPosted(5);
                continue;
            }
            int64_t left = ScriptWaitLeft();
            if (left > 0) CurrentClock().Sleep(static_cast<DWORD>(std::min<int64_t>(left, 10)));
            else WaitForPosted(2);
        }
    }

    int MessageBox(HWND, const char* text, const char* caption, UINT type) override {
        int answer = IDOK;
        while (!MeetBox(type, &answer)) {
        }
        TranscribePendingLists();
        if (TranscriptEnabled()) platform::PrintBoxTranscript(text, caption, type, answer);
        return answer;
    }
};

}  // namespace

std::unique_ptr<BackendImpl> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace platform::afx
