/*
 * Builds archives in memory from sample files and generated bytes, and writes a floppy image to a
 * target one cylinder at a time. An ArchiveWriter collects entries in order and Build lays them
 * out in the format the archive reader expects; the two Full functions use it to make archives of
 * fixed, large content. WriteCylinders works apart from them and can also report how the target
 * was opened, which it learns by comparing this process's descriptors under /proc before and
 * after.
 */
#include "bench/bench_content.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "archive/resources.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "iso/iso_image.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"

namespace bench {

ArchiveWriter& ArchiveWriter::Add(ResourceId id, ArchiveKind kind, Bytes data) {
    items_.push_back({id, kind, std::move(data)});
    return *this;
}

ArchiveWriter& ArchiveWriter::AddText(ResourceId id, const std::string& text) {
    return Add(id, ArchiveKindText, Bytes(text.begin(), text.end()));
}

// Puts the directory right behind the header and the data behind that, in the order of the Add
// calls. Two items of 5 and 3 bytes: the directory takes bytes 14 to 37, the data start at 38 and
// 43, and the archive has 46 bytes.
Bytes ArchiveWriter::Build() const {
    ArchiveHeader header{};
    header.magic = kArchiveMagic;
    // The count field has 16 bits, so an archive can hold at most 65535 items.
    header.entryCount = static_cast<uint16_t>(items_.size());
    header.version = kArchiveVersion;
    header.directoryOffset = sizeof header;
    Bytes out(sizeof header + items_.size() * sizeof(ArchiveEntry));
    std::memcpy(out.data(), &header, sizeof header);
    size_t at = sizeof header;
    for (const Item& item : items_) {
        ArchiveEntry entry{};
        entry.kind = item.kind;
        entry.id = item.id;
        // Taken before the data are appended, when the current end is exactly where they will
        // start.
        entry.offset = static_cast<uint32_t>(out.size());
        entry.size = static_cast<uint32_t>(item.data.size());
        // Addressed by position each time, because the insert below may move the buffer and leave
        // a kept pointer dangling.
        std::memcpy(out.data() + at, &entry, sizeof entry);
        at += sizeof entry;
        out.insert(out.end(), item.data.begin(), item.data.end());
    }
    return out;
}

// A file that cannot be opened gives empty bytes, the same as an empty file.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Flushed first, so that an error in writing out the buffered bytes still counts.
    return static_cast<bool>(out.flush());
}

FloppyFiles SampleFloppyFiles() {
    return {ReadFileBytes(BOOTDISK_SAMPLE_BASE_IMAGE),
            ReadFileBytes(BOOTDISK_SAMPLE_DIR "/kernel.map"),
            ReadFileBytes(BOOTDISK_SAMPLE_DIR "/readme.txt")};
}

namespace {

// Deterministic bytes that never form a whole fill word run.
Bytes Pattern(size_t count, uint32_t seed) {
    Bytes out(count);
    // An xorshift state of 0 would stay 0 for good; the added 1 keeps seed 0 from starting there.
    // The same seed gives the same bytes on every run.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

ArchiveWriter WithFloppy(const Bytes& base, const FloppyFiles& files) {
    ArchiveWriter archive;
    archive.Add(kBaseFloppyImage, ArchiveKindPayload, base)
        .Add(kKernelMapFile, ArchiveKindPayload, files.kernelMap)
        .Add(kReadmeFile, ArchiveKindPayload, files.readme);
    return archive;
}

}  // namespace

Bytes FullFloppyArchive(const FloppyFiles& files) {
    constexpr size_t kBaseSectors = 2860;
    Bytes base = files.baseImage;
    // Cuts or pads the sample to the system sectors, so the finished image has 2860 sectors
    // whatever the sample's length.
    base.resize(size_t{kSystemSectors} * kSectorSize);
    Bytes data = Pattern((kBaseSectors - kSystemSectors) * kSectorSize, 7);
    base.insert(base.end(), data.begin(), data.end());
    // The floppy job's texts: its error caption and messages.
    ArchiveWriter archive = WithFloppy(base, files);
    archive.AddText(1006, "Error")
        .AddText(1026, "A part of the boot floppy could not be written.")
        .AddText(1028, "The floppy disk is in use.")
        .AddText(1030, "There is not enough memory to write the boot floppy.");
    return archive.Build();
}

Bytes FullCdArchive(const FloppyFiles& files) {
    ArchiveWriter archive = WithFloppy(files.baseImage, files);
    // Sectors left behind the 747 fixed ones: 789. The 49 listed files take
    // 48 x 16 + 21 of them.
    constexpr uint32_t kLeft = iso::kCdImageBufferSize / iso::kSectorSize - iso::kFirstFileSector;
    constexpr uint32_t kLastSectors = kLeft - (kFullCdListed - 1) * 16;
    static_assert(kLeft == 789 && kLastSectors == 21);
    for (int k = 0; k < kFullCdFiles; ++k) {
        char name[8];
        std::snprintf(name, sizeof name, "f%02d", k);
        archive.AddText(static_cast<ResourceId>(kCdNameBase + k), name);
    }
    for (int k = 0; k < kFullCdFiles; ++k) {
        uint32_t sectors = k == kFullCdListed - 1 ? kLastSectors : 16;
        // Takes up to 1999 bytes off, 74 for k = 2, so files end inside a sector. That is less
        // than a 2048-byte sector, which keeps the number of sectors as planned.
        uint32_t size = sectors * iso::kSectorSize - static_cast<uint32_t>(k * 37 % 2000);
        archive.Add(static_cast<ResourceId>(kCdContentsBase + k), ArchiveKindPayload,
                    Pattern(size, static_cast<uint32_t>(100 + k)));
    }
    return archive.Build();
}

namespace {

// This process's descriptors open for writing, with their open flags.
std::map<int, unsigned long> WriteDescriptors() {
    std::map<int, unsigned long> found;
    DIR* dir = ::opendir("/proc/self/fdinfo");
    if (dir == nullptr) return found;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        std::string key;
        unsigned long flags = 0;
        while (info >> key) {
            if (key == "flags:") {
                // The kernel prints the flags in octal; read as decimal, the bits tested later
                // would be wrong.
                info >> std::oct >> flags;
                break;
            }
        }
        // The access mode is a field, not a single bit, and O_RDONLY is 0. An entry whose flags
        // could not be read therefore counts as read-only and is left out.
        if ((flags & O_ACCMODE) != O_RDONLY) found[std::atoi(entry->d_name)] = flags;
    }
    ::closedir(dir);
    return found;
}

std::string ModeOf(unsigned long flags) {
    // O_DIRECT is tested first, so a descriptor with both flags reports O_DIRECT.
    return (flags & O_DIRECT) ? "O_DIRECT" : (flags & O_DSYNC) ? "O_DSYNC" : "page cache";
}

}  // namespace

// The image must hold at least blocks times kWriteBlockSize bytes. An empty result means success;
// otherwise the text names the first step that failed, and no further cylinder is tried.
std::string WriteCylinders(const uint8_t* image, int blocks, const std::string& target,
                           std::string* mode) {
    // Must be taken before the open, or the target's own descriptor would not stand out as new.
    std::map<int, unsigned long> before = mode ? WriteDescriptors() : std::map<int, unsigned long>{};
    HANDLE volume = CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (volume == INVALID_HANDLE_VALUE)
        return target + ": cannot open (error " + std::to_string(GetLastError()) + ")";
    // One cylinder of committed, page-aligned memory, as the job's transfer buffer.
    void* buffer = VirtualAlloc(nullptr, kWriteBlockSize, MEM_COMMIT, PAGE_READWRITE);
    std::string error = buffer ? "" : "cannot allocate the transfer buffer";
    SetFilePointer(volume, 0, nullptr, FILE_BEGIN);
    for (int k = 0; k < blocks && buffer != nullptr; ++k) {
        // Unbuffered writes need aligned memory, which the caller's image need not be, so each
        // cylinder goes through the buffer.
        std::memcpy(buffer, image + size_t(k) * kWriteBlockSize, kWriteBlockSize);
        DWORD written = 0;
        // There is no seek between writes: each full write moves the position on, which puts
        // cylinder k at k times the block size. A short write would shift all that follow, so it
        // ends the loop.
        if (!WriteFile(volume, buffer, kWriteBlockSize, &written, nullptr) ||
            written != kWriteBlockSize) {
            error = target + ": cylinder " + std::to_string(k) + " not written (error " +
                    std::to_string(GetLastError()) + ")";
            break;
        }
    }
    if (buffer) VirtualFree(buffer, 0, MEM_RELEASE);
    // Has to run before CloseHandle, while the descriptor is still listed. If several new ones
    // appear, the highest number decides the mode.
    if (mode) {
        // The descriptor the layer writes the volume through (it may open
        // it at the first write).
        *mode = "unknown";
        for (const auto& [fd, flags] : WriteDescriptors())
            if (!before.count(fd)) *mode = ModeOf(flags);
    }
    CloseHandle(volume);
    return error;
}

}  // namespace bench
