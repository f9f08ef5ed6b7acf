// Turns fuzz input into an install.dat that the reader opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/base.h"

namespace fuzzing {

// Once per process: standard output goes to /dev/null (the components'
// progress lines would drown the fuzzer's own) and waits take no time.
void Quiet();

// Puts the bytes into an in-memory file (one per process, rewritten each
// run: no disk), opens it as the program does and makes it archiveHandle;
// INVALID_HANDLE_VALUE when the reader refuses it, with its status in
// `status` when given.
HANDLE OpenInput(const uint8_t* data, size_t size, int32_t* status = nullptr);
void CloseInput(HANDLE archive);

// An archive of one entry, `data` under `id`, for targets that fuzz what
// one entry holds.
std::string OneEntryArchive(uint16_t id, uint8_t kind, const uint8_t* data, size_t size);

}  // namespace fuzzing
