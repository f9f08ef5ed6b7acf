// The dialog thread and the queue of calls other threads hand to it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/afx/model.h"

namespace platform::afx {
namespace {

// One thread claims the dialog role, and calls from elsewhere reach it through a locked queue.
// Post adds a call and wakes the waiters; PumpUntil, on the dialog thread, drains the queue, lets
// the backend work and sleeps briefly when idle.
std::atomic<std::thread::id> dialogThread{};
std::mutex queueMutex;
std::condition_variable queueChanged;
std::deque<std::function<void()>> queue;

}  // namespace

void ClaimDialogThread() {
    std::thread::id none;
    // Succeeds only while no thread is recorded, so the first claim stays and later ones change
    // nothing.
    dialogThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool OnDialogThreadOrNone() {
    std::thread::id id = dialogThread.load();
    return id == std::thread::id() || id == std::this_thread::get_id();
}

bool IsDialogThread() { return dialogThread.load() == std::this_thread::get_id(); }

void Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(std::move(call));
    }
    queueChanged.notify_all();
    CurrentBackendImpl().Wake();
}

bool RunPosted() {
    bool ran = false;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (queue.empty()) break;
            call = std::move(queue.front());
            queue.pop_front();
        }
        // Runs with the mutex released, so the call may itself use Post; what it adds is run by
        // this same loop.
        call();
        ran = true;
    }
    return ran;
}

bool PostedPending() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return !queue.empty();
}

void WaitForPosted(int milliseconds) {
    std::unique_lock<std::mutex> lock(queueMutex);
    queueChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return !queue.empty(); });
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
            // Tests done() again before yielding, since a posted call may have met it.
            continue;
        }
        CurrentBackendImpl().Yield();
        // Yield may have met the condition; this saves the wait of up to 2 ms.
        if (done()) break;
        WaitForPosted(2);
    }
}

}  // namespace platform::afx
