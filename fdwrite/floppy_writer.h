// The floppy writer: drive discovery and the floppy job, on the raw volumes
// of the NT family and on the VWIN32 device of Windows 9x.
#pragma once

#include <cstdint>

#include "job/job_state.h"
#include "platform/win32/base.h"
#include "platform/win32/devices.h"

// Without data members or virtual operations; its state is the process-wide
// device state below.
class FloppyWriter {
public:
    // Which floppy drives can take a 1.44 MB floppy (listOnly set), or
    // prepares the chosen one for a job (listOnly clear, driveIndex 0 = A:).
    // The open mode does nothing while a job runs; otherwise it clears
    // writeTotal for the job to come.
    int32_t ProbeDrives(bool listOnly, int32_t driveIndex);
    // The number of usable drives among A: and B: (list mode), or 1.
    int32_t ProbeDrivesNt(bool listOnly, int32_t driveIndex);
    // 1 when a usable drive was found, else 0; driveIndex is not used.
    int32_t ProbeDrives9x(bool listOnly, int32_t driveIndex);
    // The letters C to Z whose root is a removable drive, into letters (at
    // least 24 bytes); returns how many.
    int32_t FindRemovableDrives(char* letters);

    // The floppy job: WriteImageNt on the NT family, else WriteImage9x.
    void WriteImage();
    void WriteImageNt();
    BOOL LockVolume(HANDLE volume);
    BOOL UnlockVolume(HANDLE volume);
    BOOL DismountVolume(HANDLE volume);
    void WriteImage9x();
    // Writes count sectors from start on drive (1 = A:) through VWIN32.
    bool WriteSectors9x(uint32_t start, uint16_t count, int32_t drive, void* buffer);
    // Reads them back from the medium (INT 25h).
    bool ReadSectors9x(uint32_t start, uint16_t count, int32_t drive, void* buffer);
};

extern FloppyWriter floppyWriter;

// The floppy job's worker thread (for _beginthread): runs WriteImage when no
// job runs, then ends the thread.
void RunFloppyJob(void* unused);

// What the last floppy job did, stored by the job before it clears
// jobRunning: the value the tool and the tests read where the dialog reads
// jobFailed, abortRequested and the boxes.
struct FloppyJobResult {
    enum class Outcome : uint8_t { Written, Stopped, Refused, Failed };
    // The step at which a refused or failed job ended.
    enum class Step : uint8_t {
        None,
        Geometry,        // the stored geometry cannot describe the image
        Lock,            // the volume cannot be locked (Refused: it is in use)
        TransferBuffer,  // the transfer buffer cannot be allocated
        Composition,     // the image cannot be composed
        Write,           // block `block` cannot be written
        ReadBack,        // block `block` cannot be read back
        Compare,         // block `block` reads back otherwise than written
        Flush,           // the blocks written cannot be flushed to the medium
    };
    Outcome outcome = Outcome::Written;
    Step step = Step::None;
    int32_t block = -1;   // the block of a failed write or read-back, else -1
    int32_t written = 0;  // blocks written and read back, from block 0 on
    int32_t total = 0;    // blocks the job writes
    DWORD error = 0;      // the failed call's error code, 0 where none failed
};
// The result of the job that ended last.
FloppyJobResult LastFloppyJob();

// How the job reports: with the dialog's error boxes (and a transfer buffer
// that cannot be allocated ends the process), or only through its result,
// showing no box and ending only the job. The dialog's way unless set.
enum class FloppyJobReport { Boxes, ResultOnly };
void SetFloppyJobReport(FloppyJobReport report);

// The step of the floppy job on a block, for whoever follows it closely.
enum class FloppyStep { Writing, ReadingBack, Flushing };
// Called on the job's thread as block `block` is about to be written and
// then read back, and (NT) as the volume is flushed after the last block
// written. Null: none. An observer that answers false as a block is about
// to be written holds it back: the job ends there as aborted, as after the
// block before (the terminal tool's stop before the first block).
using FloppyStepObserver = bool (*)(int32_t block, FloppyStep step);
void SetFloppyStepObserver(FloppyStepObserver observer);

// Device state of the floppy side. Written by the probes on the dialog's
// thread while no job runs, read by the job.
extern int32_t firstFloppyDrive;          // 1 = A:, 2 = B:, 0 none yet; never reset
extern SharedValue<HANDLE> floppyHandle;  // NT: the chosen drive's raw volume
extern HANDLE vwin32Handle;               // 9x: the VWIN32 device, open until Exit
extern DISK_GEOMETRY mediaGeometry[10];   // the media types of the drive queried last
extern int32_t mediaIndex;                // the F3_1Pt44_512 record of mediaGeometry
extern uint16_t floppyCylinders;          // 9x: the chosen drive's device parameters
extern uint16_t floppyBytesPerSector;
extern uint16_t floppyTotalSectors;

// Closes the handle in floppyHandle, if any, and leaves INVALID_HANDLE_VALUE
// there; safe when two threads close at once.
void CloseFloppyHandle();
