// The jobs' boxes and the recording's progress through the layer's hooks;
// the stop signals: caught, held off a job's threads, held and answered
// while a recording runs, and the answer to a question that one of them ends.
#include "tools/job_hooks.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include "job/job_state.h"
#include "platform/com/recording.h"
#include "tools/device_common.h"

namespace tool {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    // The first one is the one the lines name.
    if (stopSignal == 0) stopSignal = signal;
    // Lock-free: the store is safe in a handler. The job stops after the
    // cylinder it is writing.
    abortRequested.store(1, std::memory_order_release);
}

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void TakeMessageBoxes(BoxHandler handler) { platform::SetMessageBoxHandler(handler); }

void TakeRecordingProgress(ProgressObserver observer) { platform::com::SetRecordingProgressObserver(observer); }

void CatchStopSignals() {
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restarted: a call the signal meets goes on (a write to a closed pipe
    // fails with EPIPE, and is ignored); the job looks at the signal between
    // cylinders.
    action.sa_flags = SA_RESTART;
    for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

int StopSignal() { return stopSignal; }

void BlockStopSignals(bool blocked) {
    sigset_t set = StopSet();
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void HoldStopSignalsWhile(const std::function<void()>& run, void (*answer)(int signal)) {
    sigset_t set = StopSet(), before;
    // Held on this thread and on every thread started meanwhile; one thread
    // of its own takes each that comes.
    pthread_sigmask(SIG_BLOCK, &set, &before);
    std::atomic<bool> ended{false};
    std::thread answerer([&] {
        const timespec tick{0, 50'000'000};
        const timespec none{0, 0};
        while (true) {
            const bool last = ended.load();
            int s = sigtimedwait(&set, nullptr, last ? &none : &tick);
            if (s > 0) answer(s);
            else if (last) break;
        }
    });
    run();
    ended = true;
    answerer.join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool ReadAnswer(std::string* answer) {
    answer->clear();
    // A poll is never restarted: a stop signal ends the wait.
    while (StopSignal() == 0) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !answer->empty();
        if (c == '\n') return true;
        *answer += c;
    }
    return false;
}

}  // namespace tool
