// Floppy drive discovery and the floppy job.
#include "fdwrite/floppy_writer.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "archive/texts.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "platform/win32/drives.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/threads.h"
#include "platform/win32/user.h"
#include "platform/win32/vwin32.h"

FloppyWriter floppyWriter;

int32_t firstFloppyDrive = 0;
SharedValue<HANDLE> floppyHandle{INVALID_HANDLE_VALUE};
HANDLE vwin32Handle = INVALID_HANDLE_VALUE;
DISK_GEOMETRY mediaGeometry[10] = {};
int32_t mediaIndex = 0;
uint16_t floppyCylinders = 0;
uint16_t floppyBytesPerSector = 0;
uint16_t floppyTotalSectors = 0;

namespace {

std::atomic<FloppyStepObserver> stepObserver{nullptr};
std::atomic<FloppyJobReport> report{FloppyJobReport::Boxes};
// Written by the job before it clears jobRunning.
FloppyJobResult lastJob;

using Outcome = FloppyJobResult::Outcome;
using Step = FloppyJobResult::Step;

bool ShowsBoxes() { return report.load() == FloppyJobReport::Boxes; }

bool Observe(int32_t block, FloppyStep step) {
    FloppyStepObserver observer = stepObserver.load();
    return observer == nullptr || observer(block, step);
}

constexpr int32_t kMediaRecords = sizeof mediaGeometry / sizeof mediaGeometry[0];

// The workers' error boxes: archive text, caption 1006, no owner window.
void ErrorBox(ResourceId text, const ArchiveText& caption) {
    if (!ShowsBoxes()) return;
    ArchiveText message(text);
    MessageBoxA(nullptr, message.get(), caption.get(), MB_OK | MB_ICONERROR);
}

// The image the job writes, composed into memory of its own.
class ComposedImage {
public:
    ComposedImage()
        : image_(static_cast<uint8_t*>(VirtualAlloc(nullptr, kFloppyImageSize, MEM_COMMIT, PAGE_READWRITE))) {
        complete_ = image_ != nullptr && FloppyImageWhole(ComposeFloppyImage(image_, archiveHandle));
        // A failed composition leaves its archive failure pending; taken
        // here, so that the texts the job shows next are read.
        if (!complete_) TakeArchiveStatus();
    }
    ~ComposedImage() {
        if (image_) VirtualFree(image_, 0, MEM_RELEASE);
    }
    ComposedImage(const ComposedImage&) = delete;
    ComposedImage& operator=(const ComposedImage&) = delete;
    // False when the image could not be allocated or the composer could not
    // complete it: such an image is never written.
    bool complete() const { return complete_; }
    const uint8_t* block(int32_t k) const { return image_ + k * kWriteBlockSize; }

private:
    uint8_t* image_;
    bool complete_ = false;
};

// The block size must be one cylinder of the 1.44 MB image, the unit in
// which writeTotal counts; anything else would write a part of the image
// or read beyond it.
bool DescribesImage(uint64_t blockSize) { return blockSize == static_cast<uint64_t>(kWriteBlockSize); }

// Blocks to write, counted on a composition of their own; an archive failure
// that composition left behind is taken (its result is not examined).
int32_t CountBlocks() {
    int32_t total = CountWriteBlocks();
    TakeArchiveStatus();
    return total;
}

// The transfer buffer of one block and behind it the block read back,
// page-aligned and committed. Without it the process ends after the box with
// `message`; reporting only through the result, the caller ends the job.
uint8_t* TransferBuffer(uint64_t blockSize, ResourceId message, const ArchiveText& caption, DWORD* error) {
    auto* buffer = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * blockSize, MEM_COMMIT, PAGE_READWRITE));
    if (buffer == nullptr) {
        *error = GetLastError();
        ErrorBox(message, caption);
        if (ShowsBoxes()) ExitProcess(0);
    }
    return buffer;
}

enum class ReadBack { Same, Failed, Differs };

// Whether the block just written at block index k of the volume reads back
// as written; the volume's position is then behind it.
ReadBack ReadsBack(HANDLE volume, int32_t k, const uint8_t* written, uint8_t* readBack, uint64_t blockSize) {
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(volume, static_cast<LONG>(k * blockSize), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return ReadBack::Failed;
    DWORD read = 0;
    if (!ReadFile(volume, readBack, static_cast<DWORD>(blockSize), &read, nullptr)) return ReadBack::Failed;
    if (read != blockSize) {
        SetLastError(ERROR_READ_FAULT);
        return ReadBack::Failed;
    }
    return std::memcmp(written, readBack, blockSize) == 0 ? ReadBack::Same : ReadBack::Differs;
}

// Records where the job failed in `result`.
void Failed(FloppyJobResult* result, Step step, int32_t block, DWORD error) {
    result->outcome = Outcome::Failed;
    result->step = step;
    result->block = block;
    result->error = error;
}

// A block (or the whole image) that cannot be written: text 1026, fetched
// before the writing began, and the job failed there.
void ReportNotWritten(const ArchiveText& notWritten, const ArchiveText& caption, FloppyJobResult* result, Step step,
                      int32_t block, DWORD error) {
    Failed(result, step, block, error);
    if (ShowsBoxes()) MessageBoxA(nullptr, notWritten.get(), caption.get(), MB_OK | MB_ICONERROR);
    jobFailed = 1;
}

// Publishes the result, then ends the job that wrote.
void EndJob(const FloppyJobResult& result) {
    lastJob = result;
    jobRunning = 0;
    writeDone = 0;
}

// The job ends before anything was written.
void EndJobUnwritten(const FloppyJobResult& result) {
    lastJob = result;
    writeDone = 0;
    jobRunning = 0;
}

void EndJobFailed(FloppyJobResult result, Step step, DWORD error) {
    Failed(&result, step, -1, error);
    jobFailed = 1;
    EndJobUnwritten(result);
}

// How a job that did not fail ended: stopped while blocks were left, else written.
void Finish(FloppyJobResult* result) {
    if (result->outcome == Outcome::Failed) return;
    result->outcome = result->written < result->total ? Outcome::Stopped : Outcome::Written;
}

}  // namespace

void SetFloppyStepObserver(FloppyStepObserver observer) { stepObserver.store(observer); }
void SetFloppyJobReport(FloppyJobReport how) { report.store(how); }
FloppyJobResult LastFloppyJob() { return lastJob; }

void CloseFloppyHandle() {
    HANDLE handle = floppyHandle.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

int32_t FloppyWriter::ProbeDrives(bool listOnly, int32_t driveIndex) {
    if (!listOnly) {
        // The job's threads read the device state without locks.
        if (jobRunning != 0) return 0;
        writeTotal = 0;
    }
    return isNtPlatform ? ProbeDrivesNt(listOnly, driveIndex) : ProbeDrives9x(listOnly, driveIndex);
}

int32_t FloppyWriter::ProbeDrivesNt(bool listOnly, int32_t driveIndex) {
    // A handle an earlier open-mode probe left behind (its job was never
    // started) is closed before it is overwritten.
    CloseFloppyHandle();
    int32_t count = 0;
    for (int32_t i = 0; i < 2; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "\\\\.\\%c:", 'A' + i);
        HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_SYSTEM,
                                    nullptr);
        floppyHandle = handle;
        bool chosen = !listOnly && i == driveIndex;
        if (handle != INVALID_HANDLE_VALUE) {
            DWORD returned = 0;
            BOOL listed = DeviceIoControl(handle, IOCTL_DISK_GET_MEDIA_TYPES, nullptr, 0, mediaGeometry,
                                          sizeof mediaGeometry, &returned, nullptr);
            if (!chosen) {
                CloseHandle(handle);
                floppyHandle = INVALID_HANDLE_VALUE;
            }
            // The drive lists the whole records its byte count covers, and
            // nothing after them: the rest of the buffer, which may hold an
            // earlier drive's list, is cleared. A failed query lists nothing.
            int32_t records = listed ? static_cast<int32_t>(returned / sizeof(DISK_GEOMETRY)) : 0;
            if (records > kMediaRecords) records = kMediaRecords;
            std::memset(&mediaGeometry[records], 0, (kMediaRecords - records) * sizeof(DISK_GEOMETRY));
            for (int32_t k = 0; k < records; ++k) {
                if (mediaGeometry[k].MediaType == Unknown) break;
                if (mediaGeometry[k].MediaType == F3_1Pt44_512) {
                    ++count;
                    mediaIndex = k;
                    if (firstFloppyDrive == 0) firstFloppyDrive = i + 1;
                    break;
                }
            }
        }
        if (chosen) return 1;
    }
    return count;
}

int32_t FloppyWriter::ProbeDrives9x(bool listOnly, int32_t) {
    if (listOnly) {
        vwin32Handle = CreateFileA("\\\\.\\VWIN32", 0, 0, nullptr, 0,
                                   FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_SYSTEM,
                                   nullptr);
        if (vwin32Handle == INVALID_HANDLE_VALUE) {
            ArchiveText caption(kErrorCaption);
            ErrorBox(kVwin32Missing, caption);
            return 0;
        }
    }
    int32_t result = 0;
    DEVICEPARAMS params;
    // DOS drive 0 is the current drive, which names no drive letter: the
    // walk asks A:, B: and C: by their numbers, so that firstFloppyDrive
    // names the drive found.
    for (DWORD drive = 1; drive <= 3; ++drive) {
        std::memset(&params, 0, sizeof params);
        FlatBlock paramsBlock(&params, sizeof params);
        DIOC_REGISTERS r{};
        r.reg_EAX = 0x440D;  // generic IOCTL for block devices
        r.reg_ECX = 0x0860;  // category 08h, function 60h: get device parameters
        r.reg_EBX = drive;
        r.reg_EDX = paramsBlock.address();
        r.reg_Flags = CARRY_FLAG;
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(vwin32Handle, VWIN32_DIOC_DOS_IOCTL, &r, sizeof r, &r, sizeof r, &returned,
                                  nullptr);
        if (ok && !(r.reg_Flags & CARRY_FLAG) && params.dpDevType == DEVTYPE_1440K) {
            result = 1;
            if (firstFloppyDrive == 0) firstFloppyDrive = static_cast<int32_t>(drive);
            break;
        }
    }
    if (listOnly) return result;
    floppyCylinders = params.dpCylinders;
    floppyBytesPerSector = params.dpBPB.BPB_BytesPerSector;
    floppyTotalSectors = params.dpBPB.BPB_NumberOfSectors;
    return result;
}

int32_t FloppyWriter::FindRemovableDrives(char* letters) {
    int32_t n = 0;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        char root[10];
        std::snprintf(root, sizeof root, "%c:\\", letter);
        if (GetDriveTypeA(root) == DRIVE_REMOVABLE) letters[n++] = letter;
    }
    return n;
}

void RunFloppyJob(void*) {
    if (jobRunning == 0) floppyWriter.WriteImage();
    _endthread();
}

void FloppyWriter::WriteImage() {
    if (isNtPlatform) WriteImageNt();
    else WriteImage9x();
}

BOOL FloppyWriter::LockVolume(HANDLE volume) {
    DWORD returned = 0;
    return DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
}

BOOL FloppyWriter::UnlockVolume(HANDLE volume) {
    DWORD returned = 0;
    return DeviceIoControl(volume, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
}

BOOL FloppyWriter::DismountVolume(HANDLE volume) {
    DWORD returned = 0;
    return DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr);
}

void FloppyWriter::WriteImageNt() {
    jobRunning = 1;
    abortRequested = 0;
    const int32_t total = CountBlocks();
    writeTotal = total;
    int32_t remaining = total;
    FloppyJobResult result;
    result.total = total;

    bool recorded = mediaIndex >= 0 && mediaIndex < kMediaRecords &&
                    mediaGeometry[mediaIndex].MediaType == F3_1Pt44_512;
    const DISK_GEOMETRY& g = mediaGeometry[recorded ? mediaIndex : 0];
    uint64_t blockSize = uint64_t{g.BytesPerSector} * g.SectorsPerTrack * g.TracksPerCylinder;

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    ArchiveText caption(kErrorCaption);
    if (!recorded || !DescribesImage(blockSize)) {
        ErrorBox(kBlockNotWritten, caption);
        return EndJobFailed(result, Step::Geometry, 0);
    }

    HANDLE volume = floppyHandle;
    if (!LockVolume(volume)) {
        result.outcome = Outcome::Refused;
        result.step = Step::Lock;
        result.error = GetLastError();
        ErrorBox(kVolumeInUse, caption);
        abortRequested = 1;
        return EndJobUnwritten(result);
    }

    DWORD error = 0;
    uint8_t* buffer = TransferBuffer(blockSize, kNoTransferBufferNt, caption, &error);
    if (buffer == nullptr) {
        UnlockVolume(volume);
        return EndJobFailed(result, Step::TransferBuffer, error);
    }
    uint8_t* readBack = buffer + blockSize;
    ArchiveText notWritten(kBlockNotWritten);
    jobFailed = 0;

    {
        ComposedImage image;
        if (!image.complete()) {
            ReportNotWritten(notWritten, caption, &result, Step::Composition, -1, 0);
            remaining = 0;
        } else {
            // Block k lands at byte k x block size of the floppy.
            SetFilePointer(volume, 0, nullptr, FILE_BEGIN);
        }
        while (remaining > 0) {
            int32_t k = total - remaining;
            std::memcpy(buffer, image.block(k), blockSize);
            // A block is written when it reads back from the medium as
            // written: a drive may accept a write it did not carry out.
            DWORD written = 0;
            if (!Observe(k, FloppyStep::Writing)) {
                abortRequested = 1;
                break;
            }
            const bool accepted = WriteFile(volume, buffer, static_cast<DWORD>(blockSize), &written, nullptr);
            if (!accepted || written != blockSize) {
                ReportNotWritten(notWritten, caption, &result, Step::Write, k,
                                 accepted ? ERROR_WRITE_FAULT : GetLastError());
                break;
            }
            Observe(k, FloppyStep::ReadingBack);
            if (ReadBack back = ReadsBack(volume, k, buffer, readBack, blockSize); back != ReadBack::Same) {
                const bool failed = back == ReadBack::Failed;
                ReportNotWritten(notWritten, caption, &result, failed ? Step::ReadBack : Step::Compare, k,
                                 failed ? GetLastError() : 0);
                break;
            }
            writeDone = k;
            result.written = k + 1;
            if (abortRequested == 1) break;
            --remaining;
        }
    }
    VirtualFree(buffer, 0, MEM_RELEASE);

    // The flush writes out whatever the volume still buffers: when it fails,
    // the blocks are not on the medium after all. The Linux layer flushes at
    // the dismount; on Windows the flush is FlushFileBuffers, and the
    // dismount, which only ends the file system's hold, may fail on a volume
    // that none holds (Wine's drive letter backed by an image file).
    Observe(writeDone, FloppyStep::Flushing);
#ifdef _WIN32
    bool flushed = FlushFileBuffers(volume) != 0;
    const DWORD flushError = flushed ? 0 : GetLastError();
    DismountVolume(volume);
#else
    bool flushed = DismountVolume(volume) != 0;
    const DWORD flushError = flushed ? 0 : GetLastError();
#endif
    if (!flushed && jobFailed == 0)
        ReportNotWritten(notWritten, caption, &result, Step::Flush, -1, flushError);
    UnlockVolume(volume);
    Finish(&result);
    EndJob(result);
}

namespace {

// One absolute disk call through VWIN32 with a DISKIO packet for the sectors
// in DS:BX; the other registers as given. True when the call succeeds with
// the carry flag clear.
bool SendDiskIo(DWORD code, DIOC_REGISTERS r, uint32_t start, uint16_t count, void* buffer) {
    FlatBlock data(buffer, uint32_t{count} * floppyBytesPerSector);
    DISKIO io{};
    io.dwStartSector = start;
    io.wSectors = count;
    io.dwBuffer = data.address();
    FlatBlock packet(&io, sizeof io);
    r.reg_EBX = packet.address();
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(vwin32Handle, code, &r, sizeof r, &r, sizeof r, &returned, nullptr);
    if (!ok) return false;
    if (!(r.reg_Flags & CARRY_FLAG)) return true;
    // A call refused with the carry flag leaves no system error of its own.
    SetLastError(code == VWIN32_DIOC_DOS_INT25 ? ERROR_READ_FAULT : ERROR_WRITE_FAULT);
    return false;
}

}  // namespace

bool FloppyWriter::WriteSectors9x(uint32_t start, uint16_t count, int32_t drive, void* buffer) {
    DIOC_REGISTERS r{};
    DWORD code;
    if (isWindows95) {
        r.reg_EAX = 0x7305;      // extended absolute disk read/write
        r.reg_ECX = 0xFFFFFFFF;
        r.reg_EDX = static_cast<DWORD>(drive);  // 1 = A:
        r.reg_ESI = 0x6001;      // write, normal file data
        code = VWIN32_DIOC_DOS_DRIVEINFO;
    } else {
        r.reg_EAX = static_cast<DWORD>(drive - 1);  // INT 26h: 0 = A:
        r.reg_ECX = 0xFFFF;
        code = VWIN32_DIOC_DOS_INT26;
    }
    return SendDiskIo(code, r, start, count, buffer);
}

bool FloppyWriter::ReadSectors9x(uint32_t start, uint16_t count, int32_t drive, void* buffer) {
    DIOC_REGISTERS r{};
    r.reg_EAX = static_cast<DWORD>(drive - 1);  // INT 25h: 0 = A:
    r.reg_ECX = 0xFFFF;
    return SendDiskIo(VWIN32_DIOC_DOS_INT25, r, start, count, buffer);
}

void FloppyWriter::WriteImage9x() {
    jobRunning = 1;
    abortRequested = 0;
    const int32_t total = CountBlocks();
    writeTotal = total;
    FloppyJobResult result;
    result.total = total;

    // A stored geometry that cannot describe the image (no cylinders, no
    // sector size, blocks other than one cylinder) fails the job.
    uint32_t sectorsPerBlock = floppyCylinders ? floppyTotalSectors / floppyCylinders : 0;
    uint32_t blockSize = uint32_t{floppyBytesPerSector} * sectorsPerBlock;
    if (!DescribesImage(blockSize)) {
        ArchiveText caption(kErrorCaption);
        ErrorBox(kBlockNotWritten, caption);
        return EndJobFailed(result, Step::Geometry, 0);
    }

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    ArchiveText caption(kErrorCaption);
    DWORD error = 0;
    uint8_t* buffer = TransferBuffer(blockSize, kNoTransferBuffer9x, caption, &error);
    if (buffer == nullptr) return EndJobFailed(result, Step::TransferBuffer, error);
    uint8_t* readBack = buffer + blockSize;
    ArchiveText notWritten(kBlockNotWritten);
    jobFailed = 0;

    {
        ComposedImage image;
        if (!image.complete()) ReportNotWritten(notWritten, caption, &result, Step::Composition, -1, 0);
        for (int32_t i = 0; image.complete() && i < total; ++i) {
            std::memcpy(buffer, image.block(i), blockSize);
            const uint32_t start = static_cast<uint32_t>(i) * sectorsPerBlock;
            const auto count = static_cast<uint16_t>(sectorsPerBlock);
            // Written when it reads back from the medium as written.
            if (!Observe(i, FloppyStep::Writing)) {
                abortRequested = 1;
                break;
            }
            if (!WriteSectors9x(start, count, firstFloppyDrive, buffer)) {
                ReportNotWritten(notWritten, caption, &result, Step::Write, i, GetLastError());
                break;
            }
            Observe(i, FloppyStep::ReadingBack);
            if (!ReadSectors9x(start, count, firstFloppyDrive, readBack)) {
                ReportNotWritten(notWritten, caption, &result, Step::ReadBack, i, GetLastError());
                break;
            }
            if (std::memcmp(buffer, readBack, blockSize) != 0) {
                ReportNotWritten(notWritten, caption, &result, Step::Compare, i, 0);
                break;
            }
            writeDone = i;
            result.written = i + 1;
            if (abortRequested == 1) break;
        }
    }
    VirtualFree(buffer, 0, MEM_RELEASE);
    Finish(&result);
    EndJob(result);
}
