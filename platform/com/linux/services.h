// Inside the layer: the classes that CoCreateInstance knows, and the state of
// COM on the calling thread.
#pragma once

#include "platform/com/com.h"

namespace platform::com {

bool ComEntered();

HRESULT CreateCdBurn(IUnknown** out);
HRESULT CreateDiscMaster(IUnknown** out);
HRESULT CreateDiscMaster2(IUnknown** out);
HRESULT CreateDiscRecorder2(IUnknown** out);
HRESULT CreateDiscFormat2Data(IUnknown** out);

}  // namespace platform::com
