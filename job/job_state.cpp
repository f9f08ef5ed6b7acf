#include "job/job_state.h"

SharedValue<uint8_t> jobRunning{0};
SharedValue<uint8_t> jobFailed{0};
SharedValue<uint8_t> abortRequested{0};
SharedValue<uint8_t> closeRequested{0};
SharedValue<int32_t> jobStage{0};
SharedValue<int32_t> selectedRecorder{0};
SharedValue<int32_t> writeTotal{0};
SharedValue<int32_t> writeDone{0};

uint8_t isNtPlatform = 0;
uint8_t isNt5OrLater = 0;
uint8_t isVistaOrLater = 0;
uint8_t isWindows95 = 0;
