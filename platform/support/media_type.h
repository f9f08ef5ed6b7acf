// Disk media types by their Windows names and values.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
// The names give the width in inches, the capacity and the bytes per sector: F3_1Pt44_512 is
// 3.5-inch, 1.44 MB, 512. The int base gives the four bytes that DISK_GEOMETRY's layout counts on.
enum MEDIA_TYPE : int {
    Unknown = 0,
    F5_1Pt2_512 = 1,
    F3_1Pt44_512 = 2,
    F3_2Pt88_512 = 3,
    F3_20Pt8_512 = 4,
    F3_720_512 = 5,
    F5_360_512 = 6,
    F5_320_512 = 7,
    F5_320_1024 = 8,
    F5_180_512 = 9,
    F5_160_512 = 10,
    RemovableMedia = 11,
    FixedMedia = 12,
    F3_120M_512 = 13,
    F3_640_512 = 14,
    F5_640_512 = 15,
    F5_720_512 = 16,
    F3_1Pt2_512 = 17,
    F3_1Pt23_1024 = 18,
    F5_1Pt23_1024 = 19,
    F3_128Mb_512 = 20,
    F3_230Mb_512 = 21,
    F8_256_128 = 22,
    F3_200Mb_512 = 23,
    F3_240M_512 = 24,
    F3_32M_512 = 25,
};
#endif  // _WIN32
