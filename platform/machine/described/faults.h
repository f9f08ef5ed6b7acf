// What a described machine's file makes fail beyond its floppy drives: the
// services it lacks or has failing, and its recorders' faults. The layer
// asks here and reads no switch itself; on this machine nothing fails.
#pragma once

#include <string>

#include "platform/machine/machine.h"

namespace platform::machine {

// Whether floppy drive `index` (0 for A:) is described as write-protected.
bool FloppyWriteProtected(int index);

bool Vwin32Missing();
bool CdBurnMissing();
ServiceState DiscMasterState();
bool DiscMaster2Missing();

enum class RecordingFault {
    None,
    Fails,     // the recording fails as the machine says
    NotBlank,  // the disc holds a session already
    TooSmall,  // the image does not fit on the disc
};
// What recording number `attempt` (1 for the first) of recorder `index` of
// the machine meets.
RecordingFault RecordingFaultOf(int index, int attempt);

// The speed recorder `index` records at, KB/s (1000 bytes); 0 as fast as it can.
int RecordingSpeedOf(int index);

// After a recording of recorder `index` into its file `target`: the sector
// its machine file names is given other bytes, as a recorder that wrote
// badly leaves it. False when the file could not be changed.
bool CorruptRecordedSector(int index, const std::string& target);

}  // namespace platform::machine
