// The dialog thread and the Queue() of calls other threads hand to it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/afx/linux/model.h"

namespace platform::afx {
namespace {

// A default-constructed id means that no thread has claimed the role yet. Once set, nothing here
// changes it back.
std::atomic<std::thread::id> dialogThread{};
// Guards Queue(); it is held only to move entries in or out or to test for them, not while a
// queued call runs.
std::mutex queueMutex;
std::condition_variable& QueueChanged() {
    static auto* value = new std::condition_variable;  // never destroyed
    return *value;
}
std::deque<std::function<void()>>& Queue() {
    static auto* value = new std::deque<std::function<void()>>;  // never destroyed
    return *value;
}

}  // namespace

void ClaimDialogThread() {
    std::thread::id none;
    // The exchange succeeds only while the id is still the default one, so the first caller
    // becomes the dialog thread and later calls change nothing.
    dialogThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool OnDialogThreadOrNone() {
    std::thread::id id = dialogThread.load();
    // Before any claim every thread passes, so Invoke runs its call in place instead of waiting
    // for a thread that does not exist yet.
    return id == std::thread::id() || id == std::this_thread::get_id();
}

bool IsDialogThread() { return dialogThread.load() == std::this_thread::get_id(); }

void Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        Queue().push_back(std::move(call));
    }
    QueueChanged().notify_all();
    CurrentBackendImpl().Wake();
}

bool RunPosted() {
    bool ran = false;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (Queue().empty()) break;
            call = std::move(Queue().front());
            Queue().pop_front();
        }
        // Runs with the mutex released, so the call may Post again without deadlock; the loop then
        // picks that new call up in the same pass.
        call();
        ran = true;
    }
    return ran;
}

bool PostedPending() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return !Queue().empty();
}

void WaitForPosted(int milliseconds) {
    std::unique_lock<std::mutex> lock(queueMutex);
    // The predicate is tested under the lock before sleeping, so a call queued just before this
    // returns at once instead of costing the full timeout.
    QueueChanged().wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return !Queue().empty(); });
}

void PumpUntil(const std::function<bool()>& done) {
    ClaimDialogThread();
    if (!IsDialogThread()) {
        // Another thread only waits; the dialog thread runs the calls.
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    while (!done()) {
        if (RunPosted()) {
            TranscribePendingLists();
            continue;
        }
        CurrentBackendImpl().Yield();
        // Yield may have made the condition true; testing again here saves a pointless wait.
        if (done()) break;
        WaitForPosted(2);
    }
}

}  // namespace platform::afx
