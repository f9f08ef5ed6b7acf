// pack, list and get: building and reading install.dat.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "archive/archive.h"
#include "archive/resources.h"
#include "platform/win32/files.h"
#include "tools/command.h"
#include "tools/iso_warning.h"
#include "tools/manifest.h"

namespace tool {
namespace {

int Pack(const Args& given) {
    Args args = given;
    std::string output;
    std::vector<std::string> searchPath;
    if (!TakeOption(args, "-o", &output)) return Error("-o needs a file name");
    for (std::string dir; TakeOption(args, "-L", &dir) && !dir.empty(); dir.clear())
        searchPath.push_back(dir);
    if (args.size() != 1 || output.empty()) return Error("usage: bootdisk-tool pack MANIFEST -o install.dat [-L DIR]...");
    const std::string manifest = args[0];
    std::ifstream in(manifest);
    if (!in) return Error(manifest + ": cannot open");
    searchPath.insert(searchPath.begin(), ManifestFolder(manifest));

    std::vector<PackedEntry> entries;
    std::string error;
    if (!ParseManifest(manifest, in, searchPath, &entries, &error)) return Error(error);
    std::string image;
    if (!BuildArchive(manifest, entries, &image, &error)) return Error(error);
    error = WriteWholeFile(output, image.data(), image.size());
    if (!error.empty()) return Error(error);
    if (std::string leftOff = CdLeftOffWarning(output); !leftOff.empty()) Error(leftOff);
    return 0;
}

// A text shown on one line: control characters escaped, long texts cut.
std::string Shown(const uint8_t* data, uint32_t size) {
    std::string out;
    for (uint32_t i = 0; i < size && out.size() < 60; ++i) {
        unsigned char c = data[i];
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c < 32 || c == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out.push_back(static_cast<char>(c));
    }
    if (out.size() >= 60) out += "...";
    return "\"" + out + "\"";
}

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

int List(const Args& args) {
    if (args.size() != 1) return Error("usage: bootdisk-tool list install.dat");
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
    fileSize |= uint64_t{high} << 32;
    for (unsigned i = 0; i < count; ++i) {
        const ArchiveEntry& entry = directory[i];
        std::printf("%5u  %-7s  %10u  %10u", entry.id, KindShown(entry), entry.size, entry.offset);
        if (uint64_t{entry.offset} + entry.size > fileSize) {
            std::printf("  (beyond the end of the file)");
        } else if (KindOfResource(entry.id) == ResourceKind::Text ||
                   (KindOfResource(entry.id) == ResourceKind::Unknown && entry.kind == ArchiveKindText)) {
            uint32_t size = 0;
            uint8_t* text = ReadArchiveEntry(archive, entry.id, directory, &size);
            if (TakeArchiveStatus() == ArchiveOk) {
                // The first entry of an id is the one read; later duplicates are shadowed.
                std::printf("  %s", text ? Shown(text, size).c_str() : "");
            }
            std::free(text);
        }
        std::printf("\n");
    }
    std::free(directory);
    CloseArchive(archive);
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write the listing");
}

int Get(const Args& args) {
    if (args.size() != 2) return Error("usage: bootdisk-tool get install.dat ID");
    char* end = nullptr;
    long id = std::strtol(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || id < 0 || id > 65535)
        return Error("id '" + args[1] + "' is not a number from 0 to 65535");
    HANDLE archive = OpenArchiveOrReport(args[0]);
    if (archive == INVALID_HANDLE_VALUE) return 1;
    uint16_t count = 0;
    uint32_t size = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(archive, &count);
    uint8_t* data = ReadArchiveEntry(archive, static_cast<ResourceId>(id), directory, &size);
    std::free(directory);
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
    if (written != size || std::fflush(stdout) != 0) return Error("cannot write the entry to standard output");
    return 0;
}

Registration pack("pack", "MANIFEST -o install.dat [-L DIR]...", "builds an archive from a manifest", Pack);
Registration list("list", "install.dat", "lists the entries, one per line", List);
Registration get("get", "install.dat ID", "writes an entry to standard output", Get);

}  // namespace
}  // namespace tool
