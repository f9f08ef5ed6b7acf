// Fixtures of the floppy tests: FAT12 entries read and set the textbook way
// (12 bits at byte n * 3 / 2), base images made by hand, compositions from
// hand-made archives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/resources.h"
#include "floppy/floppy_image.h"
#include "tests/support/support.h"

namespace floppy_testing {

using testing_support::Bytes;

constexpr size_t kImageBytes = 1474560;
constexpr size_t kFat1 = 512, kFat2 = 5120, kRoot = 9728;

inline uint16_t GetFat(const uint8_t* image, size_t fat, int n) {
    const uint8_t* p = image + fat + n * 3 / 2;
    unsigned word = p[0] | (p[1] << 8);
    return static_cast<uint16_t>(n % 2 ? word >> 4 : word & 0xFFF);
}

inline void SetFat(uint8_t* image, size_t fat, int n, uint16_t value) {
    uint8_t* p = image + fat + n * 3 / 2;
    if (n % 2 == 0) {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8));
    } else {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    }
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | (uint32_t{Le16(p + 2)} << 16); }
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, static_cast<uint16_t>(v));
    PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline uint8_t* RootSlot(uint8_t* image, int slot) { return image + kRoot + 32 * slot; }
inline const uint8_t* RootSlot(const uint8_t* image, int slot) { return image + kRoot + 32 * slot; }

// A base floppy image: boot sector signature, media entries F0 FF FF in both
// FATs, root directory entries as given.
class BaseImage {
public:
    explicit BaseImage(size_t sectors) : bytes_(sectors * 512, 0) {
        if (bytes_.size() >= 512) {
            bytes_[510] = 0x55;
            bytes_[511] = 0xAA;
        }
        for (size_t fat : {kFat1, kFat2}) {
            if (bytes_.size() < fat + 3) continue;
            bytes_[fat] = 0xF0;
            bytes_[fat + 1] = 0xFF;
            bytes_[fat + 2] = 0xFF;
        }
    }
    // A file entry in slot; first byte 0xE5 makes a deleted one.
    BaseImage& Entry(int slot, const char* name11, uint16_t firstCluster = 0, uint32_t size = 0) {
        uint8_t* p = bytes_.data() + kRoot + 32 * slot;
        std::memcpy(p, name11, 11);
        PutLe16(p + 26, firstCluster);
        PutLe32(p + 28, size);
        return *this;
    }
    BaseImage& Deleted(int slot) {
        bytes_[kRoot + 32 * slot] = 0xE5;
        return *this;
    }
    BaseImage& Fat(int n, uint16_t value) {
        SetFat(bytes_.data(), kFat1, n, value);
        SetFat(bytes_.data(), kFat2, n, value);
        return *this;
    }
    // A chain first, first + 1, ... of count clusters.
    BaseImage& Chain(int first, int count) {
        for (int c = first; c < first + count; ++c) Fat(c, c + 1 < first + count ? c + 1 : 0xFFF);
        return *this;
    }
    // Sector contents, for data the base holds.
    BaseImage& Fill(size_t sector, uint8_t byte) {
        std::memset(bytes_.data() + sector * 512, byte, 512);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// An archive holding the three floppy entries.
inline testing_support::ArchiveBuilder FloppyArchive(const Bytes& base, const Bytes& kernelMap,
                                                     const Bytes& readme) {
    testing_support::ArchiveBuilder builder;
    builder.Add(1000, "Title").Add(kBaseFloppyImage, base).Add(kKernelMapFile, kernelMap).Add(kReadmeFile, readme);
    return builder;
}

struct Composed {
    int32_t result;
    Bytes image;
};

// Composes from the archive file at path into a buffer prefilled with
// `prefill`, with archiveHandle set as the program has it.
inline Composed ComposeFrom(const std::string& path, uint8_t prefill = 0xA5) {
    testing_support::OpenedArchive archive(path);
    Composed out{0, Bytes(kImageBytes, prefill)};
    out.result = ComposeFloppyImage(out.image.data(), archive.handle());
    return out;
}

}  // namespace floppy_testing
