// Inside the layer: the medium in a floppy drive of the machine, as the raw
// volumes and the VWIN32 device reach it. This machine's drives give their
// block device (linux/file_medium.h); a described drive gives its image file
// with the drive's fault switches around it (described/). The medium is
// opened for writing only at the first write: only when it is still the file
// or device that was probed, not a file the process holds open for reading
// (the archive), and for a device only while it holds a 1.44 MB medium.
// Program code never includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/support/errors.h"
#include "platform/support/types.h"

namespace platform::machine {

constexpr uint32_t kFloppySectorSize = 512;

// Every result is ERROR_SUCCESS or the Windows error.
class Medium {
public:
    virtual ~Medium() = default;
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    // Opens what the open left for later: a device the user may not open
    // directly is opened (through the system's disk service) at its first
    // use, not while the drives are listed. Read and Write call it; the
    // error they would fail with when it cannot be opened.
    virtual DWORD Prepare() { return ERROR_SUCCESS; }

    virtual uint64_t size() const = 0;
    // False while the drive holds no medium: reads and writes fail with
    // ERROR_NOT_READY.
    virtual bool holdsMedium() const = 0;

    // Whole sectors at a sector-aligned offset; a read stops at the end.
    DWORD Read(void* data, uint32_t length, uint64_t offset, uint32_t* done);
    // A write that is refused writes nothing; one that is not opens the
    // medium for writing and writes it.
    DWORD Write(const void* data, uint32_t length, uint64_t offset);

    // Why a write of `length` bytes at `offset` would be refused before it
    // reaches the medium (no medium, no write access, not whole sectors,
    // beyond the end); ERROR_SUCCESS when it would not.
    virtual DWORD WriteRefusal(uint32_t length, uint64_t offset) const = 0;
    // Opens the medium for writing, when it is not yet; the error a write
    // would fail with when it cannot be.
    virtual DWORD OpenForWriting() = 0;
    // The transfers of Read and Write, once their checks have passed: the
    // sectors lie on the medium (a read's cut at its end), and a write's
    // medium is open for writing.
    virtual DWORD ReadSectors(void* data, uint32_t length, uint64_t offset, uint32_t* done) = 0;
    virtual DWORD WriteSectors(const void* data, uint32_t length, uint64_t offset) = 0;

    // The volume lock: an exclusive hold on the medium.
    virtual DWORD Lock() = 0;
    virtual DWORD Unlock() = 0;
    virtual bool locked() const = 0;
    // Writes everything out; an error on the way is the result.
    virtual DWORD Flush() = 0;

protected:
    Medium() = default;
};

struct MediumOptions {
    bool write = false;       // the opener asks for writing
    bool unbuffered = false;  // O_DIRECT where the file system has it
    // Whether the process holds the file (st_dev, st_ino) open for reading
    // only, as it holds its archive: such a file is never written.
    bool (*heldForReadingOnly)(uint64_t dev, uint64_t ino) = nullptr;
};

// The medium of floppy drive `index` (0 A:, 1 B:) of the current machine.
// Null with `error` set when the drive is missing or cannot be opened.
std::unique_ptr<Medium> OpenFloppyMedium(int index, const MediumOptions& options, DWORD* error);

// The media types floppy drive `index` lists (a device is asked now); empty
// when the drive is missing or cannot be opened.
std::vector<int> FloppyMediaTypes(int index);

// Geometry of a media type: cylinders, heads, sectors per track, bytes per
// sector; all 0 for a type without a fixed geometry.
struct MediaGeometry {
    uint32_t cylinders, heads, sectorsPerTrack, bytesPerSector;
};
MediaGeometry GeometryOf(int mediaType);

}  // namespace platform::machine
