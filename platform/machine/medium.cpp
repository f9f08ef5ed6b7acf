/*
 * Checks each transfer before passing it to the virtual calls of the medium, and chooses between
 * block device and described image when a drive is opened or asked for its media types. Read and
 * Write both begin with Prepare, since size and presence may be unknown until the medium is open.
 */
#include "platform/machine/medium.h"

#include <algorithm>

#include "platform/machine/described/switched_medium.h"
#include "platform/machine/linux/file_medium.h"
#include "platform/machine/linux/linux_drives.h"
#include "platform/machine/machine.h"

namespace platform::machine {

DWORD Medium::Read(void* data, uint32_t length, uint64_t offset, uint32_t* done) {
    *done = 0;
    if (DWORD e = Prepare(); e != ERROR_SUCCESS) return e;
    if (!holdsMedium()) return ERROR_NOT_READY;
    if (length % kFloppySectorSize != 0 || offset % kFloppySectorSize != 0) return ERROR_INVALID_PARAMETER;
    // A read that starts at or past the end succeeds with *done at 0.
    if (offset >= size()) return ERROR_SUCCESS;
    // On a medium of 1,474,560 bytes, a read of 1,024 at offset 1,474,048 is cut to the 512 that
    // remain.
    return ReadSectors(data, static_cast<uint32_t>(std::min<uint64_t>(length, size() - offset)), offset, done);
}

DWORD Medium::Write(const void* data, uint32_t length, uint64_t offset) {
    if (DWORD e = Prepare(); e != ERROR_SUCCESS) return e;
    if (DWORD e = WriteRefusal(length, offset); e != ERROR_SUCCESS) return e;
    // An empty write still has to pass the checks, but does not open the medium for writing.
    if (length == 0) return ERROR_SUCCESS;
    if (DWORD e = OpenForWriting(); e != ERROR_SUCCESS) return e;
    return WriteSectors(data, length, offset);
}

std::unique_ptr<Medium> OpenFloppyMedium(int index, const MediumOptions& options, DWORD* error) {
    if (index < 0 || index > 1 || !TheMachine().floppy[index].present) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    FloppyDrive drive = TheMachine().floppy[index];
    if (drive.isDevice) return OpenDeviceMedium(drive.path, drive.identity, options, error);
    return OpenDescribedMedium(drive, options, error);
}

std::vector<int> FloppyMediaTypes(int index) {
    if (index < 0 || index > 1) return {};
    FloppyDrive drive = TheMachine().floppy[index];
    if (!drive.present) return {};
    return drive.isDevice ? ReportedFloppyMedia(drive.path) : DescribedMediaTypes(drive);
}

// The product of the four numbers is the capacity: 80 * 2 * 18 * 512 = 1,474,560 bytes for
// F3_1Pt44_512.
MediaGeometry GeometryOf(int type) {
    switch (type) {
        case F5_1Pt2_512: return {80, 2, 15, 512};
        case F3_1Pt44_512: return {80, 2, 18, 512};
        case F3_2Pt88_512: return {80, 2, 36, 512};
        case F3_720_512: return {80, 2, 9, 512};
        case F5_360_512: return {40, 2, 9, 512};
        case F5_320_512: return {40, 2, 8, 512};
        // Half the sectors at twice the size: 40 * 2 * 4 * 1,024 = 327,680 bytes, the same as
        // F5_320_512.
        case F5_320_1024: return {40, 2, 4, 1024};
        case F5_180_512: return {40, 1, 9, 512};
        case F5_160_512: return {40, 1, 8, 512};
        case F3_640_512: return {80, 2, 8, 512};
        case F5_640_512: return {80, 2, 8, 512};
        case F5_720_512: return {80, 2, 9, 512};
        case F3_1Pt2_512: return {80, 2, 15, 512};
        case F3_1Pt23_1024: return {77, 2, 8, 1024};
        case F5_1Pt23_1024: return {77, 2, 8, 1024};
        case F3_120M_512: return {963, 8, 32, 512};
        // Callers must check for zeros before they divide by a field.
        default: return {0, 0, 0, 0};
    }
}

}  // namespace platform::machine
