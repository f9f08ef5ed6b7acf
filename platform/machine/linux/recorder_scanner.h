// Who finds the recorders of this Linux machine as it is: the recording layer
// registers its drive scan, so the machine and every drive service see the
// same recorders with the same letters.
#pragma once

#include <vector>

#include "platform/machine/machine.h"

namespace platform::machine {

// Returns the recorders in enumeration order, each with its libburn address
// and a drive letter that no other drive of `machine` has.
using RecorderScanner = std::vector<Recorder> (*)(const Machine& machine);
void SetRecorderScanner(RecorderScanner scanner);
RecorderScanner CurrentRecorderScanner();

}  // namespace platform::machine
