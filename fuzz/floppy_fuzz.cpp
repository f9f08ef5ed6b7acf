// The floppy composer on arbitrary archives: it must never write outside the
// image, and a complete image must hold only what it says. The base image's
// chain check, run on the base entry as the tool and the manifest parser run
// it, names a chain in printable words, and passes only a FAT whose chains
// stay inside the base, end, and share no cluster.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/resources.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr int32_t kLastCluster = kFloppySectors - 1 - (kSystemSectors - kFirstCluster);

uint16_t FatEntry(const uint8_t* fat, int32_t n) {
    const uint8_t* pair = fat + 3 * (n / 2);
    return n % 2 == 0 ? static_cast<uint16_t>(pair[0] | (pair[1] & 0x0F) << 8)
                      : static_cast<uint16_t>(pair[1] >> 4 | pair[2] << 4);
}

// A FAT (copy 1, clusters 2 to the floppy's last) in which a cluster in use
// lies past the base, points outside it, is pointed at twice or is on a loop.
bool FatChainsBad(const uint8_t* base, size_t size) {
    const int64_t own = static_cast<int64_t>(size / kSectorSize) - 1 - (kSystemSectors - kFirstCluster);
    const int32_t lastOwn = static_cast<int32_t>(std::min<int64_t>(own, kLastCluster));
    const uint8_t* fat = base + kFatCopy1Offset;
    std::vector<uint8_t> pointers(kLastCluster + 1, 0);
    for (int32_t c = kFirstCluster; c <= kLastCluster; ++c) {
        const uint16_t next = FatEntry(fat, c);
        if (next == kFatFree || (next >= 0xFF0 && next < 0xFF8)) continue;  // free, or a bad cluster's mark
        if (c > lastOwn) return true;
        if (next >= 0xFF8) continue;
        if (next < kFirstCluster || next > lastOwn || ++pointers[next] > 1) return true;
    }
    // Each cluster has at most one pointer in: following them from a cluster
    // that none points at reaches every cluster not on a loop.
    std::vector<bool> reached(kLastCluster + 1, false);
    for (int32_t c = kFirstCluster; c <= kLastCluster; ++c) {
        if (pointers[c] != 0) continue;
        for (int32_t at = c; at >= kFirstCluster && at <= kLastCluster && !reached[at]; at = FatEntry(fat, at))
            reached[at] = true;
    }
    for (int32_t c = kFirstCluster; c <= kLastCluster; ++c)
        if (pointers[c] != 0 && !reached[c]) return true;
    return false;
}

// "the chain of NAME ..." or "the chain at cluster N ...", ending "at cluster N".
bool ChainWords(const std::string& words) {
    for (char c : words)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    const size_t at = words.rfind(" at cluster ");
    if (words.rfind("the chain ", 0) != 0 || at == std::string::npos) return false;
    const std::string number = words.substr(at + 12);
    return !number.empty() && number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HANDLE archive = fuzzing::OpenInput(data, size);
    if (archive == INVALID_HANDLE_VALUE) return 0;
    // Exactly the image's size on the heap, so a write past it is caught;
    // one buffer for every run (a complete image writes every byte).
    static std::vector<uint8_t> image(kFloppyImageSize);
    int32_t result = ComposeFloppyImage(image.data(), archive);
    if (FloppyImageWhole(result)) {
        int32_t blocks = CountDataBlocks(image.data());
        if (blocks < 1 || blocks > kWriteBlocks) std::abort();
    }
    TakeArchiveStatus();
    // The base entry as the reader hands it out: a block of its own size.
    uint16_t count = 0;
    uint32_t baseSize = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(archive, &count);
    uint8_t* base = ReadArchiveEntry(archive, kBaseFloppyImage, directory, &baseSize);
    std::free(directory);
    if (TakeArchiveStatus() == ArchiveOk && base != nullptr) {
        const std::string bad = FindBadBaseChain(base, baseSize);
        if (!bad.empty() && !ChainWords(bad)) std::abort();
        const bool looked = baseSize % kSectorSize == 0 && baseSize >= uint32_t{kSystemSectors} * kSectorSize;
        if (bad.empty() && looked && FatChainsBad(base, baseSize)) std::abort();
        if (!looked && !bad.empty()) std::abort();
    }
    std::free(base);
    fuzzing::CloseInput(archive);
    return 0;
}
