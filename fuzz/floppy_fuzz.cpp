// The floppy composer on arbitrary archives: it must never write outside the
// image, and a complete image must hold only what it says.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HANDLE archive = fuzzing::OpenInput(data, size);
    if (archive == INVALID_HANDLE_VALUE) return 0;
    // Exactly the image's size on the heap, so a write past it is caught;
    // one buffer for every run (a complete image writes every byte).
    static std::vector<uint8_t> image(kFloppyImageSize);
    int32_t result = ComposeFloppyImage(image.data(), archive);
    if (FloppyImageWhole(result)) {
        int32_t blocks = CountDataBlocks(image.data());
        if (blocks < 1 || blocks > kWriteBlocks) std::abort();
    }
    fuzzing::CloseInput(archive);
    return 0;
}
