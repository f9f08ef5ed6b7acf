/*
 * Turns a text manifest into a list of entries and packs such a list into one archive image in
 * memory. ParseManifest reads one entry per line, with its data inline or from a file found along
 * a search path, and stops at the first bad line with a message that names it. BuildArchive then
 * lays out a header, a table of records and the data, in the order of the list. It does not look
 * for duplicate ids itself; ParseManifest refuses them within one manifest.
 */
#include "tools/manifest.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/support/input_file.h"
#include "tools/file_path.h"

#include "archive/resources.h"
#include "floppy/floppy_image.h"

namespace tool {
namespace {

bool ParseKind(const std::string& word, ArchiveKind* kind) {
    if (word == "text") *kind = ArchiveKindText;
    else if (word == "picture") *kind = ArchiveKindPicture;
    else if (word == "payload") *kind = ArchiveKindPayload;
    else return false;
    return true;
}

// Gives -1 for anything that is not a hex digit, which Unescape tests before it uses the value.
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
        // A backslash at the very end gives '\0' here, which matches no escape and so is an error.
        char next = i + 1 < in.size() ? in[i + 1] : '\0';
        if (next == 'n') out->push_back('\n');
        else if (next == 't') out->push_back('\t');
        else if (next == '\\') out->push_back('\\');
        else if (next == 'x' && i + 3 < in.size() + 0 && HexDigit(in[i + 2]) >= 0 &&
                 HexDigit(in[i + 3]) >= 0) {
            // "\x41" gives 4 * 16 + 1 = 65, the letter A. The digits are skipped by the next line,
            // the x by the ++i below and the backslash by the loop.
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

}  // namespace

// A bare file name has no parent folder and gives ".", so the result can be put before "/" and a
// name without pointing to the root.
std::string ManifestFolder(const std::string& path) {
    // Either separator on Windows.
    std::string folder = FileName(FilePath(path).parent_path());
    return folder.empty() ? "." : folder;
}

// Entries are appended as their lines pass, so after a failure `entries` still holds those before
// the bad line.
bool ParseManifest(const std::string& name, std::istream& in, const std::vector<std::string>& searchPath,
                   std::vector<PackedEntry>* entries, std::string* error) {
    std::map<long, int> firstLine;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Always returns false, so a check can report its error and leave in one statement.
        auto where = [&](const std::string& what) {
            *error = name + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::istringstream words(line.substr(start));
        std::string idWord, kindWord, mode;
        words >> idWord >> kindWord >> mode;
        char* end = nullptr;
        errno = 0;
        long id = std::strtol(idWord.c_str(), &end, 10);
        // strtol stops at the first character that is no digit, so "12a" leaves `end` on the "a"
        // and is refused. The upper limit is what the archive's 16-bit id can hold.
        if (idWord.empty() || *end != '\0' || errno != 0 || id < 0 || id > 65535)
            return where("id '" + idWord + "' is not a number from 0 to 65535");
        PackedEntry entry{id, ArchiveKindPayload, {}, {}};
        if (!ParseKind(kindWord, &entry.kind))
            return where("kind '" + kindWord + "' is not text, picture or payload");
        if (auto seen = firstLine.find(id); seen != firstLine.end())
            return where("duplicate id " + idWord + " (first at line " + std::to_string(seen->second) + ")");
        // Searches behind the lengths of the first two words for where the mode ends, because
        // inline text must be taken from the line itself: reading it as words would lose its
        // spaces.
        size_t rest = line.find(mode, start + idWord.size() + kindWord.size()) + mode.size();
        if (mode == "=") {
            std::string why;
            // One space after "=" is a separator and is dropped; further ones belong to the data.
            // "5 text =  hi" stores " hi".
            std::string value = rest < line.size() && line[rest] == ' ' ? line.substr(rest + 1) : line.substr(rest);
            if (!Unescape(value, &entry.data, &why)) return where(why);
        } else if (mode == "<") {
            std::string path;
            words >> path;
            if (path.empty()) return where("'<' needs a file name");
            // The first folder that has the name; what is found there must be read.
            bool found = false;
            for (const auto& dir : searchPath) {
                std::string full = FilePath(path).is_absolute() ? path : dir + "/" + path;
                std::error_code ec;
                if (!std::filesystem::exists(FilePath(full), ec) && platform::NotRegularFileText(full).empty()) continue;
                std::string why;
                if (!platform::ReadRegularFile(full, kMaxEntryBytes, &entry.data, &why))
                    return where("cannot read '" + path + "': " + why);
                entry.source = full;
                found = true;
                break;
            }
            if (!found) return where("cannot read '" + path + "': no such file");
        } else {
            return where("expected '= TEXT' or '< FILE' after the kind");
        }
        if (id == kBaseFloppyImage) {
            // Files added behind a base whose chains leave it or cross would share clusters.
            std::string bad =
                FindBadBaseChain(reinterpret_cast<const uint8_t*>(entry.data.data()), entry.data.size());
            if (!bad.empty()) return where("the base floppy image (entry 10002): " + bad);
        }
        firstLine[id] = number;
        entries->push_back(std::move(entry));
    }
    return true;
}

// Offsets in the table count from the start of the image, and the first data follows directly
// behind the last record. After a failure `image` may hold an unfinished archive.
bool BuildArchive(const std::string& name, const std::vector<PackedEntry>& entries, std::string* image,
                  std::string* error) {
    // The header counts entries in 16 bits. The ids 0 to 65535 are 65,536 values, one more than
    // that count can hold.
    if (entries.size() > 65535) {
        *error = name + ": more than 65535 entries";
        return false;
    }
    // The table's room is reserved first, so the image's size is already the offset of the first
    // entry's data.
    image->assign(sizeof(ArchiveHeader) + entries.size() * sizeof(ArchiveEntry), '\0');
    ArchiveHeader header{kArchiveMagic, static_cast<uint16_t>(entries.size()), kArchiveVersion, 0,
                         sizeof(ArchiveHeader)};
    std::memcpy(image->data(), &header, sizeof header);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint64_t offset = image->size();
        // Added up in 64 bits, so the sum cannot wrap before it is compared. The limit also makes
        // the casts to 32 bits below lossless.
        if (offset + entries[i].data.size() > 0x7FFFFFFF) {
            *error = name + ": archive would exceed 2 GiB";
            return false;
        }
        ArchiveEntry record{entries[i].kind, static_cast<uint16_t>(entries[i].id), 0,
                            static_cast<uint32_t>(offset), static_cast<uint32_t>(entries[i].data.size())};
        // The address is taken anew for each record, because appending data can move the string's
        // buffer.
        std::memcpy(image->data() + sizeof header + i * sizeof record, &record, sizeof record);
        *image += entries[i].data;
    }
    return true;
}

}  // namespace tool
