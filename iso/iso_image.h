// The bootable CD image: an ISO 9660 volume with an El Torito boot catalog
// whose one entry emulates the 1.44 MB boot floppy, and a Joliet tree, laid
// out at fixed sectors in one caller-supplied buffer.
#pragma once

#include <cstdint>
#include <string>

#include "iso/iso_format.h"
#include "platform/win32/base.h"

namespace iso {

// The sector map.
constexpr int32_t kSystemAreaSectors = 16;       // sectors 0 to 15, zeros
constexpr int32_t kPrimaryDescriptorSector = 16;
constexpr int32_t kBootRecordSector = 17;
constexpr int32_t kJolietDescriptorSector = 18;
constexpr int32_t kTerminatorSector = 19;
constexpr int32_t kBootCatalogSector = 20;
constexpr int32_t kPrimaryRootSector = 21;
constexpr int32_t kPrimaryLPathSector = 22;
constexpr int32_t kPrimaryMPathSector = 23;
constexpr int32_t kJolietRootSector = 24;
constexpr int32_t kJolietLPathSector = 25;
constexpr int32_t kJolietMPathSector = 26;
constexpr int32_t kBootImageSector = 27;
constexpr int32_t kBootImageBytes = 1474560;  // the floppy image
constexpr int32_t kBootImageSectors = kBootImageBytes / kSectorSize;  // 720
constexpr int32_t kFirstFileSector = kBootImageSector + kBootImageSectors;  // 747
constexpr uint32_t kEmptyImageBytes = uint32_t{kFirstFileSector} * kSectorSize;
static_assert(kFirstFileSector == 747);

// The CD job's image buffer: room for 789 sectors of file data.
constexpr uint32_t kCdImageBufferSize = 3145728;

constexpr int kMaxFiles = 100;  // files k = 0 to 99: name text 5000 + k, contents 5100 + k

}  // namespace iso

struct IsoFileEntry {
    char* name;           // as the archive spells it
    int32_t size;         // bytes
    int32_t startSector;  // first sector of the data in the image
};

enum IsoBuildResult : int {
    IsoBuildComplete = 0,         // the image is complete; length holds its size
    IsoBuildNoBuffer = 1,         // no destination or no length variable; nothing was done
    IsoBuildNoRoom = 2,           // the capacity does not hold even the 747 fixed sectors
    IsoBuildBootImageFailed = 3,  // the floppy composer could not complete the boot image
    IsoBuildArchiveFailed = 4,    // a file's data could not be located or read again
};

// Builds the image into destination, never writing at or past capacity.
// The file list is settled before anything is written: it ends at the first
// file whose contents cannot be located, whose record does not fit either
// root directory (or, in the Joliet tree, the 8-bit record length), or whose
// data would not fit the capacity; a line pair on standard output says so.
// Progress lines go to standard output. On IsoBuildComplete, length is the
// image's size in bytes; on any other result it is 0 and nothing in the
// destination is an image. With IsoBuildBootImageFailed or
// IsoBuildArchiveFailed from an archive failure, archiveStatus holds it for
// the caller to take.
int BuildIsoImage(uint8_t* destination, uint32_t capacity, int32_t* length, HANDLE archive);
// The same; once the list is settled, `leftOff` (when given) is the warning
// that says which file is the first left off and why, empty when none is.
int BuildIsoImage(uint8_t* destination, uint32_t capacity, int32_t* length, HANDLE archive,
                  std::string* leftOff);

// The warning of a CD image of `capacity` bytes built from the archive, as
// BuildIsoImage gives it, without building the image: "warning: the CD holds
// 16 of 40 files: 'X' and those after it do not fit in the image".
std::string IsoLeftOffWarning(HANDLE archive, uint32_t capacity);

// A short description of a result, for messages.
const char* IsoBuildResultText(int result);

// The primary tree's identifier of an archive name: the upper-case 8.3 form
// with ";1", at most 14 characters, its base "_" when no d-character is left. Newly allocated (malloc); the caller frees
// it. Null when it cannot be allocated.
char* MakeIsoName(const char* name);

// Removes in place every character other than "A" to "Z", "0" to "9" and "_".
void FilterDCharacters(char* text);

namespace iso {

// A CD file's name as the disc spells it: the archive's bytes decoded with
// the machine's ANSI code page, as the dialog decodes the archive's texts
// (Windows-1252 turns 0x80 into U+20AC). Empty when it has more than `most`
// characters.
std::u16string CdFileName(const char* name, size_t most);

}  // namespace iso
