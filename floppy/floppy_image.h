// The boot floppy image: a 1.44 MB FAT12 floppy composed in memory from the
// archive's base image, kernel map and readme.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/base.h"
#include "platform/win32/time.h"

// Fixed 1.44 MB FAT12 layout; the boot sector's parameters are never read.
constexpr int32_t kSectorSize = 512;
constexpr int32_t kFloppySectors = 2880;
constexpr int32_t kFloppyImageSize = kFloppySectors * kSectorSize;  // 1,474,560
constexpr int32_t kFatCopy1Offset = 1 * kSectorSize;                // sectors 1 to 9
constexpr int32_t kFatCopy2Offset = 10 * kSectorSize;               // sectors 10 to 18
constexpr int32_t kFatSize = 9 * kSectorSize;
constexpr int32_t kRootDirectoryOffset = 19 * kSectorSize;  // sectors 19 to 32
constexpr int32_t kRootDirectoryEntries = 224;
constexpr int32_t kSystemSectors = 33;  // boot sector, both FATs, root directory
// Cluster n (n >= 2) is sector 31 + n: the data area starts at cluster 2.
constexpr int32_t kClusterBase = (kSystemSectors - 2) * kSectorSize;  // 15,872
constexpr int32_t kFirstCluster = 2;
constexpr uint8_t kFillByte = 0xF6;

constexpr uint16_t kFatEndOfChain = 0xFFF;
constexpr uint16_t kFatFree = 0x000;

constexpr uint8_t kDirectoryEnd = 0x00;      // first name byte: no entry here or after
constexpr uint8_t kDirectoryDeleted = 0xE5;  // first name byte: deleted entry

constexpr uint8_t kAttributeReadOnly = 0x01;
constexpr uint8_t kAttributeHidden = 0x02;
constexpr uint8_t kAttributeSystem = 0x04;

static_assert(std::endian::native == std::endian::little, "on-disk fields are little-endian");

#pragma pack(push, 1)
// A FAT root directory entry; times and dates in the FAT word encoding.
struct FatDirectoryEntry {
    char name[11];              // 0: 8 + 3 characters, space-padded
    uint8_t attributes;         // 11
    uint8_t reserved;           // 12
    uint8_t creationTenths;     // 13
    uint16_t creationTime;      // 14
    uint16_t creationDate;      // 16
    uint16_t lastAccessDate;    // 18
    uint16_t firstClusterHigh;  // 20
    uint16_t writeTime;         // 22
    uint16_t writeDate;         // 24
    uint16_t firstCluster;      // 26
    uint32_t fileSize;          // 28
};
#pragma pack(pop)
static_assert(sizeof(FatDirectoryEntry) == 32);
static_assert(offsetof(FatDirectoryEntry, attributes) == 11);
static_assert(offsetof(FatDirectoryEntry, creationTime) == 14);
static_assert(offsetof(FatDirectoryEntry, creationDate) == 16);
static_assert(offsetof(FatDirectoryEntry, lastAccessDate) == 18);
static_assert(offsetof(FatDirectoryEntry, firstClusterHigh) == 20);
static_assert(offsetof(FatDirectoryEntry, writeTime) == 22);
static_assert(offsetof(FatDirectoryEntry, writeDate) == 24);
static_assert(offsetof(FatDirectoryEntry, firstCluster) == 26);
static_assert(offsetof(FatDirectoryEntry, fileSize) == 28);
static_assert(kRootDirectoryEntries * sizeof(FatDirectoryEntry) == 14 * kSectorSize);

// Results of ComposeFloppyImage.
enum FloppyImageResult : int32_t {
    FloppyImageComplete = 0,
    FloppyImageNull = 1,            // no buffer; nothing was done
    FloppyBaseNotWholeSectors = 2,  // entry 10002 is not a whole number of sectors
    FloppyImageFull = 3,            // the entries take exactly 2,880 sectors: complete, no fill
    FloppyArchiveUnreadable = 4,    // an entry cannot be located or read; archiveStatus says why
    FloppyBaseTooShort = 5,         // entry 10002 lacks the 33 system sectors
    FloppyRootDirectoryFull = 6,    // no free root directory entry for a file
    FloppyImageOverflow = 7,        // the entries need more than 2,880 sectors
};

// True for the results whose image is whole: every one of its 1,474,560
// bytes has been composed (with fill, or without room for any).
constexpr bool FloppyImageWhole(int32_t result) {
    return result == FloppyImageComplete || result == FloppyImageFull;
}

// Composes the floppy into image (at least kFloppyImageSize bytes, need not be
// cleared), reading entries 10002, 10003 and 10000 from archive under the
// archive lock. With result 0 or 3 every byte of the image has been written;
// with any other result the image's content is undefined, and nothing outside the
// image's 1,474,560 bytes is ever written. With result 4 archiveStatus holds
// the failure, left for the caller to take. Prints "done\n" once all three
// files are in place.
int32_t ComposeFloppyImage(uint8_t* image, HANDLE archive);
// The same; with a whole base placed, `baseChains` (when given) is what
// FindBadBaseChain says of it, looked at in the image before the two files
// are added, so that the base is read once.
int32_t ComposeFloppyImage(uint8_t* image, HANDLE archive, std::string* baseChains);

// Links a file whose data lie at dataOffset (a sector boundary in the data
// area) into both FAT copies and the first free root directory entry, with
// the current UTC time. A file of size 0 gets no FAT entry and first cluster
// 0. Returns false, having written nothing, when the file does not lie in the
// data area or the root directory has no free entry.
bool AddFileToImage(uint8_t* image, int32_t dataOffset, int32_t wholeSectors, int32_t tailBytes,
                    const char* name, bool systemFile);

// The first FAT chain of a base image (FAT copy 1) that reaches a cluster
// outside the image's own sectors, or one that another chain or the chain
// itself already holds, in words ("the chain of VELK.SYS leaves the base
// image's 900 sectors at cluster 870"); empty when there is none. The files
// of the root directory come first, then chains no entry of it starts, then
// loops that nothing leads into. Only a base of whole sectors with the 33
// system sectors is looked at.
std::string FindBadBaseChain(const uint8_t* base, size_t size);

// n rounded up to the next multiple of 512, with truncating division.
constexpr int32_t RoundUpToSector(int32_t n) {
    return static_cast<int32_t>((int64_t{n} + kSectorSize - 1) / kSectorSize * kSectorSize);
}

// FAT time and date words of a time: hour in bits 11 to 15, minute in 5 to 10,
// second / 2 in 0 to 4; year - 1980 modulo 128 in bits 9 to 15, month in 5 to 8,
// day in 0 to 4.
uint16_t FatTimeWord(const SYSTEMTIME& time);
uint16_t FatDateWord(const SYSTEMTIME& time);
