// The ISO builder on arbitrary archives, into a buffer of exactly the CD
// job's capacity: no write past it, a complete image is consistent, and the
// warning of files left off is the tool's.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "fuzz/fuzz_support.h"
#include "iso/iso_image.h"

namespace {

uint32_t Both32(const uint8_t* field) {
    uint32_t little, big;
    std::memcpy(&little, field, 4);
    big = uint32_t{field[4]} << 24 | uint32_t{field[5]} << 16 | uint32_t{field[6]} << 8 | field[7];
    if (little != big) std::abort();
    return little;
}

}  // namespace

// A character of a Joliet name: UCS-2 big-endian.
static uint16_t Ucs2At(const uint8_t* name, uint32_t i) { return static_cast<uint16_t>(name[i] << 8 | name[i + 1]); }

// Two Joliet names alike but for the case of their ASCII and Latin-1 letters
// (which the builder folds, among others).
static bool SameJolietName(const uint8_t* a, const uint8_t* b, uint32_t n) {
    auto fold = [](uint16_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ? static_cast<uint16_t>(c - 0x20) : c;
    };
    for (uint32_t i = 0; i + 1 < n; i += 2)
        if (fold(Ucs2At(a, i)) != fold(Ucs2At(b, i))) return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HANDLE archive = fuzzing::OpenInput(data, size);
    if (archive == INVALID_HANDLE_VALUE) return 0;
    static std::vector<uint8_t> image(iso::kCdImageBufferSize);
    int32_t length = -1;
    std::string leftOff;
    int result = BuildIsoImage(image.data(), static_cast<uint32_t>(image.size()), &length, archive, &leftOff);
    if (IsoBuildResultText(result) == nullptr) std::abort();
    // The warning of files left off is one line of printable words, and the
    // one the tool gives without building.
    if (!leftOff.empty() && leftOff.rfind("warning: the CD holds ", 0) != 0) std::abort();
    for (char c : leftOff)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    TakeArchiveStatus();
    if (IsoLeftOffWarning(archive, static_cast<uint32_t>(image.size())) != leftOff) std::abort();
    if (result == IsoBuildComplete) {
        if (length < 0 || static_cast<uint32_t>(length) > image.size() || length % 2048 != 0) std::abort();
        uint32_t sectors = static_cast<uint32_t>(length) / 2048;
        // Both descriptors give the image's own size.
        if (Both32(&image[16 * 2048 + 80]) != sectors || Both32(&image[18 * 2048 + 80]) != sectors) std::abort();
        // Every extent of both root directories lies inside the image; every
        // record has even length, a zero byte after an even identifier; both
        // trees hold as many records, the primary identifiers all different and
        // each with a base, the Joliet names free of the characters Joliet
        // forbids and different regardless of case.
        int records[2] = {0, 0};
        for (int tree = 0; tree < 2; ++tree) {
            const uint8_t* sector = &image[(tree == 0 ? 21u : 24u) * 2048];
            for (uint32_t at = 0; at < 2048 && sector[at] != 0; at += sector[at]) {
                const uint8_t* record = sector + at;
                uint32_t extent = Both32(record + 2), bytes = Both32(record + 10);
                if (uint64_t{extent} * 2048 + bytes > static_cast<uint64_t>(length)) std::abort();
                const uint32_t n = record[32];
                if (record[0] != 33 + n + (n % 2 == 0 ? 1 : 0) || at + record[0] > 2048) std::abort();
                if (n % 2 == 0 && record[33 + n] != 0) std::abort();
                if (tree == 0 && at >= 68) {
                    if (n < 3 || record[33] == '.') std::abort();  // a base of its own
                    for (uint32_t other = 68; other < at; other += sector[other])
                        if (sector[other + 32] == n && std::memcmp(sector + other + 33, record + 33, n) == 0)
                            std::abort();
                }
                if (tree == 1 && at >= 68) {
                    for (uint32_t i = 0; i + 1 < n; i += 2) {
                        const uint16_t c = Ucs2At(record + 33, i);
                        if (c < 0x20 || (c < 0x80 && std::strchr("*/:;?\\", static_cast<char>(c)) != nullptr))
                            std::abort();
                    }
                    for (uint32_t other = 68; other < at; other += sector[other])
                        if (sector[other + 32] == n && SameJolietName(sector + other + 33, record + 33, n))
                            std::abort();
                }
                ++records[tree];
            }
        }
        if (records[0] != records[1]) std::abort();
    }
    fuzzing::CloseInput(archive);
    return 0;
}
