// Sectors 21 to 23: the primary root directory with upper-case 8.3 names and
// its two path tables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/support/trace.h"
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
// later, filtered, then cut to 8; "_" when nothing is left. Extension: the up to 3 characters after that
// dot, upper-cased, then filtered. Then ".", the extension and ";1".
size_t MakeIsoIdentifier(const char* name, char identifier[15]) {
    size_t length = std::strlen(name);
    size_t dot = ExtensionDot(name, length);
    size_t n = 0;
    for (size_t i = 0; i < dot && n < kBaseLength; ++i) {
        char c = UpperCase(name[i]);
        if (IsDCharacter(c)) identifier[n++] = c;
    }
    if (n == 0) identifier[n++] = '_';  // a base with no d-character left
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

namespace {

bool TakenBefore(const FileList& list, int k, const char* identifier) {
    for (int i = 0; i < k; ++i)
        if (std::strcmp(list.identifiers[i], identifier) == 0) return true;
    return false;
}

}  // namespace

size_t MakeIdentifierUnique(FileList* list, int k) {
    char* identifier = list->identifiers[k];
    if (!TakenBefore(*list, k, identifier)) return std::strlen(identifier);
    // BASE.EXT;1: the base is at most 8 characters and holds no dot.
    const size_t base = std::strcspn(identifier, ".");
    char rest[15];
    std::strcpy(rest, identifier + base);
    char candidate[32];  // room for the longest the format could give; 14 at most here
    // Fewer than 100 identifiers are taken; N = 100 to 999 alone give 900
    // different ones.
    for (int n = 1; n <= 999; ++n) {
        char digits[4];
        int d = std::snprintf(digits, sizeof digits, "%d", n);
        size_t kept = std::min(base, kBaseLength - static_cast<size_t>(d));
        std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(kept), identifier, digits, rest);
        if (!TakenBefore(*list, k, candidate)) break;
    }
    const size_t length = std::strlen(candidate);
    std::memcpy(identifier, candidate, length + 1);
    return length;
}

bool AppendPrimaryTree(ImageWriter& out, const FileList& list, const BuildTime& time) {
    Trace("Index\n");
    uint8_t* sector = out.AppendSector();
    if (sector == nullptr) return false;
    WriteDotRecords(sector, kPrimaryRootSector);
    size_t position = kFirstFileRecord;
    for (int k = 0; k < list.count; ++k) {
        const IsoFileEntry& file = list.files[k];
        Trace("Entry: %s\n", file.name);
        const char* identifier = list.identifiers[k];
        size_t n = std::strlen(identifier);
        size_t length = FileRecordLength(n);
        if (!RecordFits(position, length)) return false;  // the list was settled to fit
        FillFileRecord(reinterpret_cast<DirectoryRecord*>(sector + position), length, file,
                       time.recorded, n);
        std::memcpy(sector + position + sizeof(DirectoryRecord), identifier, n);
        position += length;
    }
    if (list.cut == ListCut::PrimaryFull) {
        Trace("Entry: %s\n", list.files[list.count].name);
        PrintListCut(list);
    }
    return AppendPathTables(out, kPrimaryRootSector, "LPath", "MPath");
}

}  // namespace iso
