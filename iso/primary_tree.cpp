// Sectors 21 to 23: the primary root directory with upper-case 8.3 names and
// its two path tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iso/iso_build.h"

namespace {

bool IsDCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr size_t kBaseLength = 8;
constexpr size_t kExtensionLength = 3;

}  // namespace

void FilterDCharacters(char* text) {
    char* kept = text;
    for (const char* c = text; *c != '\0'; ++c)
        if (IsDCharacter(*c)) *kept++ = *c;
    *kept = '\0';
}

char* MakeIsoName(const char* name) {
    auto* identifier = static_cast<char*>(std::malloc(15));
    if (identifier) iso::MakeIsoIdentifier(name, identifier);
    return identifier;
}

namespace iso {

// Base: the upper-cased characters before the last dot at position 1 or
// later, filtered, then cut to 8. Extension: the up to 3 characters after that
// dot, upper-cased, then filtered. Then ".", the extension and ";1".
size_t MakeIsoIdentifier(const char* name, char identifier[15]) {
    size_t length = std::strlen(name);
    size_t dot = length;
    for (size_t i = length; i-- > 1;) {
        if (name[i] == '.') {
            dot = i;
            break;
        }
    }
    size_t n = 0;
    for (size_t i = 0; i < dot && n < kBaseLength; ++i) {
        char c = UpperCase(name[i]);
        if (IsDCharacter(c)) identifier[n++] = c;
    }
    identifier[n++] = '.';
    for (size_t i = dot + 1; i < length && i <= dot + kExtensionLength; ++i) {
        char c = UpperCase(name[i]);
        if (IsDCharacter(c)) identifier[n++] = c;
    }
    identifier[n++] = ';';
    identifier[n++] = '1';
    identifier[n] = '\0';
    return n;
}

size_t PrimaryRecordLength(const char* name) {
    char identifier[15];
    // The identifier, then one zero byte.
    return sizeof(DirectoryRecord) + MakeIsoIdentifier(name, identifier) + 1;
}

bool AppendPrimaryTree(ImageWriter& out, const FileList& list, const BuildTime& time) {
    std::printf("Index\n");
    uint8_t* sector = out.AppendSector();
    if (sector == nullptr) return false;
    WriteDotRecords(sector, kPrimaryRootSector);
    size_t position = kFirstFileRecord;
    for (int k = 0; k < list.count; ++k) {
        const IsoFileEntry& file = list.files[k];
        std::printf("Entry: %s\n", file.name);
        char identifier[15];
        size_t n = MakeIsoIdentifier(file.name, identifier);
        size_t length = sizeof(DirectoryRecord) + n + 1;
        if (!RecordFits(position, length)) return false;  // the list was settled to fit
        FillFileRecord(reinterpret_cast<DirectoryRecord*>(sector + position), length, file,
                       time.recorded, n);
        std::memcpy(sector + position + sizeof(DirectoryRecord), identifier, n);
        position += length;
    }
    if (list.cut == ListCut::PrimaryFull) {
        std::printf("Entry: %s\n", list.files[list.count].name);
        PrintListCut(list);
    }
    return AppendPathTables(out, kPrimaryRootSector, "LPath", "MPath");
}

}  // namespace iso
