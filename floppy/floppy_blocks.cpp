#include "floppy/floppy_blocks.h"

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"

bool BlockHasData(const DWORD* block, DWORD length) {
    // Read through bytes: the block is usually a byte buffer.
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    for (DWORD i = 0; i + 4 <= length; i += 4) {
        DWORD word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (word != kFillWord) return true;
    }
    return false;
}

int32_t CountDataBlocks(const uint8_t* image) {
    // The highest block of data ends the count: search downward.
    for (int32_t n = kWriteBlocks - 1; n >= 1; --n) {
        if (BlockHasData(reinterpret_cast<const DWORD*>(image + n * kWriteBlockSize), kWriteBlockSize))
            return n + 1;
    }
    return 1;
}

int32_t CountWriteBlocks() {
    // Cleared, so that whatever a failed composition leaves unwritten is
    // defined and counts as data.
    auto* image = static_cast<uint8_t*>(std::calloc(kFloppyImageSize, 1));
    if (image == nullptr) return kWriteBlocks;
    ComposeFloppyImage(image, archiveHandle);
    int32_t count = CountDataBlocks(image);
    std::free(image);
    return count;
}
