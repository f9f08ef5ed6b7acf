// The jobs' boxes and the recording's progress through the layer's hooks;
// the stop signals held off a job's threads.
#include "tools/job_hooks.h"

#include <pthread.h>

#include <csignal>

#include "platform/com/recording.h"
#include "tools/device_common.h"

namespace tool {

void TakeMessageBoxes(BoxHandler handler) { platform::SetMessageBoxHandler(handler); }

void TakeRecordingProgress(ProgressObserver observer) { platform::com::SetRecordingProgressObserver(observer); }

void BlockStopSignals(bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tool
