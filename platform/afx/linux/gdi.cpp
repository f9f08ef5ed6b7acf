// Bitmaps made from DIBs, kept as 0xRRGGBB pixels for the backends.
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/afx/dib.h"
#include "platform/afx/wingdi.h"

namespace {

// Turns device-independent bitmaps into top-down 0xRRGGBB pixels and keeps them in a table under
// made-up handles. CreateDIBitmap checks the headers, decodes the rows through a colour table,
// colour masks or run lengths, and enters the result in the table only once it is complete. The
// lookups and DeleteObject work on that same table under one mutex, while decoding runs outside
// it.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // top-down rows
};

// Guards both the table and nextBitmap.
std::mutex bitmapMutex;
// Never destroyed: threads may still call in while the process ends.
std::unordered_map<uintptr_t, Bitmap>& Bitmaps() {
    static auto* bitmaps = new std::unordered_map<uintptr_t, Bitmap>;
    return *bitmaps;
}
// Only ever moves forward, so a deleted bitmap's handle is not handed out again for a new one.
uintptr_t nextBitmap = 0x20000;

// A token that is compared but never dereferenced; every GetDC call returns this same value.
HDC const screenDc = reinterpret_cast<HDC>(uintptr_t{0x1000});

// Reads little-endian from any alignment: bytes 33 22 11 00 (hex) give 0x00112233. The top byte is
// cast first because shifting it as an int could run into the sign bit.
uint32_t Read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Shift and width of a colour mask, to scale its field to 8 bits.
struct Field {
    uint32_t mask;
    int shift;
    int bits;
};

// Counts the zeros below the lowest run of ones, then the run itself: 0x03E0 gives shift 5 and
// bits 5. It stops at the first gap, so a mask with two runs must be caught by the caller.
Field FieldOf(uint32_t mask) {
    Field f{mask, 0, 0};
    // With no bit set, the loop below would never end.
    if (!mask) return f;
    while (!(mask & 1)) {
        mask >>= 1;
        ++f.shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++f.bits;
    }
    return f;
}

// Scales a field to 0..255, rounded to nearest. For a 5-bit field, 31 gives 255 and 16 gives (16 *
// 255 + 15) / 31 = 132.
uint32_t Scale(uint32_t value, const Field& f) {
    if (!f.bits) return 0;
    uint32_t v = (value & f.mask) >> f.shift;
    // Shifting a 32-bit value by 32 is undefined, so a full mask gets its maximum directly.
    uint32_t max = f.bits >= 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
}

// Decodes run-length DIB data of `size` bytes into palette indexes, bottom-up
// rows; pixels the data skip stay 0.
std::vector<uint8_t> DecodeRunLength(const uint8_t* data, size_t size, int width, int height, bool fourBits) {
    std::vector<uint8_t> index(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    int x = 0, y = 0;
    auto put = [&](uint8_t value) {
        // Pixels outside the bitmap are dropped but x still advances, so an overlong run does not
        // wrap into the next row.
        if (x < width && y < height) index[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
        ++x;
    };
    size_t at = 0;
    // Every code is a pair of bytes, so a lone last byte ends the data.
    while (at + 1 < size && y < height) {
        uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // With four bits the two halves of the byte alternate, high half first: count 5 with
            // value 0x12 gives 1 2 1 2 1.
            for (int i = 0; i < count; ++i) put(fourBits ? (i % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (at + 1 >= size) break;
            // The offsets are unsigned, so a delta only moves right and towards later rows, which
            // lie higher in the picture.
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {  // `value` pixels stored as they are, padded to 16 bits
            // Five 4-bit pixels take 3 bytes, and one byte of padding follows to reach 16 bits.
            size_t bytes = fourBits ? (value + 1u) / 2 : value;
            // A run that is cut short is dropped whole; the pixels decoded before it stay.
            if (at + bytes > size) break;
            for (int i = 0; i < value; ++i)
                put(fourBits ? (i % 2 ? data[at + i / 2] & 0x0F : data[at + i / 2] >> 4) : data[at + i]);
            at += bytes + (bytes & 1);
        }
    }
    return index;
}

}  // namespace

namespace platform {

// Each output may be null. The pixels are copied under the lock, so the caller's copy outlasts a
// later DeleteObject.
bool BitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<uint32_t>* pixels) {
    std::lock_guard<std::mutex> lock(bitmapMutex);
    auto it = Bitmaps().find(reinterpret_cast<uintptr_t>(bitmap));
    if (it == Bitmaps().end()) return false;
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    if (pixels) *pixels = it->second.pixels;
    return true;
}

}  // namespace platform

HDC GetDC(HWND) { return screenDc; }

int ReleaseDC(HWND, HDC hDC) { return hDC == screenDc ? 1 : 0; }

namespace {

// `header` gives the size of the bitmap and `info` describes the bits; the two must agree on depth
// and compression. On any failure the last error is set, null is returned and the table is
// unchanged.
HBITMAP MakeBitmap(const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage) {
    // A header inside a BMP file lies at byte 14: read it, never touch it in place.
    BITMAPINFOHEADER h;
    if (header) std::memcpy(&h, header, sizeof h);
    if (!header || !platform::DibReadable(h)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Bitmap bitmap;
    bitmap.width = h.biWidth;
    bitmap.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Without CBM_INIT or without bits, the bitmap stays black as filled here.
    bitmap.pixels.assign(static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height), 0);

    if ((init & CBM_INIT) && bits) {
        BITMAPINFOHEADER ih;
        if (info) std::memcpy(&ih, info, sizeof ih);
        if (!info || usage != DIB_RGB_COLORS || !platform::DibReadable(ih) || ih.biBitCount != h.biBitCount ||
            ih.biCompression != h.biCompression) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Colour table or masks follow the info header.
        const uint8_t* table = reinterpret_cast<const uint8_t*>(info) + ih.biSize;
        std::vector<uint32_t> palette;
        if (ih.biBitCount <= 8) {
            // A count of 0 means the full table, for example 16 colours at 4 bits. Each entry is
            // four bytes, blue first, and the mask below drops the unused fourth.
            size_t count = ih.biClrUsed ? ih.biClrUsed : (1u << ih.biBitCount);
            for (size_t i = 0; i < count; ++i) palette.push_back(Read32(table + 4 * i) & 0xFFFFFF);
        }
        // The 16-bit layout when no masks are given: five bits per colour with the top bit unused.
        Field red = FieldOf(0x7C00), green = FieldOf(0x03E0), blue = FieldOf(0x001F);
        if (ih.biBitCount == 32) {
            red = FieldOf(0xFF0000);
            green = FieldOf(0x00FF00);
            blue = FieldOf(0x0000FF);
        }
        if (ih.biCompression == BI_BITFIELDS) {
            // With the plain header the masks come right after it; longer headers hold them
            // inside, at the same offset from the start.
            const uint8_t* masks = ih.biSize == sizeof(BITMAPINFOHEADER)
                                       ? table
                                       : reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER);
            red = FieldOf(Read32(masks));
            green = FieldOf(Read32(masks + 4));
            blue = FieldOf(Read32(masks + 8));
            // A colour is one run of bits; other masks have no reading.
            for (const Field& f : {red, green, blue}) {
                // 0xF800 shifted down by 11 is 31, five ones, and passes. 0x0F0F counts 4 bits but
                // is not 15, so it fails. An empty mask passes and its colour reads as 0.
                if (f.bits < 32 && f.mask >> f.shift != (1u << f.bits) - 1) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return nullptr;
                }
            }
        }
        // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, so the stride is 32 bytes
        // and not 30.
        size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
        const uint8_t* data = static_cast<const uint8_t*>(bits);
        if (h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) {
            std::vector<uint8_t> index =
                DecodeRunLength(data, h.biSizeImage, bitmap.width, bitmap.height, h.biCompression == BI_RLE4);
            for (int row = 0; row < bitmap.height; ++row)
                for (int x = 0; x < bitmap.width; ++x) {
                    // The decoded rows run bottom-up, so the last one becomes the top row. An
                    // index beyond the colour table gives black.
                    uint8_t i = index[static_cast<size_t>(bitmap.height - 1 - row) * static_cast<size_t>(bitmap.width) +
                                      static_cast<size_t>(x)];
                    bitmap.pixels[static_cast<size_t>(row) * static_cast<size_t>(bitmap.width) + static_cast<size_t>(x)] =
                        i < palette.size() ? palette[i] : 0;
                }
        }
        // The compression test keeps this loop from running over run-length data, which was
        // decoded above.
        for (int row = 0; h.biCompression != BI_RLE8 && h.biCompression != BI_RLE4 && row < bitmap.height; ++row) {
            // Bottom-up unless the height is negative.
            int source = h.biHeight < 0 ? row : bitmap.height - 1 - row;
            const uint8_t* line = data + stride * static_cast<size_t>(source);
            uint32_t* out = &bitmap.pixels[static_cast<size_t>(row) * static_cast<size_t>(bitmap.width)];
            for (int x = 0; x < bitmap.width; ++x) {
                uint32_t value = 0;
                switch (h.biBitCount) {
                case 1:
                case 4:
                case 8: {
                    size_t bit = static_cast<size_t>(x) * h.biBitCount;
                    // The leftmost pixel sits in the highest bits. At 4 bits, pixel 1 has bit = 4
                    // and shift 0, the low half of byte 0; at 1 bit, pixel 10 is byte 1 shifted by
                    // 5.
                    unsigned index = (line[bit / 8] >> (8 - h.biBitCount - bit % 8)) & ((1u << h.biBitCount) - 1);
                    value = index < palette.size() ? palette[index] : 0;
                    break;
                }
                case 16: {
                    uint32_t v = line[2 * x] | line[2 * x + 1] << 8;
                    value = Scale(v, red) << 16 | Scale(v, green) << 8 | Scale(v, blue);
                    break;
                }
                case 24:
                    value = static_cast<uint32_t>(line[3 * x + 2]) << 16 | line[3 * x + 1] << 8 | line[3 * x];
                    // Stored blue, green, red.
                    break;
                case 32: {
                    uint32_t v = Read32(line + 4 * x);
                    value = Scale(v, red) << 16 | Scale(v, green) << 8 | Scale(v, blue);
                    break;
                }
                }
                out[x] = value;
            }
        }
    }
    // Taken only now, so a long decode does not hold up other threads.
    std::lock_guard<std::mutex> lock(bitmapMutex);
    uintptr_t handle = nextBitmap;
    nextBitmap += 4;
    Bitmaps().emplace(handle, std::move(bitmap));
    return reinterpret_cast<HBITMAP>(handle);
}

}  // namespace

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    // A header may declare far more pixels than memory holds: that is a
    // failed call, as on Windows, not an exception out of the layer.
    try {
        return MakeBitmap(header, init, bits, info, usage);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// FALSE for a handle that is not in the table, so a second delete of the same bitmap also gives
// FALSE.
BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> lock(bitmapMutex);
    return Bitmaps().erase(reinterpret_cast<uintptr_t>(object)) ? TRUE : FALSE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    std::lock_guard<std::mutex> lock(bitmapMutex);
    auto it = Bitmaps().find(reinterpret_cast<uintptr_t>(object));
    if (it == Bitmaps().end()) return 0;
    // A null buffer asks for the size needed.
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP b{};
    b.bmWidth = it->second.width;
    b.bmHeight = it->second.height;
    // Describes the stored 32-bit pixels, whatever depth the source had.
    b.bmWidthBytes = it->second.width * 4;
    b.bmPlanes = 1;
    b.bmBitsPixel = 32;
    std::memcpy(out, &b, sizeof(b));
    return sizeof(BITMAP);
}
