#include "platform/machine/machine.h"

namespace platform::machine {

// Placeholder until the drive probe of this machine lands: no drives.
void ProbeLinuxDrives(Machine*) {}

}  // namespace platform::machine
