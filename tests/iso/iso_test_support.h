// Fixtures of the CD image tests: archives with CD files, builds with their
// standard output, the layout written down byte by byte from its tables, and
// a reader of the two root directories.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/disc_readers.h"
#include "tests/support/support.h"

namespace iso_testing {

using testing_support::Bytes;

constexpr size_t kSector = 2048;
constexpr size_t kFixedSectors = 747;
constexpr size_t kCdBuffer = 3145728;

struct CdFile {
    std::string name;
    Bytes data;
    bool missing = false;  // the archive has no contents entry 5100 + k
};

// 33 sectors of system area: the least the floppy composer accepts.
Bytes MinimalBaseImage();

// An archive with the three floppy entries and CD files 5000 + k / 5100 + k.
testing_support::ArchiveBuilder CdArchive(const std::vector<CdFile>& files);

struct Built {
    int result = -1;
    int32_t length = -1;
    Bytes image;        // the first `length` bytes
    std::string out;    // standard output during the build
    bool guardIntact = true;  // nothing written at or past the capacity
};

// Builds from the archive file at path into a buffer of `capacity` bytes
// (followed by a guard that must stay untouched).
Built BuildFrom(const std::string& path, uint32_t capacity = kCdBuffer);

// What the image must hold, written from the layout's tables: the list cut
// at the first file with missing contents, a record that does not fit a root
// directory or the 8-bit Joliet record length, or data past the capacity;
// dates from `time`; the given boot image. Bytes of a file's last sector past
// its length are zero. The standard output includes the composer's line.
struct Expected {
    Bytes image;
    std::string out;
    int listed = 0;
};
Expected ExpectedImage(const std::vector<CdFile>& files, const SYSTEMTIME& time,
                       const Bytes& bootImage, uint32_t capacity = kCdBuffer);

// The CD files of an archive: names 5000 + k and contents 5100 + k up to the
// first missing one.
std::vector<CdFile> CdFilesOf(const std::string& archivePath);

// The primary identifier, by the naming rule's steps taken literally.
std::string ModelIsoName(const std::string& name);
// The primary identifiers of a list of names: each name's identifier, made
// unique against the final identifiers of the names before it.
std::vector<std::string> ModelIdentifiers(const std::vector<CdFile>& files);

// The Joliet names of a list of names, in UTF-8: each name's bytes decoded
// with the code page (by iconv, a byte it leaves undefined as its Latin-1
// character), the characters Joliet forbids as "_", and each made unique,
// regardless of case, against the final names before it.
std::vector<std::string> ModelJolietNames(const std::vector<CdFile>& files, unsigned codePage = 1252);

// The first `listed` files as the four readers must show them.
std::vector<testing_support::DiscFile> DiscFiles(const std::vector<CdFile>& files, size_t listed);

// A file record's length with an identifier of n bytes: even, a zero byte
// after an identifier of even length.
inline size_t RecordLength(size_t n) { return 33 + n + (n % 2 == 0 ? 1 : 0); }

// Reads the build time back from the 17-byte creation date of the primary
// descriptor.
SYSTEMTIME CreationTime(const Bytes& image);

// One file record of a root directory.
struct Record {
    uint32_t extent;
    uint32_t size;
    std::string identifier;  // as stored (UCS-2 left as bytes)
};
// The file records of the root directory at `sector`, after "." and "..";
// false (with a message) when the records are malformed or of odd length.
bool ReadRoot(const Bytes& image, size_t sector, std::vector<Record>* records, std::string* why);

// Both trees list the same files with the same extents and sizes, every
// extent lies inside the image, and both volume space sizes equal the length
// in sectors. Empty when all holds, else what does not.
std::string CheckConsistent(const Bytes& image);

// The Joliet identifier bytes of a name given in UTF-8: UCS-2 big-endian.
std::string Ucs2(const std::string& name);

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::string FirstDifference(const Bytes& got, const Bytes& want);

}  // namespace iso_testing
