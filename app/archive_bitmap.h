// The banner picture of the archive as a bitmap.
#pragma once

#include "archive/archive.h"
#include "platform/afx/wingdi.h"

// The banner: the BMP file stored under `id`, as a bitmap compatible with
// the screen; null when it is missing or is no BMP file this can read.
HBITMAP LoadArchiveBitmap(HANDLE handle, ResourceId id);
