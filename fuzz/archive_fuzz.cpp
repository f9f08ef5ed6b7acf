// The reader on arbitrary files: every operation, every entry, and the words
// for a file it refuses and a directory it cannot read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/resources.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t opened = ArchiveOk;
    HANDLE archive = fuzzing::OpenInput(data, size, &opened);
    if (archive == INVALID_HANDLE_VALUE) {
        // The words for a file the reader refuses, as the tool and the dialog say them.
        const std::string why = ArchiveOpenFailureText(opened, 0);
        if (opened == ArchiveOk || why.empty() || why == "unknown failure") std::abort();
        return 0;
    }
    uint16_t count = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(archive, &count);
    int32_t status = TakeArchiveStatus();
    if (ArchiveStatusName(status) == nullptr) std::abort();
    // The dialog's words for a directory it cannot read: exactly then.
    const std::string why = ArchiveDirectoryFailureText(archive);
    if (why.empty() != (status == ArchiveOk) || (!why.empty() && why.rfind("cannot read its directory: ", 0) != 0))
        std::abort();
    if (status == ArchiveOk && directory) {
        for (unsigned i = 0; i < count && i < 64; ++i) {
            uint32_t length = 0;
            uint8_t* block = ReadArchiveEntry(archive, directory[i].id, directory, &length);
            status = TakeArchiveStatus();
            if (ArchiveStatusName(status) == nullptr) std::abort();
            if (status == ArchiveOk && length) {
                volatile uint8_t sink = block[0] ^ block[length - 1];
                (void)sink;
            }
            std::free(block);
            uint32_t located = 0;
            LocateArchiveEntry(archive, directory[i].id, &located);
            if (ArchiveStatusName(TakeArchiveStatus()) == nullptr) std::abort();
        }
    }
    std::free(directory);
    for (ResourceId id : {ResourceId{1000}, ResourceId{1037}, kCdNameBase, kBannerPicture}) {
        char* text = GetArchiveText(archive, id);
        if (text == nullptr) std::abort();
        volatile size_t length = std::strlen(text);
        (void)length;
        std::free(text);
    }
    fuzzing::CloseInput(archive);
    return 0;
}
