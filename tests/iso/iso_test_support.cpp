/*
 * Models the bootable ISO 9660 image with a Joliet tree that BuildIsoImage should produce, and
 * checks built images against that model. CdArchive packs test files into an archive; BuildFrom
 * runs the builder on one and captures the image, its length and the console text. ExpectedImage
 * derives the same image and text from the file list: it first settles how many files fit, then
 * writes descriptors, directories and contents through a Poker. Its timestamp must match the
 * builder's, and CreationTime can read that back from a built image. CheckConsistent needs no file
 * list, because it compares the image's structures with each other.
 */
#include "tests/iso/iso_test_support.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>

#include "archive/resources.h"
#include "iso/iso_image.h"

namespace iso_testing {
namespace {

// Size of the zone behind the stated capacity that BuildFrom fills with a pattern, so that writes
// past the capacity show up.
constexpr size_t kGuard = 4096;

// Rounds up: one byte takes a sector and kSector + 1 bytes take two. Zero bytes take none, so an
// empty file has the same start sector as the file after it.
size_t SectorsOf(size_t bytes) { return (bytes + kSector - 1) / kSector; }

// Writes fields at absolute byte offsets. Every write ends in Byte, whose at() throws on an offset
// past the end. The image must already have its full size, since nothing here grows it, and must
// outlive the Poker.
class Poker {
public:
    explicit Poker(Bytes& image) : image_(image) {}
    void Byte(size_t at, uint8_t v) { image_.at(at) = v; }
    void Text(size_t at, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) Byte(at + i, static_cast<uint8_t>(s[i]));
    }
    void Fill(size_t at, size_t n, uint8_t v) {
        for (size_t i = 0; i < n; ++i) Byte(at + i, v);
    }
    // Joliet text is big-endian UCS-2, so a space is 00 20. The count is in characters: 16 of them
    // cover a 32-byte field.
    void WideSpaces(size_t at, size_t characters) {
        for (size_t i = 0; i < characters; ++i) {
            Byte(at + 2 * i, 0x00);
            Byte(at + 2 * i + 1, 0x20);
        }
    }
    void Le16(size_t at, uint16_t v) {
        Byte(at, v & 0xFF);
        Byte(at + 1, v >> 8);
    }
    void Be16(size_t at, uint16_t v) {
        Byte(at, v >> 8);
        Byte(at + 1, v & 0xFF);
    }
    void Le32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) Byte(at + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    void Be32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) Byte(at + i, static_cast<uint8_t>(v >> (24 - 8 * i)));
    }
    // ISO 9660 stores these numbers twice, little-endian first: 1 becomes 01 00 00 01.
    void Both16(size_t at, uint16_t v) {
        Le16(at, v);
        Be16(at + 2, v);
    }
    // The eight-byte form of the same scheme: 2048 becomes 00 08 00 00 00 00 08 00.
    void Both32(size_t at, uint32_t v) {
        Le32(at, v);
        Be32(at + 4, v);
    }
    // A directory record: length, extent, data length, date, flags, identifier.
    void Record(size_t at, size_t length, uint32_t extent, uint32_t size, const Bytes& date,
                uint8_t flags, const std::string& identifier) {
        // The length field is a single byte, so a caller must keep the record at 255 bytes or
        // less. ExpectedImage stops at a longer Joliet name for this reason.
        Byte(at, static_cast<uint8_t>(length));
        Byte(at + 1, 0);
        Both32(at + 2, extent);
        Both32(at + 10, size);
        for (size_t i = 0; i < 7; ++i) Byte(at + 18 + i, date[i]);
        Byte(at + 25, flags);
        Byte(at + 26, 0);
        Byte(at + 27, 0);
        // Volume sequence number: the set consists of one disc.
        Both16(at + 28, 1);
        // The identifier length leaves out the padding. A pad byte at the end of the record is not
        // written here and keeps the zero the image was filled with.
        Byte(at + 32, static_cast<uint8_t>(identifier.size()));
        Text(at + 33, identifier);
    }

private:
    Bytes& image_;
};

// Gives the 17-byte date of a volume descriptor: 16 digits down to hundredths of a second, then a
// binary zero for the offset from GMT. 5 March 2024, 07:08:09.120 gives "2024030507080912" and the
// zero byte.
std::string VolumeDateOf(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds / 10);
    return std::string(text, 16) + std::string(1, '\0');
}

// Gives the 7-byte binary date of a directory record. The year counts from 1900, so 2024 is stored
// as 124; the last byte is the GMT offset.
Bytes RecordingDateOf(const SYSTEMTIME& t) {
    return {static_cast<uint8_t>(t.wYear - 1900), static_cast<uint8_t>(t.wMonth),
            static_cast<uint8_t>(t.wDay), static_cast<uint8_t>(t.wHour),
            static_cast<uint8_t>(t.wMinute), static_cast<uint8_t>(t.wSecond), 0};
}

// Writes the primary (type 1) or the Joliet (type 2) volume descriptor at base. Both share one
// layout and differ in text encoding and in the sectors of their directory and path tables. Bytes
// not written here stay zero.
void Descriptor(Poker& p, size_t base, bool joliet, uint32_t spaceSize, const SYSTEMTIME& t) {
    p.Byte(base, joliet ? 2 : 1);
    p.Text(base + 1, "CD001");
    p.Byte(base + 6, 1);
    if (joliet) {
        p.WideSpaces(base + 8, 16);
        p.WideSpaces(base + 40, 16);
        // This escape sequence marks the supplementary descriptor as Joliet, with names in UCS-2
        // level 3.
        p.Text(base + 88, "%/E");
    } else {
        p.Fill(base + 8, 32, ' ');
        p.Fill(base + 40, 32, ' ');
    }
    p.Both32(base + 80, spaceSize);
    p.Both16(base + 120, 1);
    p.Both16(base + 124, 1);
    p.Both16(base + 128, 2048);
    // Path table size in bytes: the root is the sole entry, with 8 fixed bytes, a one-byte
    // identifier and a pad byte.
    p.Both32(base + 132, 10);
    // The little-endian table and, one sector later, the big-endian one. These sectors must agree
    // with the lSector values ExpectedImage passes to PathTables.
    p.Le32(base + 140, joliet ? 25 : 22);
    p.Be32(base + 148, joliet ? 26 : 23);
    // A copy of the root directory's record, pointing at sector 21 or 24. It carries the real
    // date, while the "." and ".." records in the directory itself have a zero date.
    p.Record(base + 156, 34, joliet ? 24 : 21, 2048, RecordingDateOf(t), 2, std::string(1, '\0'));
    for (size_t field : {190, 318, 446, 574}) {
        if (joliet) p.WideSpaces(base + field, 64);
        else p.Fill(base + field, 128, ' ');
    }
    // These fields are 37 bytes long. 18 wide characters fill 36 of them, so in the Joliet
    // descriptor the last byte stays zero.
    for (size_t field : {702, 739, 776}) {
        if (joliet) p.WideSpaces(base + field, 18);
        else p.Fill(base + field, 37, ' ');
    }
    // Creation, modification, expiration and effective date all get the same time. CreationTime
    // reads the first one, at 813.
    for (size_t field : {813, 830, 847, 864}) p.Text(base + field, VolumeDateOf(t));
    p.Byte(base + 881, 1);
}

// Writes the root's entry into both tables, the big-endian one in the sector after the
// little-endian one. The parent number is 1 because the root is its own parent; the identifier is
// a zero byte and is already in place.
void PathTables(Poker& p, size_t lSector, uint32_t extent) {
    size_t l = lSector * kSector, m = (lSector + 1) * kSector;
    p.Byte(l, 1);
    p.Le32(l + 2, extent);
    p.Le16(l + 6, 1);
    p.Byte(m, 1);
    p.Be32(m + 2, extent);
    p.Be16(m + 6, 1);
}

// Why the file list stops early. The value also decides where the message appears: Missing and
// ImageFull come before the descriptor lines, the others inside the index of the tree that ran out
// of room.
enum class Cut { None, Missing, PrimaryFull, NameTooLong, JolietFull, ImageFull };

// Here listed is the number of files kept and so also the index of the file that failed. For
// Missing it must be a valid index into files.
std::string CutLines(Cut cut, const std::vector<CdFile>& files, int listed) {
    std::string out;
    switch (cut) {
        // Returns at once, so that the closing line about the saved files is not added.
        case Cut::None: return "";
        case Cut::PrimaryFull:
        case Cut::JolietFull:
            out = "Habe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier abbrechen\n";
            break;
        case Cut::NameTooLong:
            out = "Der Name ist zu lang fuer einen Joliet-Eintrag. Werde daher hier abbrechen\n";
            break;
        case Cut::ImageFull:
            out = "Habe z.Z. zu wenig Platz im Image-Puffer. Werde daher hier abbrechen\n";
            break;
        case Cut::Missing:
            out = "Kann den Inhalt von " + files[listed].name +
                  " nicht finden. Werde daher hier abbrechen\n";
            break;
    }
    return out + (listed > 0 ? "und nur die Dateien bis " + files[listed - 1].name + " speichern.\n"
                             : "und keine Dateien speichern.\n");
}

}  // namespace

// 33 sectors of 512 bytes, empty except for the boot signature 55 AA at the end of the first one.
Bytes MinimalBaseImage() {
    Bytes base(33 * 512, 0);
    base[510] = 0x55;
    base[511] = 0xAA;
    return base;
}

// File k has its name under kCdNameBase + k and its contents under kCdContentsBase + k. A missing
// file gets the name without the contents, which is the case ExpectedImage models as Cut::Missing.
testing_support::ArchiveBuilder CdArchive(const std::vector<CdFile>& files) {
    testing_support::ArchiveBuilder builder;
    builder.Add(kBaseFloppyImage, MinimalBaseImage())
        .Add(kKernelMapFile, std::string("kernel map\n"))
        .Add(kReadmeFile, std::string("readme\n"));
    for (size_t k = 0; k < files.size(); ++k) {
        builder.Add(static_cast<ResourceId>(kCdNameBase + k), files[k].name);
        if (!files[k].missing) builder.Add(static_cast<ResourceId>(kCdContentsBase + k), files[k].data);
    }
    return builder;
}

Built BuildFrom(const std::string& path, uint32_t capacity) {
    testing_support::OpenedArchive archive(path);
    // The builder is told about capacity bytes, but the buffer is kGuard bytes longer. The tail
    // must still hold the pattern afterwards.
    Bytes buffer(size_t{capacity} + kGuard, 0xA5);
    Built built;
    testing::internal::CaptureStdout();
    built.result = BuildIsoImage(buffer.data(), capacity, &built.length, archive.handle());
    std::fflush(stdout);
    built.out = testing::internal::GetCapturedStdout();
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != 0xA5) built.guardIntact = false;
    // A negative length or one above the capacity leaves image empty, so the copy cannot run
    // outside the part the builder was given.
    if (built.length >= 0 && static_cast<uint32_t>(built.length) <= capacity)
        built.image.assign(buffer.begin(), buffer.begin() + built.length);
    return built;
}

// Keeps the order of the archive, because a file's position decides its start sector and its
// number among equal names.
std::vector<CdFile> CdFilesOf(const std::string& archivePath) {
    testing_support::VirtualTime time;
    std::vector<CdFile> files;
    for (testing_support::ArchiveCdFile& f : testing_support::ArchiveCdFiles(archivePath))
        files.push_back({f.name, std::move(f.data)});
    return files;
}

// Reduces a name to 8.3 form with version 1: "my-long-name.c" becomes "MYLONGNA.C;1". The base is
// filtered first and then cut to 8 characters, but the extension is cut to 3 first and then
// filtered, so "a.t-xt" gives "A.TX;1".
std::string ModelIsoName(const std::string& name) {
    auto filter = [](std::string text) {
        std::string kept;
        for (char c : text)
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') kept += c;
        return kept;
    };
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // The last dot splits the name. A leading dot does not count as a separator, so ".profile"
    // becomes "PROFILE.;1".
    size_t dot = upper.rfind('.');
    if (dot == 0) dot = std::string::npos;
    std::string extension = dot == std::string::npos ? "" : filter(upper.substr(dot + 1, 3));
    std::string base = filter(dot == std::string::npos ? upper : upper.substr(0, dot)).substr(0, 8);
    // A name with no usable character before the dot still needs an identifier: "-.txt" becomes
    // "_.TXT;1".
    if (base.empty()) base = "_";
    return base + "." + extension + ";1";
}

// Makes the identifiers unique by comparing each with all earlier ones. The number replaces the
// end of the base so that it stays within 8 characters: a second "LONGNAME.TXT;1" becomes
// "LONGNAM1.TXT;1", and with number 10 it would be "LONGNA10.TXT;1".
std::vector<std::string> ModelIdentifiers(const std::vector<CdFile>& files) {
    std::vector<std::string> ids;
    for (const CdFile& f : files) {
        std::string id = ModelIsoName(f.name);
        const size_t dot = id.find('.');
        const std::string base = id.substr(0, dot), rest = id.substr(dot);
        // Each try starts from the original base, so digits from a failed try do not pile up.
        for (int n = 1; std::find(ids.begin(), ids.end(), id) != ids.end(); ++n) {
            const std::string digits = std::to_string(n);
            id = base.substr(0, 8 - digits.size()) + digits + rest;
        }
        ids.push_back(id);
    }
    return ids;
}

// Decodes a name from a Windows or DOS code page to code points. An unknown code page fails the
// running test and gives an empty string.
std::u32string DecodedName(const std::string& name, unsigned codePage) {
    std::u32string out;
    iconv_t cd = iconv_open("UTF-32LE", ("CP" + std::to_string(codePage)).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no CP" << codePage;
        return out;
    }
    // One byte at a time for the single-byte code pages the tests use; a byte
    // the code page leaves undefined stands for its Latin-1 character.
    for (char c : name) {
        char in = c, buffer[4];
        char* src = &in;
        char* dst = buffer;
        size_t left = 1, room = sizeof buffer;
        // Success requires exactly one UTF-32 unit, four bytes, for the one input byte.
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || dst != buffer + 4) {
            out += static_cast<char32_t>(static_cast<unsigned char>(c));
        } else {
            // Puts the little-endian bytes together by shifting, so the result does not depend on
            // the host's byte order: FC 00 00 00 gives U+00FC.
            char32_t u = 0;
            for (int k = 3; k >= 0; --k) u = u << 8 | static_cast<unsigned char>(buffer[k]);
            out += u;
        }
    }
    iconv_close(cd);
    return out;
}

// Handles code points up to U+FFFF, in one to three bytes: U+00FC becomes C3 BC.
std::string Utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The reverse of Utf8, for well-formed text with sequences of up to three bytes: E2 82 AC gives
// U+20AC. A sequence cut off at the end of the text is not read past the end.
std::u32string FromUtf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : 2;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : (b & 0x0F);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += 1 + extra;
    }
    return out;
}

// Replaces characters Joliet forbids with "_" and then numbers names that collide. Names that
// differ in case alone collide, but the result keeps its own case: "Read.txt" followed by
// "READ.TXT" gives "Read.txt" and "READ1.TXT". Names are not shortened here; ExpectedImage rejects
// one that is too long.
std::vector<std::string> UniqueJolietNames(const std::vector<std::u32string>& decoded) {
    // Case as the C library's Unicode locale has it.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    auto folded = [](std::u32string name) {
        for (char32_t& c : name) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode));
        return name;
    };
    std::vector<std::string> names;
    std::vector<std::u32string> taken;
    for (std::u32string name : decoded) {
        for (char32_t& c : name)
            if (c < 0x20 || std::u32string(U"*/:;?\\").find(c) != std::u32string::npos) c = U'_';
        // The number goes before the last dot. With no dot, or just a leading one, it goes at the
        // end: ".x" becomes ".x1".
        size_t dot = name.rfind(U'.');
        if (dot == 0 || dot == std::u32string::npos) dot = name.size();
        std::u32string final = name;
        for (int n = 1; std::find(taken.begin(), taken.end(), folded(final)) != taken.end(); ++n) {
            const std::string digits = std::to_string(n);
            final = name.substr(0, dot) + std::u32string(digits.begin(), digits.end()) + name.substr(dot);
        }
        names.push_back(Utf8(final));
        taken.push_back(folded(final));
    }
    return names;
}

std::vector<std::string> ModelJolietNames(const std::vector<CdFile>& files, unsigned codePage) {
    std::vector<std::u32string> decoded;
    for (const CdFile& f : files) decoded.push_back(DecodedName(f.name, codePage));
    return UniqueJolietNames(decoded);
}

// Describes the first listed files, which must exist in files. Leaving out the rest does not
// change the names, since a number depends on earlier files alone.
std::vector<testing_support::DiscFile> DiscFiles(const std::vector<CdFile>& files, size_t listed) {
    const std::vector<CdFile> shown(files.begin(), files.begin() + static_cast<long>(listed));
    const std::vector<std::string> ids = ModelIdentifiers(shown), joliet = ModelJolietNames(shown);
    std::vector<testing_support::DiscFile> out;
    for (size_t k = 0; k < listed; ++k)
        out.push_back({joliet[k], ids[k], files[k].data});
    return out;
}

// Big-endian, two bytes per character: "A" becomes 00 41. The size of the result is therefore the
// identifier length in bytes that the Joliet record needs.
std::string Ucs2(const std::string& name) {
    std::string out;
    for (char32_t c : FromUtf8(name)) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// Works in two passes. The first finds how many files fit and the final size; the second writes
// the image and the console text in the builder's order. The arguments t and bootImage must be
// those the builder worked with, or the comparison fails on dates or boot data.
Expected ExpectedImage(const std::vector<CdFile>& files, const SYSTEMTIME& t,
                       const Bytes& bootImage, uint32_t capacity) {
    Expected e;
    Cut cut = Cut::None;
    const std::vector<std::string> ids = ModelIdentifiers(files), jolietNames = ModelJolietNames(files);
    // Both directories start with the 34-byte records "." and "..", hence 68.
    size_t primary = 68, joliet = 68, sectors = kFixedSectors;
    // The list ends after 100 files or at the first empty name, in both cases without a message.
    for (size_t k = 0; k < files.size() && k < 100; ++k) {
        const CdFile& f = files[k];
        if (f.name.empty()) break;
        size_t primaryLength = RecordLength(ids[k].size());
        size_t jolietLength = RecordLength(Ucs2(jolietNames[k]).size());
        size_t end = sectors + SectorsOf(f.data.size());
        // The order of these tests matters when several limits are hit at once, since the first
        // match decides the message. The limit of 2047 leaves at least one zero byte after the
        // last record, which marks the end of the directory.
        if (f.missing) cut = Cut::Missing;
        else if (primary + primaryLength > 2047) cut = Cut::PrimaryFull;
        else if (jolietLength > 255) cut = Cut::NameTooLong;
        else if (joliet + jolietLength > 2047) cut = Cut::JolietFull;
        else if (end * kSector > capacity) cut = Cut::ImageFull;
        if (cut != Cut::None) break;
        primary += primaryLength;
        joliet += jolietLength;
        sectors = end;
        // Raised after a file has passed all tests. After a break it is therefore the index of the
        // failing file, and files[n] below is valid.
        e.listed = static_cast<int>(k + 1);
    }
    const int n = e.listed;
    // Starts from zeros, so reserved fields, padding and the unused ends of sectors are expected
    // to be zero as well.
    e.image.assign(sectors * kSector, 0);
    Poker p(e.image);
    const uint32_t spaceSize = static_cast<uint32_t>(sectors);

    std::string out;
    if (cut == Cut::Missing || cut == Cut::ImageFull) out += CutLines(cut, files, n);
    out += "Primary Volume Descriptor\nEl-Torito Volume Descriptor\n"
           "Joliet Volume Descriptor (Unicode)\nVolume Set Terminator\nBoot Catalog\n";
    Descriptor(p, 16 * kSector, false, spaceSize, t);
    // El Torito boot record, type 0. The number at offset 71 is the sector of the boot catalog
    // written below.
    size_t br = 17 * kSector;
    p.Byte(br, 0);
    p.Text(br + 1, "CD001");
    p.Byte(br + 6, 1);
    p.Text(br + 7, "EL TORITO SPECIFICATION");
    p.Le32(br + 71, 20);
    Descriptor(p, 18 * kSector, true, spaceSize, t);
    p.Byte(19 * kSector, 255);
    p.Text(19 * kSector + 1, "CD001");
    p.Byte(19 * kSector + 6, 1);

    size_t cat = 20 * kSector;
    p.Byte(cat, 1);
    p.Text(cat + 4, "Tarvo Software");
    p.Byte(cat + 30, 0x55);
    p.Byte(cat + 31, 0xAA);
    // The 16 words of the validation entry must add up to zero modulo 0x10000. The sum is taken
    // while the checksum field is still zero and after the other bytes are set. A sum of 0x1234
    // gives the checksum 0xEDCC.
    unsigned sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum += e.image[cat + i] | (e.image[cat + i + 1] << 8);
    p.Le16(cat + 28, static_cast<uint16_t>(0x10000 - (sum & 0xFFFF)));
    // Default boot entry: bootable, floppy emulation, load segment 0x07C0, one sector to load. The
    // image starts at sector 27, where the boot image is copied further down.
    p.Byte(cat + 32, 0x88);
    p.Byte(cat + 33, 2);
    p.Le16(cat + 34, 0x07C0);
    p.Byte(cat + 36, 6);
    p.Le16(cat + 38, 1);
    p.Le32(cat + 40, 27);

    std::vector<uint32_t> start;
    // Files lie one after another from kFixedSectors on. This repeats the sums of the first pass,
    // so the last file ends exactly at the end of the image.
    for (size_t s = kFixedSectors, k = 0; k < static_cast<size_t>(n); ++k) {
        start.push_back(static_cast<uint32_t>(s));
        s += SectorsOf(files[k].data.size());
    }
    const Bytes date = RecordingDateOf(t), noDate(7, 0);
    // Both trees list the same files with the same extents and sizes; the identifiers and the
    // directory's own sector differ.
    for (bool isJoliet : {false, true}) {
        size_t dir = (isJoliet ? 24 : 21) * kSector;
        uint32_t self = isJoliet ? 24 : 21;
        p.Record(dir, 34, self, 2048, noDate, 2, std::string(1, '\0'));
        // Identifier 1 stands for the parent directory. For the root that is the root itself,
        // hence the same extent as in the record before.
        p.Record(dir + 34, 34, self, 2048, noDate, 2, std::string(1, '\1'));
        out += isJoliet ? "Index (Joliet)\n" : "Index\n";
        size_t at = dir + 68;
        for (int k = 0; k < n; ++k) {
            out += "Entry: " + files[k].name + "\n";
            std::string id = isJoliet ? Ucs2(jolietNames[k]) : ids[k];
            size_t length = RecordLength(id.size());
            p.Record(at, length, start[k], static_cast<uint32_t>(files[k].data.size()), date, 0, id);
            at += length;
        }
        // The file that no longer fits is still announced as an entry, followed by the reason, but
        // gets no record.
        bool cutHere = isJoliet ? (cut == Cut::JolietFull || cut == Cut::NameTooLong)
                                : cut == Cut::PrimaryFull;
        if (cutHere) out += "Entry: " + files[n].name + "\n" + CutLines(cut, files, n);
        PathTables(p, isJoliet ? 25 : 22, self);
        out += isJoliet ? "LPath (Joliet)\nMPath (Joliet)\n" : "LPath\nMPath\n";
    }

    // std::copy checks no bounds, so bootImage must fit between sector 27 and kFixedSectors, where
    // the file contents begin.
    std::copy(bootImage.begin(), bootImage.end(), e.image.begin() + 27 * kSector);
    out += "done\n";
    for (int k = 0; k < n; ++k) {
        std::copy(files[k].data.begin(), files[k].data.end(), e.image.begin() + start[k] * kSector);
        out += "Writing File " + files[k].name + "\nSizes: " +
               std::to_string(SectorsOf(files[k].data.size())) + "\n";
    }
    e.out = out;
    return e;
}

// Reads the creation date from the primary descriptor in sector 16. An image too short for that
// sector gives an all-zero time; text that is not digits makes stoi throw. Hundredths become
// milliseconds, "12" giving 120, which is enough to produce the same date text again.
SYSTEMTIME CreationTime(const Bytes& image) {
    SYSTEMTIME t{};
    if (image.size() < 17 * kSector) return t;
    std::string d(reinterpret_cast<const char*>(&image[16 * kSector + 813]), 16);
    auto num = [&](size_t at, size_t n) { return static_cast<WORD>(std::stoi(d.substr(at, n))); };
    t.wYear = num(0, 4);
    t.wMonth = num(4, 2);
    t.wDay = num(6, 2);
    t.wHour = num(8, 2);
    t.wMinute = num(10, 2);
    t.wSecond = num(12, 2);
    t.wMilliseconds = static_cast<WORD>(num(14, 2) * 10);
    return t;
}

// Reads the records after "." and ".." from the root directory in one sector. On failure it
// returns false with the reason in why, and records may hold those read so far.
bool ReadRoot(const Bytes& image, size_t sector, std::vector<Record>* records, std::string* why) {
    records->clear();
    if (image.size() < (sector + 1) * kSector) {
        *why = "no sector " + std::to_string(sector);
        return false;
    }
    const uint8_t* dir = &image[sector * kSector];
    // Both records must name this very sector, and their one-byte identifiers are 0 and 1.
    for (int dot = 0; dot < 2; ++dot) {
        const uint8_t* r = dir + 34 * dot;
        if (r[0] != 34 || r[32] != 1 || r[33] != dot || Le32(r + 2) != sector || r[25] != 2) {
            *why = "bad \".\" or \"..\" record in sector " + std::to_string(sector);
            return false;
        }
    }
    size_t at = 68;
    while (at < kSector && dir[at] != 0) {
        const uint8_t* r = dir + at;
        size_t length = r[0];
        // The first two tests guarantee that r[32] lies within the sector before the third one
        // reads it. The minimum length also ensures that the loop moves on.
        if (length < 34 || at + length > kSector || length != RecordLength(r[32])) {
            *why = "malformed record at byte " + std::to_string(at) + " of sector " + std::to_string(sector);
            return false;
        }
        if (Le32(r + 2) != Be32(r + 6) || Le32(r + 10) != Be32(r + 14)) {
            *why = "both-endian halves differ at byte " + std::to_string(at);
            return false;
        }
        records->push_back({Le32(r + 2), Le32(r + 10), std::string(reinterpret_cast<const char*>(r + 33), r[32])});
        at += length;
    }
    return true;
}

// Returns an empty string for a consistent image, otherwise the first problem found. The size test
// comes first because the fixed offsets below rely on it.
std::string CheckConsistent(const Bytes& image) {
    if (image.size() % kSector != 0 || image.size() < kFixedSectors * kSector)
        return "image length " + std::to_string(image.size());
    const uint32_t sectors = static_cast<uint32_t>(image.size() / kSector);
    for (size_t d : {16u, 18u}) {
        const uint8_t* vss = &image[d * kSector + 80];
        if (Le32(vss) != sectors || Be32(vss + 4) != sectors)
            return "volume space size " + std::to_string(Le32(vss)) + " in sector " +
                   std::to_string(d) + ", image has " + std::to_string(sectors);
    }
    std::vector<Record> primary, joliet;
    std::string why;
    if (!ReadRoot(image, 21, &primary, &why) || !ReadRoot(image, 24, &joliet, &why)) return why;
    if (primary.size() != joliet.size())
        return std::to_string(primary.size()) + " primary records, " + std::to_string(joliet.size()) + " Joliet";
    std::vector<std::u32string> read;
    for (const Record& b : joliet) {
        std::u32string name;
        // Joins two bytes, high byte first, into one character; an odd byte at the end is ignored.
        for (size_t c = 1; c < b.identifier.size(); c += 2)
            name += static_cast<char32_t>(static_cast<unsigned char>(b.identifier[c - 1]) << 8 |
                                          static_cast<unsigned char>(b.identifier[c]));
        read.push_back(name);
    }
    std::vector<CdFile> named;
    for (const std::u32string& name : read) named.push_back({Utf8(name), {}});
    // Names already unique in both trees stay as they are.
    const std::vector<std::string> jolietNames = UniqueJolietNames(read);
    // The sector where the next file must start. Comparing every extent with it rules out gaps,
    // overlaps and a different order.
    uint64_t next = kFixedSectors;
    for (size_t i = 0; i < primary.size(); ++i) {
        const Record &a = primary[i], &b = joliet[i];
        const std::string& name = named[i].name;
        if (a.extent != b.extent || a.size != b.size)
            return "record " + std::to_string(i) + " differs between the trees: " + a.identifier + " / " + name;
        if (a.identifier.size() < 3 || a.identifier[0] == '.' || a.identifier.compare(a.identifier.size() - 2, 2, ";1") != 0)
            return "record " + std::to_string(i) + " has the primary identifier " + a.identifier;
        for (size_t j = 0; j < i; ++j)
            if (primary[j].identifier == a.identifier) return "primary identifier " + a.identifier + " twice";
        if (jolietNames[i] != name) return "Joliet name " + name + " not unique or not allowed";
        if (a.extent != next) return "record " + std::to_string(i) + " at sector " + std::to_string(a.extent);
        next += SectorsOf(a.size);
    }
    // The last file must end at the end of the image, so no sectors are left over.
    if (next != sectors) return "the files end at sector " + std::to_string(next) + " of " + std::to_string(sectors);
    return "";
}

// Returns an empty string for equal images. Different sizes are reported at once, since the byte
// loop indexes both with the same i.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + " (" +
               std::to_string(got.size() / kSector) + " and " + std::to_string(want.size() / kSector) + " sectors)";
    size_t count = 0, first = 0;
    // The counter goes up for differing bytes alone, so first keeps the position of the earliest
    // one.
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && count++ == 0) first = i;
    if (count == 0) return "";
    char text[160];
    std::snprintf(text, sizeof text, "%zu bytes differ, the first at sector %zu + %zu: 0x%02X, expected 0x%02X",
                  count, first / kSector, first % kSector, got[first], want[first]);
    return text;
}

}  // namespace iso_testing
