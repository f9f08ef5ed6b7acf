// Device-independent bitmaps and the few drawing calls the dialog program
// makes: the screen's device context and bitmaps made from a DIB.
#pragma once

#include <vector>

#include "platform/afx/winuser.h"

#ifndef _WIN32  // <windows.h> declares these on Windows
struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;  // "BM"
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;  // from the start of the file to the pixel bits
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14);

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows stored top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD CBM_INIT = 0x04;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

// The screen's device context for a null window; any window gives the same.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// A bitmap compatible with the screen, of the header's size; with CBM_INIT its
// pixels come from `bits` in the format `info` describes (1, 4, 8, 16, 24 or
// 32 bits per pixel, BI_RGB or BI_BITFIELDS; BI_RLE8 and BI_RLE4 of
// biSizeImage bytes). `bits` must hold platform::DibBitsSize(*header) bytes. Returns null for a format it cannot
// read or a size above 16384 x 16384.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT usage);
BOOL DeleteObject(HGDIOBJ object);
inline BOOL DeleteObject(HBITMAP bitmap) { return DeleteObject(reinterpret_cast<HGDIOBJ>(bitmap)); }
int GetObjectA(HGDIOBJ object, int size, LPVOID out);
inline int GetObjectA(HBITMAP bitmap, int size, LPVOID out) {
    return GetObjectA(reinterpret_cast<HGDIOBJ>(bitmap), size, out);
}
#endif  // !_WIN32

namespace platform {

// Bytes of pixel data a DIB with this header holds (rows padded to 4 bytes),
// 0 for a header CreateDIBitmap cannot read.
size_t DibBitsSize(const BITMAPINFOHEADER& header);
// Bytes of the header with its colour table or bit masks, 0 for a header
// CreateDIBitmap cannot read.
size_t DibInfoSize(const BITMAPINFOHEADER& header);

#ifndef _WIN32
// The pixels of a bitmap, top-down rows of 0xRRGGBB values; false for a
// handle that is not a bitmap.
bool BitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels);
#endif  // !_WIN32

}  // namespace platform
