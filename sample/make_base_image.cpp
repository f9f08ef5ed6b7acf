// Builds the sample's base floppy image: the assembled system area (boot
// sector, both FATs, the empty root directory) with the kernel VELK.SYS in
// its first clusters, cut after the kernel's last sector.
//   make_base_image SYSTEM_AREA OUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kSector = 512;
// Boot sector, two FATs of 9 sectors at 1 and 10, and the root directory in sectors 19 to 32.
// Cluster 2, the first data cluster, therefore starts at sector 33.
constexpr size_t kSystemSectors = 33;
constexpr size_t kFat1 = 1 * kSector, kFat2 = 10 * kSector, kRoot = 19 * kSector;
// Some hundreds of KB, not a whole number of sectors.
constexpr size_t kKernelBytes = 400 * 1024 + 123;

// Deterministic kernel contents: a header line, then xorshift bytes.
std::vector<uint8_t> Kernel() {
    std::vector<uint8_t> bytes(kKernelBytes);
    const char header[] = "VELK KERNEL 1.0\r\n";
    uint32_t state = 0x56454C4B;
    // The generator also steps under the header, so the bytes after it do not depend on the
    // header's length.
    for (size_t i = 0; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = i < sizeof header - 1 ? static_cast<uint8_t>(header[i]) : static_cast<uint8_t>(state);
    }
    return bytes;
}

// Two 12-bit entries share three bytes, so each write must keep the neighbour's half of the middle
// byte. Cluster 2 pointing to 3 and cluster 3 to 4 gives 03 40 00 from offset 3.
void SetFatEntry(uint8_t* fat, size_t cluster, uint16_t value) {
    uint8_t* p = fat + cluster * 3 / 2;
    if (cluster % 2 == 0) {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
        p[1] = static_cast<uint8_t>(value >> 4);
    }
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_base_image SYSTEM_AREA OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and is turned away here as well.
    if (image.size() != kSystemSectors * kSector) {
        std::fprintf(stderr, "make_base_image: %s is not a system area of 33 sectors\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> kernel = Kernel();
    // One sector per cluster, rounded up: 409723 bytes need 801 clusters, numbers 2 to 802. Both
    // FATs get the same chain, and 802 holds the end mark FFFh.
    const size_t clusters = (kernel.size() + kSector - 1) / kSector;
    for (uint8_t* fat : {image.data() + kFat1, image.data() + kFat2})
        for (size_t c = 2; c < 2 + clusters; ++c)
            SetFatEntry(fat, c, c + 1 == 2 + clusters ? 0xFFF : static_cast<uint16_t>(c + 1));

    uint8_t* entry = image.data() + kRoot;
    std::memcpy(entry, "VELK    SYS", 11);
    entry[11] = 0x07;  // read-only, hidden, system
    const uint16_t time = 12 << 11, date = (2024 - 1980) << 9 | 1 << 5 | 1;  // 2024-01-01 12:00
    Put16(entry + 14, time);
    Put16(entry + 16, date);
    Put16(entry + 18, date);
    Put16(entry + 22, time);
    Put16(entry + 24, date);
    Put16(entry + 26, 2);
    // The directory holds the exact length, so this must come before the kernel is padded.
    for (int i = 0; i < 4; ++i) entry[28 + i] = static_cast<uint8_t>(kernel.size() >> (8 * i));

    kernel.resize(clusters * kSector, 0);
    // Appending right after the system area puts the kernel's first byte at cluster 2, as the
    // directory entry says.
    image.insert(image.end(), kernel.begin(), kernel.end());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes the data, so the test after it also catches a late write error.
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_base_image: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
