// On-disk structures of the CD image: ISO 9660 (ECMA-119) volume descriptors,
// directory and path table records, and the El Torito boot record and catalog.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "on-disk fields are little-endian");

// Reverses the four bytes of a 32-bit value.
constexpr uint32_t SwapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

constexpr uint16_t SwapBytes16(uint16_t value) {
    return static_cast<uint16_t>((value >> 8) | (value << 8));
}

namespace iso {

constexpr int32_t kSectorSize = 2048;  // logical sector = logical block (ECMA-119 6.1.2)

#pragma pack(push, 1)

// ECMA-119 7.2.3 and 7.3.3: the value little-endian, then big-endian.
struct BothEndian16 {
    uint16_t little;
    uint16_t big;
    void Set(uint16_t value) {
        little = value;
        big = SwapBytes16(value);
    }
};

struct BothEndian32 {
    uint32_t little;
    uint32_t big;
    void Set(uint32_t value) {
        little = value;
        big = SwapBytes32(value);
    }
};

// ECMA-119 7.3.2: a big-endian 32-bit field.
struct BigEndian32 {
    uint32_t stored;
    void Set(uint32_t value) { stored = SwapBytes32(value); }
};

struct BigEndian16 {
    uint16_t stored;
    void Set(uint16_t value) { stored = SwapBytes16(value); }
};

// ECMA-119 9.1.5: recording date and time of a directory record.
struct RecordingDate {
    uint8_t yearsSince1900;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    int8_t greenwichOffset;  // 15-minute units
};

// ECMA-119 8.4.26.1: volume date and time, 16 digits and the Greenwich offset.
struct VolumeDate {
    char digits[16];  // YYYYMMDDHHMMSSCC, CC the hundredths
    int8_t greenwichOffset;
};

// ECMA-119 9.1: a directory record up to its File Identifier.
struct DirectoryRecord {
    uint8_t length;                   // 9.1.1
    uint8_t extendedAttributeLength;  // 9.1.2
    BothEndian32 extent;              // 9.1.3
    BothEndian32 dataLength;          // 9.1.4
    RecordingDate recorded;           // 9.1.5
    uint8_t flags;                    // 9.1.6
    uint8_t fileUnitSize;             // 9.1.7
    uint8_t interleaveGap;            // 9.1.8
    BothEndian16 volumeSequenceNumber;  // 9.1.9
    uint8_t identifierLength;         // 9.1.10
    // 9.1.11: the File Identifier follows.
};

// A directory record with a one-byte identifier: the root record of a volume
// descriptor (ECMA-119 8.4.18) and the "." and ".." records (6.8.2.2).
struct RootDirectoryRecord {
    DirectoryRecord record;
    uint8_t identifier;
};

// ECMA-119 8.4 (Primary Volume Descriptor) and 8.5 (Supplementary Volume
// Descriptor): one layout, the SVD using the bytes the PVD leaves unused.
struct VolumeDescriptor {
    uint8_t type;                     // 8.4.1
    char standardIdentifier[5];       // 8.4.2
    uint8_t version;                  // 8.4.3
    uint8_t volumeFlags;              // 8.5.3 (unused in the PVD)
    char systemIdentifier[32];        // 8.4.5
    char volumeIdentifier[32];        // 8.4.6
    uint8_t unused72[8];              // 8.4.7
    BothEndian32 volumeSpaceSize;     // 8.4.8
    uint8_t escapeSequences[32];      // 8.5.6 (unused in the PVD)
    BothEndian16 volumeSetSize;       // 8.4.10
    BothEndian16 volumeSequenceNumber;  // 8.4.11
    BothEndian16 logicalBlockSize;    // 8.4.12
    BothEndian32 pathTableSize;       // 8.4.13
    uint32_t typeLPathTable;          // 8.4.14, little-endian
    uint32_t optionalTypeLPathTable;  // 8.4.15
    BigEndian32 typeMPathTable;       // 8.4.16
    BigEndian32 optionalTypeMPathTable;  // 8.4.17
    RootDirectoryRecord root;         // 8.4.18
    char volumeSetIdentifier[128];    // 8.4.19
    char publisherIdentifier[128];    // 8.4.20
    char dataPreparerIdentifier[128]; // 8.4.21
    char applicationIdentifier[128];  // 8.4.22
    char copyrightFileIdentifier[37]; // 8.4.23
    char abstractFileIdentifier[37];  // 8.4.24
    char bibliographicFileIdentifier[37];  // 8.4.25
    VolumeDate creation;              // 8.4.26
    VolumeDate modification;          // 8.4.27
    VolumeDate expiration;            // 8.4.28
    VolumeDate effective;             // 8.4.29
    uint8_t fileStructureVersion;     // 8.4.30
    uint8_t reserved882;              // 8.4.31
    uint8_t applicationUse[512];      // 8.4.32
    uint8_t reserved1395[653];        // 8.4.33
};

// ECMA-119 8.3: Volume Descriptor Set Terminator, and the common header of
// every volume descriptor (8.1).
struct VolumeDescriptorHeader {
    uint8_t type;
    char standardIdentifier[5];
    uint8_t version;
};

// El Torito 1.0, Boot Record Volume Descriptor (an ECMA-119 8.2 Boot Record).
struct BootRecordDescriptor {
    uint8_t bootRecordIndicator;      // 0
    char standardIdentifier[5];       // "CD001"
    uint8_t version;                  // 1
    char bootSystemIdentifier[32];    // "EL TORITO SPECIFICATION", zero-padded
    uint8_t bootIdentifier[32];
    uint32_t bootCatalogSector;       // absolute sector of the catalog, little-endian
    uint8_t unused[1973];
};

// El Torito 1.0, Validation Entry of the boot catalog.
struct ValidationEntry {
    uint8_t headerId;    // 1
    uint8_t platformId;  // 0: 80x86
    uint16_t reserved;
    char idString[24];   // maker of the CD
    uint16_t checksum;   // the 16 words of the entry add up to 0
    uint8_t key55;
    uint8_t keyAA;
};

// El Torito 1.0, Initial/Default Entry of the boot catalog.
struct InitialEntry {
    uint8_t bootIndicator;  // 0x88 bootable
    uint8_t mediaType;      // 2: 1.44 MB diskette emulation
    uint16_t loadSegment;
    uint8_t systemType;
    uint8_t unused;
    uint16_t sectorCount;   // 512-byte virtual sectors loaded
    uint32_t loadRba;       // first sector of the boot image
    uint8_t unused2[20];
};

// ECMA-119 9.4: a path table record with a one-byte Directory Identifier and
// its padding byte. Location and parent are in the table's byte order.
struct PathTableRecord {
    uint8_t identifierLength;         // 9.4.1
    uint8_t extendedAttributeLength;  // 9.4.2
    uint32_t extent;                  // 9.4.3
    uint16_t parentDirectoryNumber;   // 9.4.4
    uint8_t identifier;               // 9.4.5
    uint8_t padding;                  // 9.4.6
};

#pragma pack(pop)

static_assert(sizeof(BothEndian16) == 4 && sizeof(BothEndian32) == 8);
static_assert(sizeof(RecordingDate) == 7);
static_assert(sizeof(VolumeDate) == 17);

static_assert(sizeof(DirectoryRecord) == 33);
static_assert(offsetof(DirectoryRecord, extent) == 2);
static_assert(offsetof(DirectoryRecord, dataLength) == 10);
static_assert(offsetof(DirectoryRecord, recorded) == 18);
static_assert(offsetof(DirectoryRecord, flags) == 25);
static_assert(offsetof(DirectoryRecord, volumeSequenceNumber) == 28);
static_assert(offsetof(DirectoryRecord, identifierLength) == 32);
static_assert(sizeof(RootDirectoryRecord) == 34);

static_assert(sizeof(VolumeDescriptor) == kSectorSize);
static_assert(offsetof(VolumeDescriptor, volumeFlags) == 7);
static_assert(offsetof(VolumeDescriptor, systemIdentifier) == 8);
static_assert(offsetof(VolumeDescriptor, volumeIdentifier) == 40);
static_assert(offsetof(VolumeDescriptor, volumeSpaceSize) == 80);
static_assert(offsetof(VolumeDescriptor, escapeSequences) == 88);
static_assert(offsetof(VolumeDescriptor, volumeSetSize) == 120);
static_assert(offsetof(VolumeDescriptor, volumeSequenceNumber) == 124);
static_assert(offsetof(VolumeDescriptor, logicalBlockSize) == 128);
static_assert(offsetof(VolumeDescriptor, pathTableSize) == 132);
static_assert(offsetof(VolumeDescriptor, typeLPathTable) == 140);
static_assert(offsetof(VolumeDescriptor, optionalTypeLPathTable) == 144);
static_assert(offsetof(VolumeDescriptor, typeMPathTable) == 148);
static_assert(offsetof(VolumeDescriptor, optionalTypeMPathTable) == 152);
static_assert(offsetof(VolumeDescriptor, root) == 156);
static_assert(offsetof(VolumeDescriptor, volumeSetIdentifier) == 190);
static_assert(offsetof(VolumeDescriptor, publisherIdentifier) == 318);
static_assert(offsetof(VolumeDescriptor, dataPreparerIdentifier) == 446);
static_assert(offsetof(VolumeDescriptor, applicationIdentifier) == 574);
static_assert(offsetof(VolumeDescriptor, copyrightFileIdentifier) == 702);
static_assert(offsetof(VolumeDescriptor, abstractFileIdentifier) == 739);
static_assert(offsetof(VolumeDescriptor, bibliographicFileIdentifier) == 776);
static_assert(offsetof(VolumeDescriptor, creation) == 813);
static_assert(offsetof(VolumeDescriptor, modification) == 830);
static_assert(offsetof(VolumeDescriptor, expiration) == 847);
static_assert(offsetof(VolumeDescriptor, effective) == 864);
static_assert(offsetof(VolumeDescriptor, fileStructureVersion) == 881);
static_assert(offsetof(VolumeDescriptor, applicationUse) == 883);

static_assert(sizeof(VolumeDescriptorHeader) == 7);

static_assert(sizeof(BootRecordDescriptor) == kSectorSize);
static_assert(offsetof(BootRecordDescriptor, bootSystemIdentifier) == 7);
static_assert(offsetof(BootRecordDescriptor, bootIdentifier) == 39);
static_assert(offsetof(BootRecordDescriptor, bootCatalogSector) == 71);

static_assert(sizeof(ValidationEntry) == 32);
static_assert(offsetof(ValidationEntry, idString) == 4);
static_assert(offsetof(ValidationEntry, checksum) == 28);
static_assert(offsetof(ValidationEntry, key55) == 30);
static_assert(sizeof(InitialEntry) == 32);
static_assert(offsetof(InitialEntry, loadSegment) == 2);
static_assert(offsetof(InitialEntry, systemType) == 4);
static_assert(offsetof(InitialEntry, sectorCount) == 6);
static_assert(offsetof(InitialEntry, loadRba) == 8);

static_assert(sizeof(PathTableRecord) == 10);
static_assert(offsetof(PathTableRecord, extent) == 2);
static_assert(offsetof(PathTableRecord, parentDirectoryNumber) == 6);
static_assert(offsetof(PathTableRecord, identifier) == 8);

}  // namespace iso
