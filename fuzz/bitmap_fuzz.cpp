// The banner on arbitrary picture entries: the BMP file's headers, colour
// table and bits through LoadArchiveBitmap and CreateDIBitmap. A bitmap
// made has the size its header gives and one pixel for each point.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/archive_bitmap.h"
#include "archive/resources.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file = fuzzing::OneEntryArchive(kBannerPicture, ArchiveKindPicture, data, size);
    HANDLE archive = fuzzing::OpenInput(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    if (archive == INVALID_HANDLE_VALUE) std::abort();
    HBITMAP bitmap = LoadArchiveBitmap(archive, kBannerPicture);
    if (bitmap) {
        BITMAPINFOHEADER info;
        if (size < 14 + sizeof info) std::abort();
        std::memcpy(&info, data + 14, sizeof info);
        int width = 0, height = 0;
        BITMAP shown{};
        if (!platform::BitmapPixels(bitmap, &width, &height, nullptr) ||
            GetObjectA(bitmap, sizeof shown, &shown) != sizeof shown)
            std::abort();
        long rows = info.biHeight < 0 ? -long{info.biHeight} : info.biHeight;
        if (width != info.biWidth || height != rows || shown.bmWidth != width || shown.bmHeight != height)
            std::abort();
        // The pixels of a small one (a copy of a large one would cost more
        // than making it).
        std::vector<uint32_t> pixels;
        if (size_t{static_cast<unsigned>(width)} * static_cast<unsigned>(height) <= (1u << 20)) {
            if (!platform::BitmapPixels(bitmap, nullptr, nullptr, &pixels) ||
                pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
                std::abort();
            for (uint32_t pixel : pixels)
                if (pixel > 0xFFFFFF) std::abort();
        }
        if (!DeleteObject(bitmap)) std::abort();
    }
    fuzzing::CloseInput(archive);
    return 0;
}
