// What tests may ask the COM layer about its own state.
#pragma once

#include "platform/com/com.h"

namespace platform::com {

// The layer's COM objects alive in the process.
long LiveComObjects();
// Objects of a class that CoCreateInstance has created since the process started.
long CreatedObjects(REFCLSID clsid);
// Recordings attempted and trays opened on the recorder at an enumeration
// position, since the process started.
int RecordingsOn(int index);
int EjectsOn(int index);

// Called with the element name (empty for a stream of its own) and the byte
// count of every successful IStream::Write on the layer's streams, on the
// writing thread. Null: none.
using StreamWriteObserver = void (*)(const char16_t* name, ULONG bytes);
void SetStreamWriteObserver(StreamWriteObserver observer);

}  // namespace platform::com
