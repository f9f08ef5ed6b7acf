// Sectors 17 and 20: the El Torito boot record and the boot catalog, whose one
// entry emulates a 1.44 MB floppy from the boot image at sector 27.
#include <cstring>

#include "iso/iso_build.h"

namespace iso {
namespace {

constexpr char kBootSystemIdentifier[] = "EL TORITO SPECIFICATION";
constexpr char kCatalogIdString[] = "Tarvo Software";
static_assert(sizeof kCatalogIdString - 1 <= sizeof(ValidationEntry::idString));

constexpr uint8_t kPlatform80x86 = 0;
constexpr uint8_t kBootable = 0x88;
constexpr uint8_t kMediaFloppy144 = 2;
constexpr uint16_t kLoadSegment = 0x07C0;
constexpr uint8_t kSystemType = 6;
constexpr uint16_t kVirtualSectors = 1;  // one 512-byte sector is loaded

// The two's complement of the sum of the entry's 16 little-endian words.
uint16_t ValidationChecksum(const ValidationEntry& entry) {
    uint8_t bytes[sizeof entry];
    std::memcpy(bytes, &entry, sizeof entry);
    uint16_t sum = 0;
    for (size_t i = 0; i < sizeof bytes; i += 2)
        sum = static_cast<uint16_t>(sum + (bytes[i] | bytes[i + 1] << 8));
    return static_cast<uint16_t>(0x10000 - sum);
}

}  // namespace

void WriteBootRecord(uint8_t* sector) {
    auto* d = reinterpret_cast<BootRecordDescriptor*>(sector);
    d->bootRecordIndicator = 0;
    std::memcpy(d->standardIdentifier, "CD001", sizeof d->standardIdentifier);
    d->version = 1;
    std::memcpy(d->bootSystemIdentifier, kBootSystemIdentifier, sizeof kBootSystemIdentifier - 1);
    d->bootCatalogSector = kBootCatalogSector;
}

void WriteBootCatalog(uint8_t* sector) {
    auto* validation = reinterpret_cast<ValidationEntry*>(sector);
    validation->headerId = 1;
    validation->platformId = kPlatform80x86;
    std::memcpy(validation->idString, kCatalogIdString, sizeof kCatalogIdString - 1);
    validation->key55 = 0x55;
    validation->keyAA = 0xAA;
    validation->checksum = 0;
    validation->checksum = ValidationChecksum(*validation);

    auto* initial = reinterpret_cast<InitialEntry*>(sector + sizeof(ValidationEntry));
    initial->bootIndicator = kBootable;
    initial->mediaType = kMediaFloppy144;
    initial->loadSegment = kLoadSegment;
    initial->systemType = kSystemType;
    initial->sectorCount = kVirtualSectors;
    initial->loadRba = kBootImageSector;
}

}  // namespace iso
