// The DIB header checks that the sizes here (gdi.cpp) and the Linux bitmaps
// (linux/gdi.cpp) share.
#pragma once

#include "platform/afx/wingdi.h"

namespace platform {

// Whether CreateDIBitmap reads a DIB with this header: its size, planes, bit
// count and compression.
bool DibReadable(const BITMAPINFOHEADER& header);

}  // namespace platform
