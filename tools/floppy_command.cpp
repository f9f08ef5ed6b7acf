// floppy: the composed boot floppy image, as the floppy job would write it.

#include <cstdio>
#include <cstdlib>

#include "archive/archive.h"
#include "archive/resources.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "tools/command.h"

namespace tool {
namespace {

// Composes the boot floppy in memory from three archive entries and writes the file only when the
// composer's result counts as a whole image. Floppy settles the output path and the date setting
// before it opens the archive, so a bad argument costs no work. On a failure Describe goes back to
// the archive for sizes and statuses, which is why the archive stays open until the message is
// built.
struct FloppyEntry {
    ResourceId id;
    const char* what;
};
// The order decides which entry Describe names when more than one cannot be located: the first in
// this table.
constexpr FloppyEntry kFloppyEntries[] = {
    {kBaseFloppyImage, "base floppy image"},
    {kKernelMapFile, "kernel map"},
    {kReadmeFile, "readme"},
};

// What is wrong with the archive, for a composer result other than 0 and 3. The
// three entries are looked up again for their sizes (0 for one that cannot be
// located) and the first that cannot be located.
std::string Describe(int32_t result, HANDLE archive) {
    // Taken before the loop, whose lookups set and take statuses of their own; otherwise the
    // composer's reason would be lost.
    int32_t pending = TakeArchiveStatus();
    int64_t sectors = 0;
    uint32_t base = 0;
    std::string unreadable;
    for (const FloppyEntry& entry : kFloppyEntries) {
        uint32_t size = 0;
        LocateArchiveEntry(archive, entry.id, &size);
        if (int32_t status = TakeArchiveStatus(); status != ArchiveOk) {
            if (unreadable.empty())
                unreadable = "cannot read entry " + std::to_string(entry.id) + " (" + entry.what +
                             "): " + ArchiveStatusName(status);
            // Whatever a failed lookup left in size must not enter the sum.
            size = 0;
        }
        if (entry.id == kBaseFloppyImage) base = size;
        // Each entry starts on a new sector, so each is rounded up on its own: 513 bytes need 2
        // sectors, 0 bytes need none. The 64-bit sum keeps a size near the 32-bit limit from
        // wrapping when 511 is added.
        sectors += (int64_t{size} + kSectorSize - 1) / kSectorSize;
    }
    switch (result) {
        case FloppyBaseNotWholeSectors:
            return "the base floppy image (entry 10002) is " + Thousands(base) +
                   " bytes, not a whole number of 512-byte sectors";
        case FloppyImageOverflow:
            return "the base floppy image, kernel map and readme (entries 10002, 10003, 10000) need " +
                   Thousands(sectors) + " sectors; a 1.44 MB floppy has " + Thousands(kFloppySectors);
        case FloppyArchiveUnreadable:
            if (!unreadable.empty()) return unreadable;
            // All three entries could be located, so the composer's own status is the best reason
            // left. If that is ArchiveOk, an I/O error is named, because "ok" would explain
            // nothing.
            return std::string("cannot read the floppy's entries from the archive: ") +
                   ArchiveStatusName(pending == ArchiveOk ? ArchiveIoError : pending);
        case FloppyBaseTooShort:
            // The 33 are 1 boot sector, two FATs of 9 sectors and 14 sectors of root directory
            // (224 entries of 32 bytes).
            return "the base floppy image (entry 10002) has " + Thousands(base / kSectorSize) +
                   " sectors, fewer than the 33 of boot sector, FATs and root directory";
        case FloppyRootDirectoryFull:
            return "the root directory of the base floppy image (entry 10002) has fewer than 2 free "
                   "entries of its 224, one each for KERNEL.MAP and README.TXT";
        default:
            return "the floppy image cannot be composed (result " + std::to_string(result) + ")";
    }
}

int Floppy(const Given& given) {
    const std::string archivePath = given.Value("-a", "install.dat"), output = given.Value("-o");
    const bool verbose = given.Has("-v");
    std::string target;
    // The archive is passed as a path the output must not be, since writing there would destroy
    // the input.
    if (std::string bad = ResolveOutput(output, {{archivePath, "the archive itself"}}, &target); !bad.empty())
        return Error(bad);
    if (std::string bad = UseSourceDateEpoch(); !bad.empty()) return Error(bad);

    HANDLE archive = OpenArchiveOrReport(archivePath, given.Has("-a"));
    if (archive == INVALID_HANDLE_VALUE) return 1;
    ImageBuffer buffer(kFloppyImageSize);
    uint8_t* image = buffer.data();
    if (image == nullptr) {
        // The archive handle is closed by hand, so each way out after the open needs its own
        // CloseArchive.
        CloseArchive(archive);
        return Error("cannot allocate the floppy image");
    }
    TraceCapture trace(verbose);
    // What is wrong with the base image's FAT chains, empty when nothing is.
    std::string badChain;
    int32_t result = ComposeFloppyImage(image, archive, &badChain);
    std::string error;
    if (!FloppyImageWhole(result)) {
        error = archivePath + ": " + Describe(result, archive);
    } else {
        error = WriteWholeFile(target, image, kFloppyImageSize);
    }
    // Released after the write, so that a failed write counts as a failure too, and before the
    // error line is printed.
    trace.Release(error.empty());
    int32_t blocks = CountDataBlocks(image);
    TakeArchiveStatus();
    CloseArchive(archive);
    if (!error.empty()) return Error(error);
    // Bad FAT chains are just a warning: the image is already written and the exit code stays 0.
    if (!badChain.empty()) Error("warning: " + archivePath + ": the base floppy image (entry 10002): " + badChain);
    std::printf("cylinders: %d of %d\n", blocks, kWriteBlocks);
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write to standard output");
}

Registration floppy({"floppy", "[-v] [-a install.dat] -o floppy.img", "composes the boot floppy image",
                     {kVerboseOption, kArchiveOption, {"-o", "floppy.img", "the image to write", false, true}},
                     {}, 0, 0, Floppy});

}  // namespace
}  // namespace tool
