// Inside the layer: the classes that CoCreateInstance knows, and the state of
// COM on the calling thread.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace platform::com {

bool ComEntered();

// Sets the calling thread's error information to `description` (UTF-8) with
// `source` as its source; an empty description clears it.
void SetErrorDescription(const char* source, const std::string& description);

HRESULT CreateCdBurn(IUnknown** out);
HRESULT CreateDiscMaster(IUnknown** out);
HRESULT CreateDiscMaster2(IUnknown** out);
HRESULT CreateDiscRecorder2(IUnknown** out);
HRESULT CreateDiscFormat2Data(IUnknown** out);

}  // namespace platform::com
