// iso: the bootable CD image, as the newer recording path burns it.

#include <cstdio>
#include <cstdlib>

#include "archive/archive.h"
#include "floppy/floppy_image.h"
#include "iso/iso_image.h"
#include "tools/command.h"
#include "tools/iso_warning.h"

namespace tool {

// Builds the bootable CD image in a buffer as large as the CD job's and writes out the part that
// was filled, once the build is complete. Iso does the whole run; Describe words a failed build,
// and CdLeftOffWarning gets the warning about omitted files without writing an image. They share
// the archive's pending status, so the order in which it is taken matters throughout.
std::string CdLeftOffWarning(const std::string& archivePath) {
    // Drops a status left from earlier work, which the check after the open would otherwise take
    // for a failed open.
    TakeArchiveStatus();
    HANDLE archive = OpenArchive(archivePath.c_str(), 1);
    if (TakeArchiveStatus() != ArchiveOk) return "";
    TraceCapture trace(false);  // the list's own lines are the builder's trace
    std::string warning = IsoLeftOffWarning(archive, iso::kCdImageBufferSize);
    trace.Release(false);
    TakeArchiveStatus();
    CloseArchive(archive);
    return warning;
}

namespace {

// Why the build failed, in one line.
std::string Describe(int result, HANDLE archive, int32_t status) {
    std::string why = IsoBuildResultText(result);
    if (result == IsoBuildBootImageFailed) {
        // Composed once more for the composer's own result.
        auto* scratch = static_cast<uint8_t*>(std::malloc(kFloppyImageSize));
        // Without memory for the scratch image the result shown is -1.
        int32_t composed = scratch ? ComposeFloppyImage(scratch, archive) : -1;
        std::free(scratch);
        // The second composing may leave a status of its own, which must not reach a later check.
        TakeArchiveStatus();
        why += " (composer result " + std::to_string(composed) +
               "; bootdisk-tool floppy says why)";
    } else if (status != ArchiveOk) {
        // With other failures the archive's status is added when there is one; ArchiveOk would say
        // nothing about the cause.
        why += std::string(": ") + ArchiveStatusName(status);
    }
    return why + "; no CD image is made";
}

int Iso(const Given& given) {
    const std::string archivePath = given.Value("-a", "install.dat"), output = given.Value("-o");
    const bool verbose = given.Has("-v");
    std::string target;
    if (std::string bad = ResolveOutput(output, {{archivePath, "the archive itself"}}, &target); !bad.empty())
        return Error(bad);
    if (std::string bad = UseSourceDateEpoch(); !bad.empty()) return Error(bad);

    HANDLE archive = OpenArchiveOrReport(archivePath, given.Has("-a"));
    if (archive == INVALID_HANDLE_VALUE) return 1;
    // The CD job's buffer.
    ImageBuffer buffer(iso::kCdImageBufferSize);
    uint8_t* image = buffer.data();
    if (image == nullptr) {
        CloseArchive(archive);
        return Error("cannot allocate the image buffer");
    }
    // Set by the build to the bytes in use; just these are written, not the whole buffer.
    int32_t length = 0;
    TraceCapture trace(verbose);
    std::string leftOff;
    int result = BuildIsoImage(image, iso::kCdImageBufferSize, &length, archive, &leftOff);
    std::string error;
    // The status is taken as an argument, before Describe runs, so it is the build's own and not
    // one from composing the floppy again.
    if (result != IsoBuildComplete)
        error = archivePath + ": " + Describe(result, archive, TakeArchiveStatus());
    else
        error = WriteWholeFile(target, image, static_cast<size_t>(length));
    trace.Release(error.empty());
    // Files left off do not fail the command: the image is written and the exit code stays 0.
    // After an error this line is dropped, as there is no image it could describe.
    if (error.empty() && !leftOff.empty()) Error(leftOff);
    TakeArchiveStatus();
    CloseArchive(archive);
    if (!error.empty()) return Error(error);
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write to standard output");
}

Registration isoCommand({"iso", "[-v] [-a install.dat] -o cd.iso", "builds the bootable CD image",
                         {kVerboseOption, kArchiveOption, {"-o", "cd.iso", "the image to write", false, true}},
                         {}, 0, 0, Iso});

}  // namespace
}  // namespace tool
