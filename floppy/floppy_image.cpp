#include "floppy/floppy_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "archive/resources.h"
#include "platform/support/trace.h"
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

uint16_t FatEntry(const uint8_t* fat, int32_t n) {
    const uint8_t* pair = fat + 3 * (n / 2);
    return n % 2 == 0 ? static_cast<uint16_t>(pair[0] | (pair[1] & 0x0F) << 8)
                      : static_cast<uint16_t>(pair[1] >> 4 | pair[2] << 4);
}

// Changes entry n alone; the other entry of its 3-byte pair keeps its value.
void SetFatEntry(uint8_t* fat, int32_t n, uint16_t value) {
    uint8_t* pair = fat + 3 * (n / 2);
    if (n % 2 == 0) {
        pair[0] = static_cast<uint8_t>(value);
        pair[1] = static_cast<uint8_t>((pair[1] & 0xF0) | (value >> 8 & 0x0F));
    } else {
        pair[1] = static_cast<uint8_t>((pair[1] & 0x0F) | (value << 4 & 0xF0));
        pair[2] = static_cast<uint8_t>(value >> 4);
    }
}

// Writes the chain of clusters first to first + count - 1 into one FAT copy.
void WriteChain(uint8_t* fat, int32_t first, int32_t count) {
    const int32_t last = first + count - 1;
    for (int32_t c = first; c <= last; ++c)
        SetFatEntry(fat, c, c == last ? kFatEndOfChain : static_cast<uint16_t>(c + 1));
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

namespace {

constexpr uint16_t kFatFirstEnd = 0xFF8;   // 0xFF8 to 0xFFF end a chain
constexpr uint16_t kFatFirstReserved = 0xFF0;  // 0xFF0 to 0xFF7: reserved and bad clusters
constexpr uint8_t kAttributeVolume = 0x08;
constexpr uint8_t kAttributeLongName = 0x0F;

std::string RootEntryName(const uint8_t* slot) {
    std::string name;
    for (int i = 0; i < 8 && slot[i] != ' '; ++i) name += static_cast<char>(slot[i]);
    std::string extension;
    for (int i = 8; i < 11 && slot[i] != ' '; ++i) extension += static_cast<char>(slot[i]);
    if (!extension.empty()) name += "." + extension;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return name;
}

}  // namespace

std::string FindBadBaseChain(const uint8_t* base, size_t size) {
    if (base == nullptr || size % kSectorSize != 0 || size < size_t{kSystemSectors} * kSectorSize) return "";
    const int64_t sectors = static_cast<int64_t>(size / kSectorSize);
    // The clusters the base holds: cluster c is sector 31 + c.
    const int64_t lastOwn = std::min<int64_t>(sectors - 1 - (kSystemSectors - kFirstCluster), kLastCluster);
    const uint8_t* fat = base + kFatCopy1Offset;
    std::vector<int> owner(kLastCluster + 1, -1);  // the chain that holds a cluster
    std::vector<std::string> names;
    std::vector<bool> pointedAt(kLastCluster + 1, false);
    for (int32_t c = kFirstCluster; c <= kLastCluster; ++c) {
        uint16_t next = FatEntry(fat, c);
        if (next >= kFirstCluster && next <= kLastCluster) pointedAt[next] = true;
    }
    auto walk = [&](const std::string& name, int32_t first) -> std::string {
        const int self = static_cast<int>(names.size());
        names.push_back(name);
        for (int32_t c = first;;) {
            if (c < kFirstCluster || c > lastOwn)
                return name + " leaves the base image's " + std::to_string(sectors) + " sectors at cluster " +
                       std::to_string(c);
            if (owner[c] == self) return name + " runs in a loop at cluster " + std::to_string(c);
            if (owner[c] >= 0) return name + " crosses " + names[owner[c]] + " at cluster " + std::to_string(c);
            owner[c] = self;
            uint16_t next = FatEntry(fat, c);
            if (next == kFatFree || next >= kFatFirstReserved) return "";  // its end (or a break fsck.fat tells)
            c = next;
        }
    };
    for (int32_t i = 0; i < kRootDirectoryEntries; ++i) {
        const uint8_t* slot = base + kRootDirectoryOffset + i * int32_t{sizeof(FatDirectoryEntry)};
        if (slot[0] == kDirectoryEnd) break;
        if (slot[0] == kDirectoryDeleted || slot[11] == kAttributeLongName || (slot[11] & kAttributeVolume)) continue;
        const int32_t first = slot[26] | slot[27] << 8;
        if (first == 0) continue;  // an empty file
        if (std::string bad = walk("the chain of " + RootEntryName(slot), first); !bad.empty()) return bad;
    }
    // Chains no other cluster points into first; what is left holds a loop
    // that no chain starts.
    for (const bool heads : {true, false}) {
        for (int32_t c = kFirstCluster; c <= kLastCluster; ++c) {
            const uint16_t entry = FatEntry(fat, c);
            // A free cluster, or a lone mark of a bad or reserved one.
            if (owner[c] >= 0 || (heads && pointedAt[c]) || entry == kFatFree ||
                (entry >= kFatFirstReserved && entry < kFatFirstEnd))
                continue;
            if (std::string bad = walk("the chain at cluster " + std::to_string(c), c); !bad.empty()) return bad;
        }
    }
    return "";
}

int32_t ComposeFloppyImage(uint8_t* image, HANDLE archive) { return ComposeFloppyImage(image, archive, nullptr); }

int32_t ComposeFloppyImage(uint8_t* image, HANDLE archive, std::string* baseChains) {
    if (baseChains) baseChains->clear();
    if (image == nullptr) return FloppyImageNull;

    uint32_t baseSize = 0, mapSize = 0, readmeSize = 0;
    if (int32_t result = PlaceEntry(image, archive, kBaseFloppyImage, 0, &baseSize)) return result;
    if (baseSize % kSectorSize != 0) return FloppyBaseNotWholeSectors;
    if (baseSize < uint32_t{kSystemSectors * kSectorSize}) return FloppyBaseTooShort;
    if (baseChains) *baseChains = FindBadBaseChain(image, baseSize);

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
