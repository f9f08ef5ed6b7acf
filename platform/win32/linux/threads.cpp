// Threads on std::thread and the POSIX thread calls; priorities as nice
// values of the calling thread (Linux).
#include "platform/win32/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

namespace {

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(~uintptr_t{1});  // (HANDLE)-2
std::atomic<platform::ExitHook> exitHook{nullptr};
thread_local int threadPriority = THREAD_PRIORITY_NORMAL;

int NiceOf(int priority) {
    switch (priority) {
        case THREAD_PRIORITY_IDLE: return 19;
        case THREAD_PRIORITY_LOWEST: return 10;
        case THREAD_PRIORITY_BELOW_NORMAL: return 5;
        case THREAD_PRIORITY_NORMAL: return 0;
        case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
        case THREAD_PRIORITY_HIGHEST: return -10;
        case THREAD_PRIORITY_TIME_CRITICAL: return -20;
        default: return -1000;
    }
}

}  // namespace

HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    if (hThread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int nice = NiceOf(nPriority);
    if (nice == -1000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Best effort: a nice value below the current one needs privileges.
    auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, nice);
    threadPriority = nPriority;
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    if (hThread != kCurrentThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
    }
    return threadPriority;
}

uintptr_t _beginthread(void (*start_address)(void*), unsigned, void* arglist) {
    if (start_address == nullptr) {
        errno = EINVAL;
        return ~uintptr_t{0};
    }
    try {
        std::thread([start_address, arglist] { start_address(arglist); }).detach();
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return ~uintptr_t{0};
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return ~uintptr_t{0};
    }
    // A value that is neither 0 nor -1; the thread is detached, so it names
    // nothing that can be waited for.
    static std::atomic<uintptr_t> serial{0};
    return (serial.fetch_add(1) + 1) * 4;
}

void _endthread() {
    // Unwinds the thread (destructors run) and ends it.
    ::pthread_exit(nullptr);
}

namespace platform {
void SetExitHook(ExitHook hook) { exitHook.store(hook); }
}  // namespace platform

void ExitProcess(UINT uExitCode) {
    if (auto hook = exitHook.load()) hook(uExitCode);
    std::fflush(nullptr);
    ::_exit(static_cast<int>(uExitCode));
}
