// Counting the cylinder-sized blocks of a floppy image that hold data.
#pragma once

#include <cstdint>

#include "floppy/floppy_image.h"

// One cylinder of a 1.44 MB floppy: 512 x 18 x 2 bytes; the image holds 80.
constexpr int32_t kWriteBlockSize = kSectorSize * 18 * 2;
constexpr int32_t kWriteBlocks = kFloppyImageSize / kWriteBlockSize;
static_assert(kWriteBlockSize == 18432 && kWriteBlocks == 80);
// The composer's fill byte four times.
constexpr DWORD kFillWord = 0xF6F6F6F6;

// True when any of the length / 4 words of block differs from the fill word.
bool BlockHasData(const DWORD* block, DWORD length);

// 1 + the highest block among 1 to 79 that holds data (1 when none does, 80
// when block 79 does): the blocks a floppy job writes. Block 0 is always
// written, and an all-fill block between blocks of data is written too.
int32_t CountDataBlocks(const uint8_t* image);

// Composes the image with archiveHandle and counts its data blocks; the
// composer's result is not examined (bytes it left unwritten count as data).
// When the image cannot be allocated, every block is counted: 80.
int32_t CountWriteBlocks();
