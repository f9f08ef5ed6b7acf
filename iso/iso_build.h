// What the units of the image builder share: the output, the build time, the
// settled file list and the record layouts both trees use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iso/iso_format.h"
#include "iso/iso_image.h"
#include "platform/win32/time.h"

namespace iso {

// Appends to the caller's buffer, never past its capacity.
class ImageWriter {
public:
    ImageWriter(uint8_t* destination, uint32_t capacity, int32_t* length)
        : destination_(destination), capacity_(capacity), length_(length) {
        *length_ = 0;
    }
    // The next `bytes` of the image, not cleared; null when they would not fit.
    uint8_t* Append(uint32_t bytes);
    // The next sector, cleared to zero; null when it would not fit.
    uint8_t* AppendSector();

private:
    uint8_t* destination_;
    uint32_t capacity_;
    int32_t* length_;
};

// The one instant of the build in both date forms.
struct BuildTime {
    RecordingDate recorded;  // directory records
    VolumeDate volume;       // volume descriptors
};
BuildTime MakeBuildTime(const SYSTEMTIME& time);

// Why the file list ended before the texts ran out.
enum class ListCut {
    None,
    ContentsMissing,    // entry 5100 + k cannot be located
    PrimaryFull,        // the record does not fit the primary root directory
    JolietNameTooLong,  // the Joliet record would exceed the 8-bit record length
    JolietFull,         // the record does not fit the Joliet root directory
    ImageFull,          // the data would not fit the capacity
};

// The most characters a Joliet name can have: its record (33 + 2m bytes and
// the padding byte) within the 8-bit record length.
constexpr size_t kMaxJolietCharacters = 110;

// The settled list: files 0 to count - 1 are in the image, each under its
// primary identifier and its Joliet name, both unique in the list. With a
// cut, the name of the file that ended the list is in files[count].
struct FileList {
    IsoFileEntry files[kMaxFiles] = {};
    char identifiers[kMaxFiles][15] = {};
    char16_t jolietNames[kMaxFiles][kMaxJolietCharacters + 1] = {};
    int count = 0;
    ListCut cut = ListCut::None;
};

// Prints the two lines that say where the list ended and why.
void PrintListCut(const FileList& list);

// Records in a root directory sector: "." and ".." take bytes 0 to 67; a
// record fits only if it ends at byte 2046 or earlier.
constexpr int kFirstFileRecord = 2 * static_cast<int>(sizeof(RootDirectoryRecord));
constexpr bool RecordFits(size_t position, size_t length) {
    return position + length < static_cast<size_t>(kSectorSize);
}
constexpr size_t kMaxRecordLength = 255;  // the 8-bit Length of Directory Record

// A file's record with an identifier of n bytes: ECMA-119 9.1.12 puts a zero
// byte after an identifier of even length, so every record has even length.
constexpr size_t FileRecordLength(size_t identifierLength) {
    return sizeof(DirectoryRecord) + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
}

// A directory record with a one-byte identifier (ECMA-119 9.1): the root
// record of a descriptor, and "." (0x00) and ".." (0x01).
void FillRootRecord(RootDirectoryRecord* record, int32_t extent, const RecordingDate& date,
                    uint8_t identifier);
// The fields of a file's record up to its identifier length.
void FillFileRecord(DirectoryRecord* record, size_t length, const IsoFileEntry& file,
                    const RecordingDate& date, size_t identifierLength);
// Starts a root directory sector with its "." and ".." records (zero dates).
void WriteDotRecords(uint8_t* sector, int32_t extent);
// Appends the type L and type M path tables of a root directory at extent,
// printing the label before each.
bool AppendPathTables(ImageWriter& out, int32_t extent, const char* lLabel, const char* mLabel);

// Where a name's extension starts: its last dot at position 1 or later, or
// its length when it has none (a leading dot starts no extension).
template <class Char>
size_t ExtensionDot(const Char* name, size_t length) {
    for (size_t i = length; i-- > 1;)
        if (name[i] == Char('.')) return i;
    return length;
}

// Primary tree (sectors 21 to 23).
size_t MakeIsoIdentifier(const char* name, char identifier[15]);
// Makes file k's identifier differ from those of files 0 to k - 1: the end of
// its base gives way to the smallest number that does. Returns its length.
size_t MakeIdentifierUnique(FileList* list, int k);
bool AppendPrimaryTree(ImageWriter& out, const FileList& list, const BuildTime& time);

// Joliet tree (sectors 24 to 26).
size_t JolietRecordLength(const char16_t* name);
// File k's Joliet name in jolietNames[k]: the archive name decoded with the
// machine's ANSI code page (as the dialog shows the archive's texts), the
// characters Joliet forbids as "_", and, when that equals the name of an
// earlier file regardless of case, the smallest number N >= 1 that makes it
// differ inserted before its extension. False when it would be longer than
// kMaxJolietCharacters.
bool MakeJolietName(FileList* list, int k);
bool AppendJolietTree(ImageWriter& out, const FileList& list, const BuildTime& time);

// Volume descriptors (sectors 16, 18, 19) and the El Torito sectors (17, 20).
void WritePrimaryDescriptor(uint8_t* sector, uint32_t volumeSpaceSize, const BuildTime& time);
void WriteJolietDescriptor(uint8_t* sector, uint32_t volumeSpaceSize, const BuildTime& time);
void WriteTerminator(uint8_t* sector);
void WriteBootRecord(uint8_t* sector);
void WriteBootCatalog(uint8_t* sector);

}  // namespace iso
