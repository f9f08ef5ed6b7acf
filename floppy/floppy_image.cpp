#include "floppy/floppy_image.h"

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/resources.h"
#include "floppy/trace.h"
#include "platform/win32/files.h"

namespace {

constexpr char kKernelMapName[] = "KERNEL  MAP";
constexpr char kReadmeName[] = "README  TXT";

// The highest cluster of the data area, and the FAT pair that holds it and
// the entry after it, lie inside one FAT copy.
constexpr int32_t kLastCluster = kFloppySectors - 1 - (kSystemSectors - kFirstCluster);
static_assert((kLastCluster / 2) * 3 + 3 <= kFatSize);

int64_t SectorsOf(uint32_t size) { return (int64_t{size} + kSectorSize - 1) / kSectorSize; }

// Positions the archive at offset and copies size bytes to destination in
// 512-byte pieces: the whole sectors, then the tail in a cleared piece.
bool CopyEntryData(HANDLE archive, uint32_t offset, uint32_t size, uint8_t* destination) {
    LONG high = 0;  // offsets of 2 GiB and more are not negative distances
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(archive, static_cast<LONG>(offset), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return false;
    uint8_t piece[kSectorSize];
    DWORD done = 0;
    for (uint32_t n = size / kSectorSize; n > 0; --n, destination += kSectorSize) {
        if (!ReadFile(archive, piece, kSectorSize, &done, nullptr) || done != kSectorSize)
            return false;
        std::memcpy(destination, piece, kSectorSize);
    }
    if (DWORD tail = size % kSectorSize; tail != 0) {
        std::memset(piece, 0, sizeof piece);
        if (!ReadFile(archive, piece, tail, &done, nullptr) || done != tail) return false;
        std::memcpy(destination, piece, kSectorSize);
    }
    return true;
}

// One locate-seek-read sequence under the archive lock: entry id goes to
// image + destination when all of its sectors fit into the image.
int32_t PlaceEntry(uint8_t* image, HANDLE archive, ResourceId id, int64_t destination,
                   uint32_t* size) {
    ArchiveSequence hold;
    uint32_t offset = LocateArchiveEntry(archive, id, size);
    if (archiveStatus != ArchiveOk) return FloppyArchiveUnreadable;
    if (destination + SectorsOf(*size) * kSectorSize > kFloppyImageSize) return FloppyImageOverflow;
    if (!CopyEntryData(archive, offset, *size, image + destination)) {
        archiveStatus = ArchiveIoError;
        return FloppyArchiveUnreadable;
    }
    return FloppyImageComplete;
}

// Writes the chain of clusters first to first + count - 1 into one FAT copy,
// pair by pair, each 3-byte pair whole from computed values.
void WriteChain(uint8_t* fat, int32_t first, int32_t count) {
    const int32_t last = first + count - 1;
    auto value = [&](int32_t entry) -> uint16_t {
        if (entry < first) return kFatEndOfChain;  // the even entry before an odd start
        if (entry > last) return kFatFree;         // the odd entry after an even end
        return entry == last ? kFatEndOfChain : static_cast<uint16_t>(entry + 1);
    };
    for (int32_t pair = first / 2; pair <= last / 2; ++pair) {
        uint16_t even = value(2 * pair), odd = value(2 * pair + 1);
        uint8_t* bytes = fat + 3 * pair;
        bytes[0] = static_cast<uint8_t>(even);
        bytes[1] = static_cast<uint8_t>((even >> 8) | (odd << 4));
        bytes[2] = static_cast<uint8_t>(odd >> 4);
    }
}

uint8_t* FirstFreeRootEntry(uint8_t* image) {
    for (int32_t i = 0; i < kRootDirectoryEntries; ++i) {
        uint8_t* slot = image + kRootDirectoryOffset + i * int32_t{sizeof(FatDirectoryEntry)};
        if (slot[0] == kDirectoryEnd || slot[0] == kDirectoryDeleted) return slot;
    }
    return nullptr;
}

}  // namespace

uint16_t FatTimeWord(const SYSTEMTIME& time) {
    return static_cast<uint16_t>((time.wHour << 11) | ((time.wMinute & 0x3F) << 5) |
                                 ((time.wSecond / 2) & 0x1F));
}

uint16_t FatDateWord(const SYSTEMTIME& time) {
    // (year - 1980) modulo 128: the mask gives the non-negative residue.
    return static_cast<uint16_t>((((time.wYear - 1980) & 0x7F) << 9) | ((time.wMonth & 0x0F) << 5) |
                                 (time.wDay & 0x1F));
}

bool AddFileToImage(uint8_t* image, int32_t dataOffset, int32_t wholeSectors, int32_t tailBytes,
                    const char* name, bool systemFile) {
    if (image == nullptr || name == nullptr || wholeSectors < 0 || tailBytes < 0 ||
        tailBytes >= kSectorSize)
        return false;
    const int64_t clusters = int64_t{wholeSectors} + (tailBytes > 0 ? 1 : 0);
    if (dataOffset < kSystemSectors * kSectorSize || dataOffset % kSectorSize != 0 ||
        dataOffset + clusters * kSectorSize > kFloppyImageSize)
        return false;
    uint8_t* slot = FirstFreeRootEntry(image);
    if (slot == nullptr) return false;

    const int32_t first = (dataOffset - kClusterBase) / kSectorSize;
    if (clusters > 0) {
        WriteChain(image + kFatCopy1Offset, first, static_cast<int32_t>(clusters));
        WriteChain(image + kFatCopy2Offset, first, static_cast<int32_t>(clusters));
    }

    SYSTEMTIME now;
    GetSystemTime(&now);
    FatDirectoryEntry entry{};
    size_t length = 0;
    while (length < sizeof entry.name && name[length] != '\0') ++length;
    std::memset(entry.name, ' ', sizeof entry.name);
    std::memcpy(entry.name, name, length);
    entry.attributes = systemFile ? kAttributeReadOnly | kAttributeHidden | kAttributeSystem : 0;
    entry.creationTime = entry.writeTime = FatTimeWord(now);
    entry.creationDate = entry.lastAccessDate = entry.writeDate = FatDateWord(now);
    // An empty file owns no cluster: FAT requires first cluster 0 for it.
    entry.firstCluster = clusters > 0 ? static_cast<uint16_t>(first) : 0;
    entry.fileSize = static_cast<uint32_t>(wholeSectors) * kSectorSize + static_cast<uint32_t>(tailBytes);
    std::memcpy(slot, &entry, sizeof entry);
    return true;
}

int32_t ComposeFloppyImage(uint8_t* image, HANDLE archive) {
    if (image == nullptr) return FloppyImageNull;

    uint32_t baseSize = 0, mapSize = 0, readmeSize = 0;
    if (int32_t result = PlaceEntry(image, archive, kBaseFloppyImage, 0, &baseSize)) return result;
    if (baseSize % kSectorSize != 0) return FloppyBaseNotWholeSectors;
    if (baseSize < uint32_t{kSystemSectors * kSectorSize}) return FloppyBaseTooShort;

    const int64_t mapOffset = baseSize;
    if (int32_t result = PlaceEntry(image, archive, kKernelMapFile, mapOffset, &mapSize)) return result;
    // Placed whole inside the image, so every offset and count below fits in 32 bits.
    if (!AddFileToImage(image, static_cast<int32_t>(mapOffset), static_cast<int32_t>(mapSize / kSectorSize),
                        static_cast<int32_t>(mapSize % kSectorSize), kKernelMapName, true))
        return FloppyRootDirectoryFull;

    const int64_t readmeOffset = mapOffset + SectorsOf(mapSize) * kSectorSize;
    if (int32_t result = PlaceEntry(image, archive, kReadmeFile, readmeOffset, &readmeSize))
        return result;
    if (!AddFileToImage(image, static_cast<int32_t>(readmeOffset),
                        static_cast<int32_t>(readmeSize / kSectorSize),
                        static_cast<int32_t>(readmeSize % kSectorSize), kReadmeName, false))
        return FloppyRootDirectoryFull;

    Trace("done\n");

    const int64_t usedSectors = readmeOffset / kSectorSize + SectorsOf(readmeSize);
    if (usedSectors == kFloppySectors) return FloppyImageFull;  // every sector holds an entry
    std::memset(image + usedSectors * kSectorSize, kFillByte,
                static_cast<size_t>(kFloppySectors - usedSectors) * kSectorSize);
    return FloppyImageComplete;
}
