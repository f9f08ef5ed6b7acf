// pack, list and get: building and reading install.dat.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "archive/archive.h"
#include "archive/resources.h"
#include "platform/win32/files.h"
#include "platform/support/input_file.h"
#ifndef _WIN32
#include "platform/win32/nls.h"
#endif
#include "tools/command.h"
#include "tools/iso_warning.h"
#include "tools/manifest.h"
#include "tools/terminal.h"

namespace tool {
namespace {

// Builds an archive from a manifest, lists one, or copies a single entry to standard output.
// Packing checks the output against the files it reads and makes the whole image in memory before
// writing, so an earlier error leaves the target untouched. The two readers open the archive, read
// its directory, judge the archive calls by the status they take afterwards, and close the handle.
// Listed texts are decoded from a code page and escaped onto one line, while a fetched entry goes
// out byte for byte. The registrations at the end set the operand counts, which is why the
// functions index operands unchecked.
int Pack(const Given& given) {
    const std::string output = given.Value("-o");
    std::vector<std::string> searchPath = given.Values("-L");
    const std::string manifest = given.operands()[0];
    std::string text, error;
    if (!platform::ReadRegularFile(manifest, kMaxEntryBytes, &text, &error)) return Error(manifest + ": " + error);
    std::istringstream in(text);
    searchPath.insert(searchPath.begin(), ManifestFolder(manifest));

    std::vector<PackedEntry> entries;
    if (!ParseManifest(manifest, in, searchPath, &entries, &error)) return Error(error);
    // The output replaces none of the files it is made from.
    std::vector<InputFile> inputs{{manifest, "the manifest"}};
    for (const PackedEntry& entry : entries)
        if (!entry.source.empty()) inputs.push_back({entry.source, "'" + entry.source + "', which the manifest reads"});
    std::string target;
    if (error = ResolveOutput(output, inputs, &target); !error.empty()) return Error(error);
    std::string image;
    if (!BuildArchive(manifest, entries, &image, &error)) return Error(error);
    error = WriteWholeFile(target, image.data(), image.size());
    if (!error.empty()) return Error(error);
    if (std::string leftOff = CdLeftOffWarning(target); !leftOff.empty()) Error(leftOff);
    return 0;
}

// The terminal's characters of text in a code page: each character its
// terminal's form, "?" where the terminal's character set has none.
class TextShower {
public:
    explicit TextShower(UINT codePage) : codePage_(codePage), terminal_(TerminalCharacterSet()) {}

    // A text on one line: control characters escaped, long texts cut.
    std::string Shown(const uint8_t* data, uint32_t size) const {
        // Works on whole characters rather than bytes, so the cut never splits a multibyte
        // character.
        std::vector<char32_t> points = Decoded(data, size);
        std::string out;
        size_t shown = 0;
        for (char32_t c : points) {
            if (shown >= 60) break;
            std::string one;
            if (c == '\n') one = "\\n";
            else if (c == '\t') one = "\\t";
            else if (c == '\\') one = "\\\\";
            else if (c < 32 || (c >= 127 && c < 0xA0)) {
                // Two hex digits are enough, as the values that get here are below 0xA0; "\x9F"
                // and its terminator take 5 of the 8 bytes.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
                one = hex;
            } else {
                one = TerminalForm(terminal_, c);
            }
            out += one;
            // Counts places on the line, not bytes: an escape counts its full length, any other
            // character counts 1 however many bytes its terminal form has. After 58 letters, a
            // byte 7 shown as \x07 brings the count to 62, and the loop stops before the next
            // character.
            shown += one.size() > 1 && one[0] == '\\' ? one.size() : 1;
        }
        if (shown >= 60) out += "...";
        return "\"" + out + "\"";
    }

private:
    std::vector<char32_t> Decoded(const uint8_t* data, uint32_t size) const {
        std::vector<char32_t> points;
        if (size == 0) return points;
        const auto* text = reinterpret_cast<LPCSTR>(data);
        // MultiByteToWideChar takes the length as an int and reads -1 as "up to the terminating
        // zero", so the size is capped to stay positive.
        const int bytes = static_cast<int>(std::min<uint32_t>(size, 0x7FFFFFFF));
        // The first call only measures; the second fills a buffer of exactly that many units. If
        // either fails, each byte stands for the character of the same number, so the text is
        // still shown.
        int n = MultiByteToWideChar(codePage_, 0, text, bytes, nullptr, 0);
        std::vector<WCHAR> wide(static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0 || MultiByteToWideChar(codePage_, 0, text, bytes, wide.data(), n) != n) {
            for (uint32_t i = 0; i < size; ++i) points.push_back(data[i]);  // as stored
            return points;
        }
        for (size_t i = 0; i < wide.size(); ++i) {
            char32_t c = static_cast<char16_t>(wide[i]);
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) {
                char32_t low = static_cast<char16_t>(wide[i + 1]);
                if (low >= 0xDC00 && low < 0xE000) {
                    // Joins a surrogate pair into one character: D83D DE00 gives 0x10000 + (0x3D
                    // << 10) + 0x200 = 0x1F600. The extra step of i skips the low half; a half
                    // without its partner is kept as it is.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            points.push_back(c);
        }
        return points;
    }

    UINT codePage_;
    unsigned terminal_;
};

// The id decides first; the kind stored in the entry counts only where the id has no known kind.
// List chooses the entries whose text it shows by the same rule.
const char* KindShown(const ArchiveEntry& entry) {
    ResourceKind kind = KindOfResource(entry.id);
    if (kind != ResourceKind::Unknown) return ResourceKindName(kind);
    switch (entry.kind) {
        case ArchiveKindText: return "text";
        case ArchiveKindPicture: return "picture";
        case ArchiveKindPayload: return "payload";
        default: return "unknown";
    }
}

int List(const Given& given) {
    const Args& args = given.operands();
    const std::string codePageText = given.Value("--codepage", "1252");
    char* end = nullptr;
    // The end pointer catches trailing characters, as in "1252x". A "-1" wraps to the largest
    // unsigned long and fails the upper limit.
    unsigned long codePage = std::strtoul(codePageText.c_str(), &end, 10);
    if (codePageText.empty() || *end != '\0' || codePage == 0 || codePage > 65535 ||
        !IsValidCodePage(static_cast<UINT>(codePage)))
        return UsageError("--codepage " + codePageText + ": not a code page known here");
    const TextShower shower(static_cast<UINT>(codePage));
    HANDLE archive = OpenArchiveOrReport(args[0]);
    if (archive == INVALID_HANDLE_VALUE) return 1;
    uint16_t count = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(archive, &count);
    if (int32_t status = TakeArchiveStatus(); status != ArchiveOk) {
        CloseArchive(archive);
        return Error(args[0] + ": cannot read the directory: " + ArchiveStatusName(status));
    }
    DWORD high = 0;
    uint64_t fileSize = GetFileSize(archive, &high);
    // GetFileSize returns the low 32 bits and puts the high ones aside: high 1 and low 0 make
    // 4294967296 bytes.
    fileSize |= uint64_t{high} << 32;
    for (unsigned i = 0; i < count; ++i) {
        const ArchiveEntry& entry = directory[i];
        std::printf("%5u  %-7s  %10u  %10u", entry.id, KindShown(entry), entry.size, entry.offset);
        // Added in 64 bits, since offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 and
        // seem to lie inside the file. An entry that fails this test is listed but not read.
        if (uint64_t{entry.offset} + entry.size > fileSize) {
            std::printf("  (beyond the end of the file)");
        } else if (KindOfResource(entry.id) == ResourceKind::Text ||
                   (KindOfResource(entry.id) == ResourceKind::Unknown && entry.kind == ArchiveKindText)) {
            uint32_t size = 0;
            uint8_t* text = ReadArchiveEntry(archive, entry.id, directory, &size);
            // Taking the status also keeps one entry's failure from being counted against the
            // next. An unreadable text leaves its row without the text, and the listing goes on.
            if (TakeArchiveStatus() == ArchiveOk) {
                // The first entry of an id is the one read; later duplicates are shadowed.
                std::printf("  %s", text ? shower.Shown(text, size).c_str() : "");
            }
            std::free(text);
        }
        std::printf("\n");
    }
    std::free(directory);
    CloseArchive(archive);
    // Output is buffered, so a full disk or closed pipe may show only at this flush.
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write the listing");
}

int Get(const Given& given) {
    const Args& args = given.operands();
    char* end = nullptr;
    // A number too large for long comes back as LONG_MAX or LONG_MIN, which the range test
    // refuses, so the cast to ResourceId below gets 0 to 65535 only.
    long id = std::strtol(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || id < 0 || id > 65535)
        return UsageError("id '" + args[1] + "' is not a number from 0 to 65535");
    HANDLE archive = OpenArchiveOrReport(args[0]);
    if (archive == INVALID_HANDLE_VALUE) return 1;
    uint16_t count = 0;
    uint32_t size = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(archive, &count);
    uint8_t* data = ReadArchiveEntry(archive, static_cast<ResourceId>(id), directory, &size);
    std::free(directory);
    // Taken before the archive is closed, so that it tells of the reads.
    int32_t status = TakeArchiveStatus();
    CloseArchive(archive);
    if (status == ArchiveNotFound) return Error(args[0] + ": no entry with id " + args[1]);
    if (status != ArchiveOk) return Error(args[0] + ": cannot read entry " + args[1] + ": " + ArchiveStatusName(status));
#ifdef _WIN32
    // The entry's bytes as they are, not in text mode's line ends.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    size_t written = std::fwrite(data, 1, size, stdout);
    std::free(data);
    // An empty entry succeeds: 0 bytes written equals its size.
    if (written != size || std::fflush(stdout) != 0) return Error("cannot write the entry to standard output");
    return 0;
}

// The two flags after an option's text are repeated and needed. Since -o is needed, Pack reads its
// value without testing for it.
Registration pack({"pack", "MANIFEST -o install.dat [-L DIR]...", "builds an archive from a manifest",
                   {{"-o", "install.dat", "the archive to write (whole or not at all)", false, true},
                    {"-L", "DIR", "a folder where the manifest's files are looked up too", true}},
                   {"MANIFEST  the entries, one a line (see the manual)"},
                   1, 1, Pack});
// The 1252 in this help text repeats the default in List; change both together.
Registration list({"list", "[--codepage N] install.dat", "lists the entries, one per line",
                   {{"--codepage", "N", "the code page the texts are stored in (1252 without it)"}},
                   {"install.dat  the archive to list"},
                   1, 1, List});
// An ID such as -1 is refused as an unknown option before Get runs, unless it follows "--".
Registration get({"get", "install.dat ID", "writes an entry to standard output", {},
                  {"install.dat  the archive", "ID  the entry's number, 0 to 65535"}, 2, 2, Get});

}  // namespace
}  // namespace tool
