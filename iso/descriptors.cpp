// Sectors 16, 18 and 19: the Primary Volume Descriptor, the Joliet
// Supplementary Volume Descriptor and the set terminator; the build time.
#include <cstdio>
#include <cstring>

#include "iso/iso_build.h"

namespace iso {
namespace {

// Fills the sectors of the primary descriptor, the Joliet descriptor and the set terminator, and
// turns one SYSTEMTIME into the two date forms the image uses. Both volume descriptors take their
// header and shared fields from the same helpers; they differ in type, sector numbers, escape
// sequence and text encoding. The writers set only part of the sector and rely on the rest being
// zero already, as ImageWriter::AppendSector leaves it.
constexpr char kStandardIdentifier[5] = {'C', 'D', '0', '0', '1'};
constexpr uint8_t kPrimaryType = 1;
constexpr uint8_t kSupplementaryType = 2;
constexpr uint8_t kTerminatorType = 255;
constexpr uint8_t kDescriptorVersion = 1;
constexpr uint32_t kPathTableSize = sizeof(PathTableRecord);  // the root's record alone
// Joliet UCS-2 Level 3 (ISO 2022 escape "%/E").
constexpr uint8_t kJolietEscape[3] = {0x25, 0x2F, 0x45};

// N is deduced from the array, so the whole field is filled and no terminating zero is left.
template <size_t N>
void FillSpaces(char (&field)[N]) {
    std::memset(field, ' ', N);
}

// UCS-2 big-endian spaces over the first `characters` pairs of the field.
template <size_t N>
void FillWideSpaces(char (&field)[N], size_t characters) {
    // The second condition keeps both bytes of a pair inside the field: with N = 37, i = 17 writes
    // bytes 34 and 35, while i = 18 would need byte 37, so byte 36 keeps its value.
    for (size_t i = 0; i < characters && 2 * i + 1 < N; ++i) {
        field[2 * i] = 0x00;
        field[2 * i + 1] = ' ';
    }
}

void FillHeader(VolumeDescriptor* d, uint8_t type) {
    d->type = type;
    std::memcpy(d->standardIdentifier, kStandardIdentifier, sizeof kStandardIdentifier);
    d->version = kDescriptorVersion;
}

// The fields both descriptors share: numbers, root record, dates.
void FillCommon(VolumeDescriptor* d, uint32_t volumeSpaceSize, int32_t root, int32_t lPath,
                int32_t mPath, const BuildTime& time) {
    d->volumeSpaceSize.Set(volumeSpaceSize);
    d->volumeSetSize.Set(1);
    d->volumeSequenceNumber.Set(1);
    d->logicalBlockSize.Set(kSectorSize);
    d->pathTableSize.Set(kPathTableSize);
    // Stored unswapped because iso_format.h asserts a little-endian host; the type M location
    // below is swapped by its Set.
    d->typeLPathTable = static_cast<uint32_t>(lPath);
    d->optionalTypeLPathTable = 0;
    d->typeMPathTable.Set(static_cast<uint32_t>(mPath));
    d->optionalTypeMPathTable.Set(0);
    FillRootRecord(&d->root, root, time.recorded, 0x00);
    d->creation = time.volume;
    d->modification = time.volume;
    d->expiration = time.volume;
    d->effective = time.volume;
    d->fileStructureVersion = 1;
}

}  // namespace

// The time must be UTC, since both forms record offset 0; Build passes the result of
// GetSystemTime.
BuildTime MakeBuildTime(const SYSTEMTIME& t) {
    BuildTime time{};
    // ECMA-119 9.1.5: years since 1900, no hundredths, Greenwich offset 0.
    time.recorded.yearsSince1900 = static_cast<uint8_t>(t.wYear - 1900);
    time.recorded.month = static_cast<uint8_t>(t.wMonth);
    time.recorded.day = static_cast<uint8_t>(t.wDay);
    time.recorded.hour = static_cast<uint8_t>(t.wHour);
    time.recorded.minute = static_cast<uint8_t>(t.wMinute);
    time.recorded.second = static_cast<uint8_t>(t.wSecond);
    time.recorded.greenwichOffset = 0;
    // ECMA-119 8.4.26.1: 16 digits, then the Greenwich offset 0.
    char text[18] = {};
    // The remainders hold each number to its width, so the digits always number 16: 2024-03-05
    // 07:08:09.456 gives 2024030507080945. The %c then writes a zero byte at index 16, which
    // becomes the offset, and the terminator takes index 17.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%02d%c", t.wYear % 10000,
                  t.wMonth % 100, t.wDay % 100, t.wHour % 100, t.wMinute % 100, t.wSecond % 100,
                  t.wMilliseconds / 10 % 100, 0);
    // The copy takes the digits and the offset byte but not the terminator; a padded struct would
    // break that.
    static_assert(sizeof time.volume == 17);
    std::memcpy(&time.volume, text, sizeof time.volume);
    return time;
}

void FillRootRecord(RootDirectoryRecord* root, int32_t extent, const RecordingDate& date,
                    uint8_t identifier) {
    DirectoryRecord& r = root->record;
    // 33 fixed bytes and the identifier byte make 34, already even, so no padding byte follows.
    r.length = sizeof *root;
    r.extendedAttributeLength = 0;
    r.extent.Set(static_cast<uint32_t>(extent));
    // A root directory is declared as exactly one sector, the same limit RecordFits applies to its
    // records.
    r.dataLength.Set(kSectorSize);
    r.recorded = date;
    r.flags = 2;  // directory
    r.fileUnitSize = 0;
    r.interleaveGap = 0;
    r.volumeSequenceNumber.Set(1);
    r.identifierLength = 1;
    root->identifier = identifier;
}

// The escape sequence field is left untouched and so stays zero, which marks no Joliet here.
void WritePrimaryDescriptor(uint8_t* sector, uint32_t volumeSpaceSize, const BuildTime& time) {
    auto* d = reinterpret_cast<VolumeDescriptor*>(sector);
    FillHeader(d, kPrimaryType);
    FillSpaces(d->systemIdentifier);
    FillSpaces(d->volumeIdentifier);
    FillCommon(d, volumeSpaceSize, kPrimaryRootSector, kPrimaryLPathSector, kPrimaryMPathSector,
               time);
    FillSpaces(d->volumeSetIdentifier);
    FillSpaces(d->publisherIdentifier);
    FillSpaces(d->dataPreparerIdentifier);
    FillSpaces(d->applicationIdentifier);
    FillSpaces(d->copyrightFileIdentifier);
    FillSpaces(d->abstractFileIdentifier);
    FillSpaces(d->bibliographicFileIdentifier);
}

void WriteJolietDescriptor(uint8_t* sector, uint32_t volumeSpaceSize, const BuildTime& time) {
    auto* d = reinterpret_cast<VolumeDescriptor*>(sector);
    FillHeader(d, kSupplementaryType);
    d->volumeFlags = 0;
    FillWideSpaces(d->systemIdentifier, 16);
    FillWideSpaces(d->volumeIdentifier, 16);
    // These three bytes tell a reader that the names are UCS-2; the other 29 of the field stay
    // zero.
    std::memcpy(d->escapeSequences, kJolietEscape, sizeof kJolietEscape);
    FillCommon(d, volumeSpaceSize, kJolietRootSector, kJolietLPathSector, kJolietMPathSector,
               time);
    // 64 pairs fill the 128 bytes exactly.
    FillWideSpaces(d->volumeSetIdentifier, 64);
    FillWideSpaces(d->publisherIdentifier, 64);
    FillWideSpaces(d->dataPreparerIdentifier, 64);
    FillWideSpaces(d->applicationIdentifier, 64);
    // 18 characters, then one zero byte.
    FillWideSpaces(d->copyrightFileIdentifier, 18);
    FillWideSpaces(d->abstractFileIdentifier, 18);
    FillWideSpaces(d->bibliographicFileIdentifier, 18);
}

// Only the seven header bytes are written; the remainder of the sector stays zero.
void WriteTerminator(uint8_t* sector) {
    auto* d = reinterpret_cast<VolumeDescriptorHeader*>(sector);
    d->type = kTerminatorType;
    std::memcpy(d->standardIdentifier, kStandardIdentifier, sizeof kStandardIdentifier);
    d->version = kDescriptorVersion;
}

}  // namespace iso
