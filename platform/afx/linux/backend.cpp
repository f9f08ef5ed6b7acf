// Choosing the backend, and message boxes on the backend that runs.
#include <atomic>
#include <mutex>

#include "platform/afx/linux/model.h"
#include "platform/win32/user.h"

namespace platform::afx {
namespace {

// Keeps the one backend that windows and message boxes use, and installs a headless one on first
// use if nobody has chosen. Reads go through an atomic pointer without the lock, while installing
// takes the mutex. Message boxes asked for on another thread are posted to the dialog thread, and
// the caller waits for the answer.
std::mutex backendMutex;
std::atomic<BackendImpl*> current{nullptr};
// Backends live until the process ends: other threads may still hold one.
std::vector<std::unique_ptr<BackendImpl>>& Backends() {
    static auto* value = new std::vector<std::unique_ptr<BackendImpl>>;  // never destroyed
    return *value;
}

int LayerMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    std::string t(text ? text : ""), c(caption ? caption : "Error");
    // IsLive has its own lock, so it can be asked from this thread; a dead owner becomes none.
    HWND o = IsLive(owner) ? owner : nullptr;
    if (OnDialogThreadOrNone()) {
        TranscribePendingLists();
        return CurrentBackendImpl().MessageBox(o, t.c_str(), c.c_str(), type);
    }
    std::promise<int> answer;
    std::future<int> result = answer.get_future();
    // The lambda borrows this frame's locals, which last because the caller blocks in result.get()
    // until the answer is set.
    Post([&] {
        TranscribePendingLists();
        CurrentBackendImpl().MessageBoxFromThread(o, t, c, type, [&answer](int a) { answer.set_value(a); });
    });
    return result.get();
}

void Install(std::unique_ptr<BackendImpl> backend) {
    // Stored before the move below, which empties `backend`. Callers hold backendMutex.
    current.store(backend.get());
    Backends().push_back(std::move(backend));
    platform::SetMessageBoxHandler(&LayerMessageBox);
}

}  // namespace

BackendImpl& CurrentBackendImpl() {
    if (BackendImpl* b = current.load()) return *b;
    std::lock_guard<std::mutex> lock(backendMutex);
    // Checked again under the lock, since another thread may have installed one after the first
    // look.
    if (!current.load()) Install(MakeHeadlessBackend());
    return *current.load();
}

bool UseBackend(Backend backend) {
    std::lock_guard<std::mutex> lock(backendMutex);
    if (backend == Backend::Headless) {
        Install(MakeHeadlessBackend());
        EnableTranscript(true);
        return true;
    }
    std::unique_ptr<BackendImpl> wx = MakeWxBackend();
    // The earlier backend and the transcript setting stay as they were.
    if (!wx) return false;
    Install(std::move(wx));
    EnableTranscript(false);
    return true;
}

}  // namespace platform::afx
