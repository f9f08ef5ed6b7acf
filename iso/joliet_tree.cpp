// Sectors 24 to 26: the Joliet root directory with the names as the archive
// spells them (but the characters Joliet forbids, and made unique), in UCS-2
// big-endian, and its two path tables.
#include <cstdio>
#include <cstring>

#include "floppy/trace.h"
#include "iso/iso_build.h"

namespace iso {

static_assert(FileRecordLength(2 * kMaxJolietCharacters) <= kMaxRecordLength &&
              FileRecordLength(2 * kMaxJolietCharacters + 2) > kMaxRecordLength);

namespace {

// A Joliet name's characters are the archive's bytes as code points 0 to 255.
bool ForbiddenInJoliet(unsigned char c) {
    return c < 0x20 || c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\';
}

// One case of the letters Windows folds: ASCII and the Latin-1 letters but
// U+00D7 and U+00F7.
unsigned char FoldedCase(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
    return c;
}

bool SameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (FoldedCase(static_cast<unsigned char>(*a)) != FoldedCase(static_cast<unsigned char>(*b))) return false;
        if (*a == '\0') return true;
    }
}

bool JolietNameTaken(const FileList& list, int k, const char* name) {
    for (int i = 0; i < k; ++i)
        if (SameIgnoringCase(list.jolietNames[i], name)) return true;
    return false;
}

}  // namespace

bool MakeJolietName(FileList* list, int k) {
    const char* name = list->files[k].name;
    const size_t length = std::strlen(name);
    if (length > kMaxJolietCharacters) return false;
    char plain[kMaxJolietCharacters + 1];
    for (size_t i = 0; i <= length; ++i)
        plain[i] = ForbiddenInJoliet(static_cast<unsigned char>(name[i])) && name[i] != '\0' ? '_' : name[i];
    char* final = list->jolietNames[k];
    if (!JolietNameTaken(*list, k, plain)) {
        std::memcpy(final, plain, length + 1);
        return true;
    }
    const size_t dot = ExtensionDot(plain, length);
    // Fewer than kMaxFiles names are taken, so one of the first kMaxFiles numbers is free.
    for (int n = 1; n <= kMaxFiles; ++n) {
        char candidate[kMaxJolietCharacters + 8];
        int written = std::snprintf(candidate, sizeof candidate, "%.*s%d%s", static_cast<int>(dot), plain, n, plain + dot);
        if (written < 0 || static_cast<size_t>(written) > kMaxJolietCharacters) return false;
        if (!JolietNameTaken(*list, k, candidate)) {
            std::memcpy(final, candidate, static_cast<size_t>(written) + 1);
            return true;
        }
    }
    return false;
}

size_t JolietRecordLength(const char* name) {
    // Two bytes per character: always an even identifier length.
    return FileRecordLength(2 * std::strlen(name));
}

bool AppendJolietTree(ImageWriter& out, const FileList& list, const BuildTime& time) {
    Trace("Index (Joliet)\n");
    uint8_t* sector = out.AppendSector();
    if (sector == nullptr) return false;
    WriteDotRecords(sector, kJolietRootSector);
    size_t position = kFirstFileRecord;
    for (int k = 0; k < list.count; ++k) {
        const IsoFileEntry& file = list.files[k];
        Trace("Entry: %s\n", file.name);
        const char* name = list.jolietNames[k];
        size_t length = JolietRecordLength(name);
        if (length > kMaxRecordLength || !RecordFits(position, length)) return false;
        size_t characters = std::strlen(name);
        FillFileRecord(reinterpret_cast<DirectoryRecord*>(sector + position), length, file,
                       time.recorded, 2 * characters);
        // Each byte of the name is one character: high byte 0, low byte the name's.
        uint8_t* identifier = sector + position + sizeof(DirectoryRecord);
        for (size_t i = 0; i < characters; ++i) {
            identifier[2 * i] = 0x00;
            identifier[2 * i + 1] = static_cast<uint8_t>(name[i]);
        }
        position += length;
    }
    if (list.cut == ListCut::JolietFull || list.cut == ListCut::JolietNameTooLong) {
        Trace("Entry: %s\n", list.files[list.count].name);
        PrintListCut(list);
    }
    return AppendPathTables(out, kJolietRootSector, "LPath (Joliet)", "MPath (Joliet)");
}

}  // namespace iso
