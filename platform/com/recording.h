// Inside the layer: the machine's recorders and recording onto them with
// libburn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/storage.h"
#include "platform/machine/machine.h"

namespace burn {
struct burn_source;
}

namespace platform::com {

struct RecorderInfo {
    int index = 0;             // position in the enumeration
    std::string devicePath;    // the DOS device target of its letter: \Device\CdRom<n>
    std::u16string uniqueId;   // the newer service's identifier
    std::string address;       // libburn's drive address ("stdio:/path" for a described one)
    std::string target;        // described: the file recorded into, else empty
    int failRecordings = 0;    // described: the first N recordings fail
    int speed = 0;             // described: KB/s it records at, 0 as fast as it can
    char letter = 0;           // its drive letter, 0 for none
    std::string vendor, product, revision;
};

// One drive as libburn's drive scan answers for it.
struct ScannedDrive {
    std::string address;
    bool writesCdr = false;  // it can record CD-R media
};

// The recorders among the scanned drives: those that write CD-R media (a
// drive that only reads is none), ordered by address, each with the first
// letter from D that no other drive of `machine` has (0 when none is left).
std::vector<machine::Recorder> RecordersOfScan(const std::vector<ScannedDrive>& drives,
                                               const machine::Machine& machine);

// The recorders of the machine, in the same order every time: a described
// machine's as the machine file lists them; this machine's from one libburn
// drive scan, ordered by drive address.
std::vector<RecorderInfo> MachineRecorders();

enum class RecordOutcome {
    Recorded,
    DeviceUnavailable,  // the drive cannot be grabbed
    NoMedia,
    NotBlank,
    TooLarge,
    Failed,             // the drive did not write well, or the source failed
};

// Something that delivers a track's bytes to libburn; the source is freed
// whatever happens.
struct TrackSource {
    burn::burn_source* source = nullptr;
    // Once the recording has ended: whether the source delivered every byte.
    bool (*delivered)(burn::burn_source* source) = nullptr;
};

// Records one data track onto the recorder and waits for the end. Recorded
// only when libburn reports the drive wrote well. A described recorder's file
// is truncated first.
RecordOutcome RecordTrack(const RecorderInfo& recorder, TrackSource track, uint64_t size, bool simulate,
                          bool eject);
// Called on the recording thread with the recording's progress as libburn
// reports it: sectors of the track written so far, and of the whole track.
// Null: none.
using RecordingProgressObserver = void (*)(uint64_t sector, uint64_t sectors);
void SetRecordingProgressObserver(RecordingProgressObserver observer);

// Opens the recorder's tray.
bool EjectRecorder(const RecorderInfo& recorder);

// Hands what libburn and libisofs queued to the diagnostics on standard
// error, one line each.
void DrainLibraryMessages();
// Makes libisofs usable (once per process).
void InitIsofs();

// A burn source over an IStream, from its current position, `size` bytes.
TrackSource StreamTrackSource(IStream* stream, uint64_t size);

}  // namespace platform::com
