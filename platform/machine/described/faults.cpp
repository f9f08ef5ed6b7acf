/*
 * Answers the layer's questions about faults from the switches of the machine description.
 * Recorder questions share one bounds-checked lookup, so a machine that is not described or an
 * unknown index gets the no-fault answer, while service questions read the machine's services
 * directly.
 */
#include "platform/machine/described/faults.h"

#include <fstream>

namespace platform::machine {
namespace {

const RecorderSwitches* SwitchesOf(int index) {
    const Machine& m = TheMachine();
    if (!m.described || index < 0 || static_cast<size_t>(index) >= m.recorders.size()) return nullptr;
    return &m.recorders[static_cast<size_t>(index)].switches;
}

}  // namespace

bool FloppyWriteProtected(int index) {
    const Machine& m = TheMachine();
    return m.described && index >= 0 && index < 2 && m.floppy[index].switches.writeProtected;
}

bool Vwin32Missing() { return TheMachine().services.vwin32Missing; }
bool CdBurnMissing() { return TheMachine().services.cdburnMissing; }
ServiceState DiscMasterState() { return TheMachine().services.discMaster; }
bool DiscMaster2Missing() { return TheMachine().services.discMaster2Missing; }

RecordingFault RecordingFaultOf(int index, int attempt) {
    const RecorderSwitches* s = SwitchesOf(index);
    if (!s) return RecordingFault::None;
    if (s->disc == RecorderDisc::NotBlank) return RecordingFault::NotBlank;
    if (s->disc == RecorderDisc::TooSmall) return RecordingFault::TooSmall;
    // Attempts count from 1: with failRecordings at 2, attempts 1 and 2 fail and attempt 3 meets
    // no fault. The disc faults above take precedence on every attempt.
    return attempt <= s->failRecordings ? RecordingFault::Fails : RecordingFault::None;
}

int RecordingSpeedOf(int index) {
    const RecorderSwitches* s = SwitchesOf(index);
    return s ? s->speed : 0;
}

bool CorruptRecordedSector(int index, const std::string& target) {
    const RecorderSwitches* s = SwitchesOf(index);
    if (!s || s->corruptSector < 0) return true;
    constexpr std::streamoff kSector = 2048;
    std::fstream file(target, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(s->corruptSector * kSector);
    char byte = 0;
    if (!file.get(byte)) return true;  // a sector past the recording: nothing to change
    // The read moved the shared file position on by one, and a file stream needs a seek between
    // reading and writing.
    file.seekp(s->corruptSector * kSector);
    // Flipping all bits guarantees a different byte: 0x00 becomes 0xFF.
    file.put(static_cast<char>(byte ^ 0xFF));
    return static_cast<bool>(file.flush());
}

}  // namespace platform::machine
