// The jobs' boxes are the system's and the recording's progress is not seen
// here; console control events come on a thread of their own.
#include "tools/job_hooks.h"

#include "tools/device_common.h"

namespace tool {

void TakeMessageBoxes(BoxHandler) {}

void TakeRecordingProgress(ProgressObserver) {}

void BlockStopSignals(bool) {}

}  // namespace tool
