// Turns fuzz input into an install.dat that the reader opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/base.h"

namespace fuzzing {

// Writes the bytes to a scratch file, opens it as the program does, and
// makes it archiveHandle; INVALID_HANDLE_VALUE when the reader refuses it.
// Waits are skipped.
HANDLE OpenInput(const uint8_t* data, size_t size);
void CloseInput(HANDLE archive);

}  // namespace fuzzing
