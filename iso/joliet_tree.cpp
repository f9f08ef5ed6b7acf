// Sectors 24 to 26: the Joliet root directory with the names as the archive
// spells them in its code page (but the characters Joliet forbids, and made
// unique), in UCS-2 big-endian, and its two path tables.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/support/trace.h"
#include "iso/iso_build.h"
#include "platform/win32/nls.h"

namespace iso {

static_assert(FileRecordLength(2 * kMaxJolietCharacters) <= kMaxRecordLength &&
              FileRecordLength(2 * kMaxJolietCharacters + 2) > kMaxRecordLength);

namespace {

bool ForbiddenInJoliet(char16_t c) {
    return c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\';
}

// One case of the letters Windows folds in the alphabets of the ANSI code
// pages: ASCII, Latin-1 but U+00D7 and U+00F7, Latin Extended-A, and the
// basic Greek and Cyrillic letters.
char16_t FoldedCase(char16_t c) {
    auto minus = [c](int d) { return static_cast<char16_t>(c - d); };
    if (c >= u'a' && c <= u'z') return minus(0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return minus(0x20);
    if (c == 0xFF) return 0x178;
    // Latin Extended-A pairs its cases upper first, on even code points up
    // to U+0137 and from U+014A to U+0177, on odd ones between; the dotted
    // and dotless I stay apart.
    if ((c >= 0x100 && c <= 0x137 && c != 0x130 && c != 0x131) || (c >= 0x14A && c <= 0x177))
        return static_cast<char16_t>(c & ~1u);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c : minus(1);
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return minus(0x20);
    if (c >= 0x430 && c <= 0x44F) return minus(0x20);
    if (c >= 0x450 && c <= 0x45F) return minus(0x50);
    return c;
}

bool SameIgnoringCase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        if (FoldedCase(*a) != FoldedCase(*b)) return false;
        if (*a == u'\0') return true;
    }
}

bool JolietNameTaken(const FileList& list, int k, const char16_t* name) {
    for (int i = 0; i < k; ++i)
        if (SameIgnoringCase(list.jolietNames[i], name)) return true;
    return false;
}

std::u16string Numbered(const std::u16string& plain, size_t dot, int n) {
    const std::string digits = std::to_string(n);
    return plain.substr(0, dot) + std::u16string(digits.begin(), digits.end()) + plain.substr(dot);
}

}  // namespace

std::u16string CdFileName(const char* name, size_t most) {
    const size_t bytes = std::strlen(name);
    if (bytes > static_cast<size_t>(INT32_MAX)) return {};
    const int size = static_cast<int>(bytes);
    const int n = MultiByteToWideChar(CP_ACP, 0, name, size, nullptr, 0);
    std::u16string wide(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
    if (n <= 0 || MultiByteToWideChar(CP_ACP, 0, name, size, reinterpret_cast<WCHAR*>(wide.data()), n) != n) {
        // A code page the system cannot convert: the bytes as Latin-1, as
        // the dialog shows them then.
        wide.assign(name, name + bytes);
        for (char16_t& c : wide) c = static_cast<unsigned char>(c);
    }
    if (wide.size() > most) wide.clear();
    return wide;
}

bool MakeJolietName(FileList* list, int k) {
    std::u16string plain = CdFileName(list->files[k].name, kMaxJolietCharacters);
    if (plain.empty()) return false;
    for (char16_t& c : plain)
        if (ForbiddenInJoliet(c)) c = u'_';
    char16_t* final = list->jolietNames[k];
    auto take = [final](const std::u16string& name) {
        std::copy(name.begin(), name.end(), final);
        final[name.size()] = u'\0';
    };
    if (!JolietNameTaken(*list, k, plain.c_str())) {
        take(plain);
        return true;
    }
    const size_t dot = ExtensionDot(plain.data(), plain.size());
    // Fewer than kMaxFiles names are taken, so one of the first kMaxFiles numbers is free.
    for (int n = 1; n <= kMaxFiles; ++n) {
        std::u16string candidate = Numbered(plain, dot, n);
        if (candidate.size() > kMaxJolietCharacters) return false;
        if (!JolietNameTaken(*list, k, candidate.c_str())) {
            take(candidate);
            return true;
        }
    }
    return false;
}

size_t JolietRecordLength(const char16_t* name) {
    // Two bytes per character: always an even identifier length.
    return FileRecordLength(2 * std::char_traits<char16_t>::length(name));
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
        const char16_t* name = list.jolietNames[k];
        size_t length = JolietRecordLength(name);
        if (length > kMaxRecordLength || !RecordFits(position, length)) return false;
        size_t characters = std::char_traits<char16_t>::length(name);
        FillFileRecord(reinterpret_cast<DirectoryRecord*>(sector + position), length, file,
                       time.recorded, 2 * characters);
        // UCS-2 big-endian.
        uint8_t* identifier = sector + position + sizeof(DirectoryRecord);
        for (size_t i = 0; i < characters; ++i) {
            identifier[2 * i] = static_cast<uint8_t>(name[i] >> 8);
            identifier[2 * i + 1] = static_cast<uint8_t>(name[i] & 0xFF);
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
