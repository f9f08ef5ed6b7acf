/*
 * Reads one archive entry into a heap block, checks that the sizes its BMP headers claim fit
 * inside that block, and only then passes the pixels to GDI. Archive access stays within the inner
 * scope that holds the ArchiveSequence; the checks and the bitmap call work on the block alone.
 */
#include "app/archive_bitmap.h"

#include <cstdlib>
#include <cstring>

HBITMAP LoadArchiveBitmap(HANDLE handle, ResourceId id) {
    uint8_t* block = nullptr;
    uint32_t size = 0;
    {
        ArchiveSequence sequence;
        uint16_t count = 0;
        ArchiveEntry* directory = ReadArchiveDirectory(handle, &count);
        block = ReadArchiveEntry(handle, id, directory, &size);
        std::free(directory);
        // One check after both reads covers a failure of either; block may still be null here,
        // which free accepts.
        if (TakeArchiveStatus() != 0) {
            std::free(block);
            return nullptr;
        }
    }
    // The block comes from the archive: the headers, the colour table and
    // the pixel bits must all lie inside it.
    HBITMAP bitmap = nullptr;
    constexpr size_t kInfoAt = sizeof(BITMAPFILEHEADER);
    if (block && size >= kInfoAt + sizeof(BITMAPINFOHEADER)) {
        BITMAPFILEHEADER file;
        BITMAPINFOHEADER info;
        // Copied out because the info header sits 14 bytes into the block, which is no aligned
        // address for its 32-bit fields.
        std::memcpy(&file, block, sizeof file);
        std::memcpy(&info, block + kInfoAt, sizeof info);
        size_t infoSize = platform::DibInfoSize(info);
        size_t bitsSize = platform::DibBitsSize(info);
        size_t bitsAt = file.bfOffBits;
        // The order keeps the unsigned subtractions from wrapping: bitsAt <= size is tested before
        // size - bitsAt. With size 1000 and bitsAt 990, a bitsSize of 20 fails against the 10
        // bytes left.
        bool inside = infoSize != 0 && bitsSize != 0 && infoSize <= size - kInfoAt && bitsAt <= size &&
                      bitsSize <= size - bitsAt;
        if (inside) {
            // The headers are copied to aligned memory for the call.
            void* header = std::malloc(infoSize);
            if (header) {
                std::memcpy(header, block + kInfoAt, infoSize);
                HDC screen = GetDC(nullptr);
                bitmap = CreateDIBitmap(screen, static_cast<BITMAPINFOHEADER*>(header), CBM_INIT, block + bitsAt,
                                        static_cast<BITMAPINFO*>(header), DIB_RGB_COLORS);
                ReleaseDC(nullptr, screen);
                std::free(header);
            }
        }
    }
    std::free(block);
    return bitmap;
}
