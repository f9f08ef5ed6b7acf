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

namespace tool {
namespace {

struct PackedEntry {
    long id;
    ArchiveKind kind;
    std::string data;
};

bool ParseKind(const std::string& word, ArchiveKind* kind) {
    if (word == "text") *kind = ArchiveKindText;
    else if (word == "picture") *kind = ArchiveKindPicture;
    else if (word == "payload") *kind = ArchiveKindPayload;
    else return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Inline data: \n \t \\ and \xHH; anything else after a backslash is an error.
bool Unescape(const std::string& in, std::string* out, std::string* error) {
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        char next = i + 1 < in.size() ? in[i + 1] : '\0';
        if (next == 'n') out->push_back('\n');
        else if (next == 't') out->push_back('\t');
        else if (next == '\\') out->push_back('\\');
        else if (next == 'x' && i + 3 < in.size() + 0 && HexDigit(in[i + 2]) >= 0 &&
                 HexDigit(in[i + 3]) >= 0) {
            out->push_back(static_cast<char>(HexDigit(in[i + 2]) * 16 + HexDigit(in[i + 3])));
            i += 2;
        } else {
            *error = "bad escape sequence";
            return false;
        }
        ++i;
    }
    return true;
}

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool ReadWholeFile(const std::string& path, std::string* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *data = all.str();
    return !in.bad();
}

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
    searchPath.insert(searchPath.begin(), Folder(manifest));

    std::vector<PackedEntry> entries;
    std::map<long, int> firstLine;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        auto where = [&](const std::string& what) {
            return Error(manifest + ":" + std::to_string(number) + ": " + what);
        };
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::istringstream words(line.substr(start));
        std::string idWord, kindWord, mode;
        words >> idWord >> kindWord >> mode;
        char* end = nullptr;
        errno = 0;
        long id = std::strtol(idWord.c_str(), &end, 10);
        if (idWord.empty() || *end != '\0' || errno != 0 || id < 0 || id > 65535)
            return where("id '" + idWord + "' is not a number from 0 to 65535");
        PackedEntry entry{id, ArchiveKindPayload, {}};
        if (!ParseKind(kindWord, &entry.kind))
            return where("kind '" + kindWord + "' is not text, picture or payload");
        if (auto seen = firstLine.find(id); seen != firstLine.end())
            return where("duplicate id " + idWord + " (first at line " + std::to_string(seen->second) + ")");
        size_t rest = line.find(mode, start + idWord.size() + kindWord.size()) + mode.size();
        if (mode == "=") {
            std::string error;
            std::string value = rest < line.size() && line[rest] == ' ' ? line.substr(rest + 1) : line.substr(rest);
            if (!Unescape(value, &entry.data, &error)) return where(error);
        } else if (mode == "<") {
            std::string path;
            words >> path;
            if (path.empty()) return where("'<' needs a file name");
            bool found = false;
            for (const auto& dir : searchPath) {
                std::string full = path[0] == '/' ? path : dir + "/" + path;
                if (ReadWholeFile(full, &entry.data)) {
                    found = true;
                    break;
                }
            }
            if (!found) return where("cannot read '" + path + "'");
        } else {
            return where("expected '= TEXT' or '< FILE' after the kind");
        }
        firstLine[id] = number;
        entries.push_back(std::move(entry));
    }

    // Header, directory right behind it, then the data in manifest order.
    std::string image(sizeof(ArchiveHeader) + entries.size() * sizeof(ArchiveEntry), '\0');
    ArchiveHeader header{kArchiveMagic, static_cast<uint16_t>(entries.size()), kArchiveVersion, 0,
                         sizeof(ArchiveHeader)};
    if (entries.size() > 65535) return Error(manifest + ": more than 65535 entries");
    std::memcpy(image.data(), &header, sizeof header);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint64_t offset = image.size();
        if (offset + entries[i].data.size() > 0x7FFFFFFF) return Error(manifest + ": archive would exceed 2 GiB");
        ArchiveEntry record{entries[i].kind, static_cast<uint16_t>(entries[i].id), 0,
                            static_cast<uint32_t>(offset), static_cast<uint32_t>(entries[i].data.size())};
        std::memcpy(image.data() + sizeof header + i * sizeof record, &record, sizeof record);
        image += entries[i].data;
    }
    std::string error = WriteWholeFile(output, image.data(), image.size());
    return error.empty() ? 0 : Error(error);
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
