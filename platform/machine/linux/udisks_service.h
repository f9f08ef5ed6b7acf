// The system's disk service, UDisks2, as the disk service of device_open.h.
#pragma once

#include <string>

#include "platform/machine/linux/device_open.h"

namespace platform::machine {

// Opens `device` through UDisks2 on the system bus (the bus
// DBUS_SYSTEM_BUS_ADDRESS names, when set). `interactive`: polkit may ask
// the authentication agent for a password.
ServiceResult UDisksOpen(const std::string& device, bool write, int flags, bool interactive);

}  // namespace platform::machine
