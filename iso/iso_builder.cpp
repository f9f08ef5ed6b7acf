// BuildIsoImage: the file list, the sectors in ascending order, the boot
// image and the file data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/resources.h"
#include "floppy/floppy_image.h"
#include "platform/support/trace.h"
#include "iso/iso_build.h"
#include "platform/win32/files.h"
#include "platform/win32/time.h"

static_assert(iso::kBootImageBytes == kFloppyImageSize);

namespace iso {

uint8_t* ImageWriter::Append(uint32_t bytes) {
    uint32_t at = static_cast<uint32_t>(*length_);
    if (bytes > capacity_ - at) return nullptr;
    *length_ = static_cast<int32_t>(at + bytes);
    return destination_ + at;
}

uint8_t* ImageWriter::AppendSector() {
    uint8_t* sector = Append(kSectorSize);
    if (sector) std::memset(sector, 0, kSectorSize);
    return sector;
}

namespace {

uint32_t SectorsOf(uint32_t bytes) {
    return static_cast<uint32_t>((uint64_t{bytes} + kSectorSize - 1) / kSectorSize);
}

// The names are freed on every way out.
struct OwnedList : FileList {
    ~OwnedList() {
        for (IsoFileEntry& file : files) std::free(file.name);
    }
};

// The file list, settled before anything is written: file k is in the image
// only if its contents can be located, its records fit both root
// directories and its data fit into `capacity` behind the files before it.
// Returns the volume space size in sectors.
uint32_t ListFiles(HANDLE archive, uint32_t capacity, FileList* list) {
    // The image length is a signed 32-bit byte count.
    uint64_t limit = capacity < 0x7FFFFFFFu ? capacity : 0x7FFFFFFFu;
    uint64_t sectors = kFirstFileSector;
    size_t primary = kFirstFileRecord, joliet = kFirstFileRecord;
    for (int k = 0; k < kMaxFiles; ++k) {
        IsoFileEntry& file = list->files[k];
        uint32_t size = 0;
        {
            // The text, the lookup and its status, with no other archive use between.
            ArchiveSequence hold;
            file.name = GetArchiveText(archive, static_cast<ResourceId>(kCdNameBase + k));
            if (file.name == nullptr || file.name[0] == '\0') break;
            LocateArchiveEntry(archive, static_cast<ResourceId>(kCdContentsBase + k), &size);
            if (TakeArchiveStatus() != ArchiveOk) {
                list->cut = ListCut::ContentsMissing;
                break;
            }
        }
        file.size = static_cast<int32_t>(size);
        file.startSector = static_cast<int32_t>(sectors);
        MakeIsoIdentifier(file.name, list->identifiers[k]);
        size_t primaryLength = FileRecordLength(MakeIdentifierUnique(list, k));
        const bool jolietNamed = MakeJolietName(list, k);
        size_t jolietLength = jolietNamed ? JolietRecordLength(list->jolietNames[k]) : 0;
        uint64_t end = sectors + SectorsOf(size);
        if (!RecordFits(primary, primaryLength)) {
            list->cut = ListCut::PrimaryFull;
        } else if (!jolietNamed) {
            list->cut = ListCut::JolietNameTooLong;
        } else if (!RecordFits(joliet, jolietLength)) {
            list->cut = ListCut::JolietFull;
        } else if (size > 0x7FFFFFFFu || end * kSectorSize > limit) {
            list->cut = ListCut::ImageFull;
        }
        if (list->cut != ListCut::None) break;
        primary += primaryLength;
        joliet += jolietLength;
        sectors = end;
        list->count = k + 1;
    }
    // Cuts of a directory are told where that directory is built.
    if (list->cut == ListCut::ContentsMissing || list->cut == ListCut::ImageFull)
        PrintListCut(*list);
    return static_cast<uint32_t>(sectors);
}

// A name in a one-line message: control characters escaped.
std::string Quoted(const char* name) {
    std::string out = "'";
    for (const char* c = name; *c != '\0'; ++c) {
        unsigned char b = static_cast<unsigned char>(*c);
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out.push_back(*c);
        }
    }
    return out + "'";
}

// The warning for files left off: the first of them and why, and how many
// names the archive holds in all.
std::string LeftOffWarning(HANDLE archive, const FileList& list) {
    if (list.cut == ListCut::None) return "";
    int total = list.count + 1;
    {
        ArchiveSequence hold;
        for (; total < kMaxFiles; ++total) {
            char* name = GetArchiveText(archive, static_cast<ResourceId>(kCdNameBase + total));
            const bool named = name != nullptr && name[0] != '\0';
            std::free(name);
            if (!named) break;
        }
        TakeArchiveStatus();
    }
    const int k = list.count;
    std::string why = Quoted(list.files[k].name) + " and those after it ";
    switch (list.cut) {
        case ListCut::None: break;
        case ListCut::ImageFull: why += "do not fit in the image"; break;
        case ListCut::PrimaryFull:
        case ListCut::JolietFull: why += "do not fit in the root directory"; break;
        case ListCut::JolietNameTooLong:
            why += "are left off: its name is longer than " + std::to_string(kMaxJolietCharacters) + " characters";
            break;
        case ListCut::ContentsMissing:
            why += "are left off: its contents (entry " + std::to_string(kCdContentsBase + k) + ") cannot be read";
            break;
    }
    return "warning: the CD holds " + std::to_string(list.count) + " of " + std::to_string(total) + " files: " + why;
}

bool SeekArchive(HANDLE archive, uint32_t offset) {
    LONG high = 0;  // offsets of 2 GiB and more are not negative distances
    SetLastError(ERROR_SUCCESS);
    return SetFilePointer(archive, static_cast<LONG>(offset), &high, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER ||
           GetLastError() == ERROR_SUCCESS;
}

// One locate-seek-read sequence: the file's data straight into its sectors,
// the rest of its last sector zero.
bool AppendFileData(ImageWriter& out, HANDLE archive, int k, const IsoFileEntry& file) {
    ArchiveSequence hold;
    uint32_t size = 0;
    uint32_t offset =
        LocateArchiveEntry(archive, static_cast<ResourceId>(kCdContentsBase + k), &size);
    if (archiveStatus != ArchiveOk) return false;
    if (size != static_cast<uint32_t>(file.size)) {
        archiveStatus = ArchiveIoError;  // the entry is not what the list was made from
        return false;
    }
    Trace("Writing File %s\n", file.name);
    if (!SeekArchive(archive, offset)) {
        archiveStatus = ArchiveIoError;
        return false;
    }
    uint32_t sectors = SectorsOf(size);
    Trace("Sizes: %d\n", static_cast<int>(sectors));
    uint8_t* data = out.Append(sectors * kSectorSize);
    if (data == nullptr) return false;  // the list was settled to fit
    DWORD done = 0;
    if (size > 0 && (!ReadFile(archive, data, size, &done, nullptr) || done != size)) {
        archiveStatus = ArchiveIoError;
        return false;
    }
    std::memset(data + size, 0, sectors * kSectorSize - size);
    return true;
}

int Build(ImageWriter& out, uint32_t capacity, HANDLE archive, std::string* leftOff) {
    OwnedList list;
    uint32_t volumeSpaceSize = ListFiles(archive, capacity, &list);
    if (leftOff) *leftOff = LeftOffWarning(archive, list);

    for (int i = 0; i < kSystemAreaSectors; ++i) out.AppendSector();

    SYSTEMTIME now;
    GetSystemTime(&now);
    const BuildTime time = MakeBuildTime(now);

    Trace("Primary Volume Descriptor\n");
    WritePrimaryDescriptor(out.AppendSector(), volumeSpaceSize, time);
    Trace("El-Torito Volume Descriptor\n");
    WriteBootRecord(out.AppendSector());
    Trace("Joliet Volume Descriptor (Unicode)\n");
    WriteJolietDescriptor(out.AppendSector(), volumeSpaceSize, time);
    Trace("Volume Set Terminator\n");
    WriteTerminator(out.AppendSector());
    Trace("Boot Catalog\n");
    WriteBootCatalog(out.AppendSector());

    if (!AppendPrimaryTree(out, list, time) || !AppendJolietTree(out, list, time))
        return IsoBuildNoRoom;

    // The composer writes the boot image in place; one it could not complete
    // is not put on a CD.
    if (!FloppyImageWhole(ComposeFloppyImage(out.Append(kBootImageBytes), archive)))
        return IsoBuildBootImageFailed;

    for (int k = 0; k < list.count; ++k)
        if (!AppendFileData(out, archive, k, list.files[k])) return IsoBuildArchiveFailed;
    return IsoBuildComplete;
}

}  // namespace
}  // namespace iso

int BuildIsoImage(uint8_t* destination, uint32_t capacity, int32_t* length, HANDLE archive) {
    return BuildIsoImage(destination, capacity, length, archive, nullptr);
}

int BuildIsoImage(uint8_t* destination, uint32_t capacity, int32_t* length, HANDLE archive,
                  std::string* leftOff) {
    if (leftOff) leftOff->clear();
    if (length) *length = 0;
    if (destination == nullptr || length == nullptr) return IsoBuildNoBuffer;
    // Checked first: the fixed sectors then always fit, whatever the list.
    if (capacity < iso::kEmptyImageBytes) return IsoBuildNoRoom;
    iso::ImageWriter out(destination, capacity, length);
    int result = iso::Build(out, capacity, archive, leftOff);
    if (result != IsoBuildComplete) *length = 0;
    return result;
}

std::string IsoLeftOffWarning(HANDLE archive, uint32_t capacity) {
    iso::OwnedList list;
    iso::ListFiles(archive, capacity, &list);
    return iso::LeftOffWarning(archive, list);
}

const char* IsoBuildResultText(int result) {
    switch (result) {
        case IsoBuildComplete: return "the image is complete";
        case IsoBuildNoBuffer: return "no image buffer";
        case IsoBuildNoRoom: return "the image buffer cannot hold the 747 fixed sectors";
        case IsoBuildBootImageFailed: return "the boot floppy image cannot be composed";
        case IsoBuildArchiveFailed: return "a file's contents cannot be read";
        default: return "unknown failure";
    }
}
