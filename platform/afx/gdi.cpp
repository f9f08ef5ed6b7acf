// DIB header checks and sizes, shared by both hosts; the Linux bitmaps are in
// linux/gdi.cpp, Windows' are the system's.
#include "platform/afx/dib.h"
#include "platform/afx/wingdi.h"

namespace {

constexpr long kMaxSide = 16384;

}  // namespace

namespace platform {

bool DibReadable(const BITMAPINFOHEADER& h) {
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 ||
        h.biHeight < -kMaxSide || h.biHeight > kMaxSide || h.biPlanes != 1)
        return false;
    // Run-length data is stored bottom-up and is as long as biSizeImage says.
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4)
        return h.biBitCount == (h.biCompression == BI_RLE8 ? 8 : 4) && h.biHeight > 0 && h.biSizeImage > 0 &&
               h.biClrUsed <= (1u << h.biBitCount);
    switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
        return h.biCompression == BI_RGB && h.biClrUsed <= (1u << h.biBitCount);
    case 16:
    case 32:
        // Masks follow a bare info header, or lie inside a longer one.
        return h.biCompression == BI_RGB ||
               (h.biCompression == BI_BITFIELDS &&
                (h.biSize == sizeof(BITMAPINFOHEADER) || h.biSize >= sizeof(BITMAPINFOHEADER) + 12));
    default:
        return false;
    }
}

size_t DibInfoSize(const BITMAPINFOHEADER& h) {
    if (!DibReadable(h)) return 0;
    size_t colors = 0;
    if (h.biBitCount <= 8) colors = h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount);
    else if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof(BITMAPINFOHEADER)) colors = 3;
    return h.biSize + colors * 4;
}

size_t DibBitsSize(const BITMAPINFOHEADER& h) {
    if (!DibReadable(h)) return 0;
    if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) return h.biSizeImage;
    size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    size_t rows = static_cast<size_t>(h.biHeight < 0 ? -static_cast<long>(h.biHeight) : h.biHeight);
    return stride * rows;
}

}  // namespace platform
