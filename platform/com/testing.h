// What tests may ask the COM layer about its own state.
#pragma once

namespace platform::com {

// The layer's COM objects alive in the process.
long LiveComObjects();
// Recordings attempted and trays opened on the recorder at an enumeration
// position, since the process started.
int RecordingsOn(int index);
int EjectsOn(int index);

}  // namespace platform::com
