// The program's entry on the window model (on Windows:
// windows/win32_backend.cpp): the backend, the script and the transcript.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/afx/linux/model.h"

namespace afx = platform::afx;

int AfxWinMain(int argc, char* argv[]) {
    afx::ClaimDialogThread();
    afx::SetCommandLine(argc, argv);
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "AfxWinMain: the program has no application object\n");
        return 1;
    }

    // An X display, or a Wayland one (a Wayland desktop without Xwayland).
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    const char* headlessWanted = std::getenv("BOOTDISK_HEADLESS");
    bool headless = (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) ||
                    (headlessWanted && std::strcmp(headlessWanted, "1") == 0);
    if (!headless && !afx::UseBackend(afx::Backend::Wx)) {
        std::fprintf(stderr, "the display cannot be opened; the dialogs run headless\n");
        headless = true;
    }
    if (headless) afx::UseBackend(afx::Backend::Headless);

    std::string error;
    if (!afx::LoadScriptFromEnvironment(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The transcript records every run without a display, and scripted runs with one.
    if (headless || afx::ScriptGiven()) {
        afx::EnableTranscript(true);
        afx::TranscribeExitOnProcessEnd();
    }

    int code = 0;
    if (!app->InitApplication() || !app->InitInstance()) code = app->ExitInstance();
    else code = app->Run();
    return code;
}
