// Drives that come and go on this Linux machine as it is: a udev monitor on
// the block subsystem, on a thread of its own.
#pragma once

namespace platform::machine {

// Calls `changed` (on the monitor's thread) once the block devices have
// settled after a disk was added or removed: `arrival` tells which the last
// event was. Events within a short time come as one call. Started once per
// process; false when no monitor can be made (no udev), or on a described
// machine.
using DeviceChange = void (*)(bool arrival);
bool WatchDevices(DeviceChange changed);

}  // namespace platform::machine
