// The manifest that `bootdisk-tool pack` builds an archive from.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace tool {

struct PackedEntry {
    long id;
    ArchiveKind kind;
    std::string data;
    std::string source;  // the file the data were read from; empty for inline data
};

// The folder of a path ("." for a bare name).
std::string ManifestFolder(const std::string& path);

// The most an entry holds: its size is 32 bits.
constexpr uint64_t kMaxEntryBytes = 0xFFFFFFFFu;

// Reads the manifest named `name` from `in`; files are looked up in each
// folder of searchPath in order, and must be regular files of at most
// kMaxEntryBytes. On failure `error` is "NAME:LINE: WHAT".
bool ParseManifest(const std::string& name, std::istream& in, const std::vector<std::string>& searchPath,
                   std::vector<PackedEntry>* entries, std::string* error);

// The archive: header, directory right behind it, then the data in order.
bool BuildArchive(const std::string& name, const std::vector<PackedEntry>& entries, std::string* image,
                  std::string* error);

}  // namespace tool
