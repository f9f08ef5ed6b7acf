// What the benchmarks and bench/compare work on: archives built here, byte
// by byte, from the sample's floppy files; and the raw write of a floppy
// image in cylinder blocks, as the floppy job does it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

// An install.dat: header, directory, then the data in the order added.
class ArchiveWriter {
public:
    ArchiveWriter& Add(ResourceId id, ArchiveKind kind, Bytes data);
    ArchiveWriter& AddText(ResourceId id, const std::string& text);
    Bytes Build() const;

private:
    struct Item {
        ResourceId id;
        ArchiveKind kind;
        Bytes data;
    };
    std::vector<Item> items_;
};

Bytes ReadFileBytes(const std::string& path);  // empty when unreadable
bool WriteFileBytes(const std::string& path, const Bytes& data);

// The sample's floppy files (base image, kernel map, readme), read from the
// build and source folders.
struct FloppyFiles {
    Bytes baseImage, kernelMap, readme;
    bool ok() const { return !baseImage.empty() && !kernelMap.empty() && !readme.empty(); }
};
FloppyFiles SampleFloppyFiles();

// A floppy whose data reach into its last cylinder: the sample's base image
// grown with data sectors to 2,860 sectors, then the kernel map and readme,
// and the floppy job's texts.
// All 80 cylinders hold data.
Bytes FullFloppyArchive(const FloppyFiles& files);

// The CD job's worst case: the sample floppy and 100 CD files (names f00 to
// f99, 16 sectors each with a ragged end). The one-sector root directories
// take the first 49; the last of those is larger, so that the image fills
// the 3 MB buffer to its last byte.
Bytes FullCdArchive(const FloppyFiles& files);
constexpr int kFullCdFiles = 100;
constexpr int kFullCdListed = 49;

// Writes the first `blocks` cylinders (18,432 bytes each) of a floppy image
// to `target` as the floppy job does: CreateFileA with FILE_FLAG_NO_BUFFERING,
// one page-aligned transfer buffer, one WriteFile per cylinder. `target` is a
// file name or a raw volume (\\.\A:). Empty on success, else what failed.
// With `mode`, says how the layer opened the medium, as Linux's
// /proc/self/fdinfo tells: "O_DIRECT", "O_DSYNC" or "page cache".
std::string WriteCylinders(const uint8_t* image, int blocks, const std::string& target,
                           std::string* mode = nullptr);

}  // namespace bench
