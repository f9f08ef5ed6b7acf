/*
 * Checks a disc image by having four independent programs list and extract it, and compares the
 * names and bytes with what the caller expects. ExpectDiscReadable runs CheckTree for each row of
 * a table of readers, once for the Joliet tree and, where the reader can be told to use it, once
 * for the primary tree. The listing comes first, because its names are handed on to the
 * extraction. A reader's failure travels back as text in *why, which stays empty on success. The
 * character set for isoinfo is shared state and has to be chosen before that reader runs. Two
 * further helpers supply the files stored in an archive and turn Latin-1 names into UTF-8.
 */
#include "tests/support/disc_readers.h"

#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "archive/resources.h"

namespace testing_support {
namespace {

// The readers show Joliet names in the locale's character set.
const std::string kUtf8 = "LC_ALL=C.UTF-8 ";

// Two directory trees over the same files: Joliet holds Unicode names, the primary one the plain
// ISO 9660 identifiers.
enum class Tree { Joliet, Primary };

struct Reader {
    // Also the name of the program to run, which ExpectDiscReadable requires to be installed.
    const char* name;
    // False for a reader that picks the tree by itself. CheckTree is then run for the Joliet tree
    // only.
    bool readsPrimary;
    // The root directory's file names, "." and ".." left out.
    std::vector<std::string> (*list)(const std::string& disc, Tree tree, std::string* why);
    // Every file of the root directory into `out`, or the bytes of each
    // listed name when the reader extracts one file at a time.
    bool (*extract)(const std::string& disc, Tree tree, const std::vector<std::string>& names,
                    const std::string& out, std::string* why);
    // How the reader shows a primary identifier.
    std::string (*shown)(const std::string& identifier);
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Writes to *why only on failure, so one string can serve several steps and still be tested once
// with empty(). Both output streams go into the message.
bool Ran(const CommandResult& r, const std::string& what, std::string* why) {
    if (r.exitCode == 0) return true;
    *why = what + " exited with " + std::to_string(r.exitCode) + ":\n" + r.out + r.err;
    return false;
}

std::string AsIs(const std::string& identifier) { return identifier; }

// --- isoinfo -------------------------------------------------------------

// isoinfo knows no UTF-8: Joliet names pass through the first of its
// character sets (its name, iconv's) that holds every name sought.
struct Charset {
    const char* isoinfo;
    const char* iconv;
};
// The order counts, as the first set that fits wins. A name with a euro sign fails in ISO-8859-1
// and settles on ISO-8859-15, and a Cyrillic one gets as far as CP1251.
constexpr Charset kIsoinfoCharsets[] = {
    {"iso8859-1", "ISO-8859-1"}, {"iso8859-15", "ISO-8859-15"}, {"cp1250", "CP1250"},
    {"cp1251", "CP1251"},        {"iso8859-7", "ISO-8859-7"},
};
// Set by ChooseIsoinfoCharset and read by the isoinfo functions below. Listing and extraction must
// use the same value, or the names would not be found again.
Charset isoinfoCharset = kIsoinfoCharsets[0];

// The text in the other character set; false when it cannot be said there.
bool Recoded(const std::string& text, const char* from, const char* to, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = text;
    // Four bytes for each input byte are enough for these conversions, since a UTF-8 character
    // takes at most four, so iconv does not run out of room.
    std::string buffer(4 * text.size() + 4, '\0');
    char* src = in.data();
    char* dst = buffer.data();
    size_t left = in.size(), room = buffer.size();
    // iconv returns -1 at a character the target set lacks. Input left over counts as a failure
    // too.
    const bool done = iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(cd);
    // On failure *out stays untouched, and the callers fall back to the original name.
    if (done) out->assign(buffer.data(), dst);
    return done;
}

// One set has to hold all Joliet names, because isoinfo takes a single one per run. With no files
// the first set is chosen, and likewise when none fits.
void ChooseIsoinfoCharset(const std::vector<DiscFile>& files) {
    for (const Charset& c : kIsoinfoCharsets) {
        std::string ignored;
        if (std::all_of(files.begin(), files.end(),
                        [&](const DiscFile& f) { return Recoded(f.joliet, "UTF-8", c.iconv, &ignored); })) {
            isoinfoCharset = c;
            return;
        }
    }
    isoinfoCharset = kIsoinfoCharsets[0];
}

std::string IsoinfoTree(Tree tree) {
    // The trailing space lets callers append the next option directly. Without -J isoinfo reads
    // the primary tree.
    return tree == Tree::Joliet ? std::string("-J -j ") + isoinfoCharset.isoinfo + " " : "";
}

std::string FromIsoinfo(const std::string& name) {
    std::string out;
    return Recoded(name, isoinfoCharset.iconv, "UTF-8", &out) ? out : name;
}

std::string ToIsoinfo(const std::string& name) {
    std::string out;
    return Recoded(name, "UTF-8", isoinfoCharset.iconv, &out) ? out : name;
}

std::vector<std::string> IsoinfoList(const std::string& disc, Tree tree, std::string* why) {
    CommandResult r = RunShell(kUtf8 + "isoinfo " + IsoinfoTree(tree) + "-l -i " + Quote(disc));
    std::vector<std::string> names;
    if (!Ran(r, "isoinfo -l", why)) return names;
    // A regular file's line starts with '-' and nine permission characters. The name stands
    // between the "]" with two spaces and one closing space. Directories start with 'd' and do not
    // match, which also drops "." and "..".
    static const std::regex file(R"(^-[-rwx]{9} .*\]  (.*) $)");
    for (const std::string& line : Lines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, file)) names.push_back(FromIsoinfo(m[1]));
    }
    return names;
}

bool IsoinfoExtract(const std::string& disc, Tree tree, const std::vector<std::string>& names,
                    const std::string& out, std::string* why) {
    for (const std::string& name : names) {
        // isoinfo -x writes one file to standard output, so each name takes a run of its own. The
        // name is converted back to the character set isoinfo listed it in, while the extracted
        // file keeps the UTF-8 form that CheckTree compares.
        CommandResult r = RunShell(kUtf8 + "isoinfo " + IsoinfoTree(tree) + "-i " + Quote(disc) + " -x " +
                                   Quote("/" + ToIsoinfo(name)) + " > " + Quote(out + "/" + name));
        if (!Ran(r, "isoinfo -x " + name, why)) return false;
    }
    return true;
}

// --- xorriso -------------------------------------------------------------

std::string XorrisoTree(Tree tree) {
    // norock turns Rock Ridge off so that Joliet names are used. For the primary tree, unmapped
    // keeps identifiers as recorded, where the default would strip the ";1". Both settings act
    // while the disc is loaded and so have to precede -indev.
    return tree == Tree::Joliet ? "-read_fs norock " : "-read_fs ecma119 -ecma119_map unmapped ";
}

std::vector<std::string> XorrisoList(const std::string& disc, Tree tree, std::string* why) {
    CommandResult r = RunShell(kUtf8 + "xorriso -abort_on FAILURE " + XorrisoTree(tree) + "-indev " + Quote(disc) +
                               " -find / -type f --");
    std::vector<std::string> names;
    if (!Ran(r, "xorriso -find", why)) return names;
    // xorriso prints each path in single quotes, as in '/readme.txt'. The pattern removes them and
    // the leading slash.
    static const std::regex file(R"(^'/(.*)'$)");
    for (const std::string& line : Lines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, file)) names.push_back(m[1]);
    }
    return names;
}

bool XorrisoExtract(const std::string& disc, Tree tree, const std::vector<std::string>&, const std::string& out,
                    std::string* why) {
    // -osirrox on is needed because xorriso by default refuses to write to the file system. The
    // whole root is extracted at once, so the list of names is not used.
    CommandResult r = RunShell(kUtf8 + "xorriso -abort_on FAILURE " + XorrisoTree(tree) + "-indev " + Quote(disc) +
                               " -osirrox on -extract / " + Quote(out));
    return Ran(r, "xorriso -extract", why);
}

// --- bsdtar --------------------------------------------------------------

std::string BsdtarTree(Tree tree) { return tree == Tree::Joliet ? "" : "--options iso9660:!joliet "; }

std::vector<std::string> BsdtarList(const std::string& disc, Tree tree, std::string* why) {
    CommandResult r = RunShell(kUtf8 + "bsdtar " + BsdtarTree(tree) + "-tf " + Quote(disc));
    std::vector<std::string> names;
    if (!Ran(r, "bsdtar -t", why)) return names;
    // Drops the root and other directories, which bsdtar prints with a slash at the end.
    for (const std::string& line : Lines(r.out))
        if (line != "." && line != "./" && !line.empty() && line.back() != '/') names.push_back(line);
    return names;
}

bool BsdtarExtract(const std::string& disc, Tree tree, const std::vector<std::string>&, const std::string& out,
                   std::string* why) {
    CommandResult r = RunShell(kUtf8 + "bsdtar " + BsdtarTree(tree) + "-xf " + Quote(disc) + " -C " + Quote(out));
    return Ran(r, "bsdtar -x", why);
}

// libarchive drops the version and a dot that ends the name.
std::string BsdtarShown(const std::string& identifier) {
    // "README.;1" becomes "README." and then "README", and "A.TXT;1" becomes "A.TXT". Without a
    // ';' rfind gives npos and the name stays whole.
    std::string name = identifier.substr(0, identifier.rfind(';'));
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// --- 7z ------------------------------------------------------------------

// 7z shows the El Torito boot images in a folder of its own.
bool SevenZipBootEntry(const std::string& path) { return path.rfind("[BOOT]", 0) == 0; }

std::vector<std::string> SevenZipList(const std::string& disc, Tree, std::string* why) {
    CommandResult r = RunShell(kUtf8 + "7z l -slt " + Quote(disc));
    std::vector<std::string> names;
    if (!Ran(r, "7z l", why)) return names;
    // The part before the dashed line describes the archive itself and has a "Path = " of its own,
    // which must not count as a file.
    bool entries = false;
    std::string path;
    for (const std::string& line : Lines(r.out)) {
        if (line == "----------") entries = true;
        if (!entries) continue;
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        // Within an entry Path comes before Folder, so path belongs to the entry whose Folder line
        // is read here.
        if (line == "Folder = -" && !SevenZipBootEntry(path)) names.push_back(path);
    }
    return names;
}

bool SevenZipExtract(const std::string& disc, Tree, const std::vector<std::string>&, const std::string& out,
                     std::string* why) {
    // 7z wants the folder directly after -o, hence one quoted word for both. -y answers its
    // questions, so it cannot stop to wait for input.
    CommandResult r = RunShell(kUtf8 + "7z x -y -bd " + Quote("-o" + out) + " " + Quote(disc));
    return Ran(r, "7z x", why);
}

const Reader kReaders[] = {
    {"isoinfo", true, IsoinfoList, IsoinfoExtract, AsIs},
    {"xorriso", true, XorrisoList, XorrisoExtract, AsIs},
    {"bsdtar", true, BsdtarList, BsdtarExtract, BsdtarShown},
    {"7z", false, SevenZipList, SevenZipExtract, AsIs},
};

struct Extracted {
    std::string name;
    Bytes data;
    // Data breaks ties between equal names, so two sorted lists of the same files are equal
    // whatever order they came in.
    bool operator<(const Extracted& o) const { return name < o.name || (name == o.name && data < o.data); }
    bool operator==(const Extracted& o) const { return name == o.name && data == o.data; }
};

// The plain files an extraction left in the folder, the boot folder left out.
std::vector<Extracted> FilesIn(const std::string& folder) {
    std::vector<Extracted> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back({entry.path().filename().string(), ReadFileBytes(entry.path())});
    std::sort(files.begin(), files.end());
    return files;
}

std::string Describe(const std::vector<Extracted>& files) {
    std::string text;
    for (const Extracted& f : files) text += " " + f.name + " (" + std::to_string(f.data.size()) + " bytes)";
    return text.empty() ? " none" : text;
}

// The bytes of each file, names left out, in order.
std::vector<Bytes> Contents(std::vector<Extracted> files) {
    std::vector<Bytes> out;
    // The parameter is a copy, so moving the data out leaves the caller's list whole for Describe.
    for (Extracted& f : files) out.push_back(std::move(f.data));
    // Sorted by contents, because without names there is no other common order.
    std::sort(out.begin(), out.end());
    return out;
}

// A failed ASSERT ends only this check, and ExpectDiscReadable goes on with the next tree or
// reader.
void CheckTree(const Reader& reader, const std::string& disc, Tree tree, const std::vector<DiscFile>& files) {
    const bool joliet = tree == Tree::Joliet;
    SCOPED_TRACE(std::string(reader.name) + (joliet ? ", Joliet tree" : ", primary tree"));
    // Names unknown to the caller are only required to be distinct.
    bool named = true;
    std::vector<Extracted> want;
    for (const DiscFile& f : files) {
        // One unknown primary identifier is enough to give up comparing names for the whole tree.
        // Counts, distinctness and contents are still checked.
        if (!joliet && f.primary.empty()) named = false;
        want.push_back({joliet ? f.joliet : reader.shown(f.primary), f.data});
    }
    std::sort(want.begin(), want.end());

    std::string why;
    const std::vector<std::string> raw = reader.list(disc, tree, &why);
    ASSERT_TRUE(why.empty()) << why;
    // A Joliet name may carry the version ";1" (libisofs writes it), and
    // isoinfo and 7z show it.
    auto shown = [joliet](std::string name) {
        // "readme.txt;1" becomes "readme.txt". The primary tree is left alone, since its expected
        // identifiers carry the version themselves.
        if (joliet && name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0) name.resize(name.size() - 2);
        return name;
    };
    std::vector<std::string> listed;
    // raw keeps the names as the reader gave them, because isoinfo has to be asked for exactly
    // those.
    for (const std::string& name : raw) listed.push_back(shown(name));
    std::sort(listed.begin(), listed.end());
    if (named) {
        std::vector<std::string> wantNames;
        for (const Extracted& f : want) wantNames.push_back(f.name);
        EXPECT_EQ(listed, wantNames);
    } else {
        EXPECT_EQ(listed.size(), want.size());
        // In a sorted list equal names are neighbours, so adjacent_find catches duplicates.
        EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "a name listed twice";
    }

    TempDir out;
    reader.extract(disc, tree, raw, out.path(), &why);
    // Runs before the ASSERT, so the temporary folder can also be removed when the extraction
    // failed.
    RunShell("chmod -R u+rwx " + Quote(out.path()));  // extracted read-only, removed afterwards
    ASSERT_TRUE(why.empty()) << why;
    std::vector<Extracted> got = FilesIn(out.path());
    for (Extracted& f : got) f.name = shown(f.name);
    // Cutting the version can change the order: "a-b;1" sorts before "a;1", but "a" before "a-b".
    std::sort(got.begin(), got.end());
    if (named) {
        EXPECT_TRUE(got == want) << "extracted:" << Describe(got) << "\nexpected:" << Describe(want);
    } else {
        EXPECT_TRUE(Contents(got) == Contents(want)) << "extracted:" << Describe(got) << "\nexpected:" << Describe(want);
    }
}

}  // namespace

void ExpectDiscReadable(const std::string& disc, const std::vector<DiscFile>& files) {
    // All readers are required before the first one runs.
    for (const Reader& reader : kReaders) REQUIRE_PROGRAM(reader.name);
    ChooseIsoinfoCharset(files);
    for (const Reader& reader : kReaders) {
        CheckTree(reader, disc, Tree::Joliet, files);
        if (reader.readsPrimary) CheckTree(reader, disc, Tree::Primary, files);
    }
}

std::vector<ArchiveCdFile> ArchiveCdFiles(const std::string& archivePath) {
    OpenedArchive archive(archivePath);
    const Bytes bytes = ReadFileBytes(archivePath);
    std::vector<ArchiveCdFile> files;
    // Name and contents of file k have ids at the same distance from their bases. The first k
    // without a name or without readable contents ends the list, while a file of size 0 is kept.
    for (int k = 0; k < 100; ++k) {
        char* name = GetArchiveText(archive.handle(), static_cast<ResourceId>(kCdNameBase + k));
        const std::string text = name ? name : "";
        std::free(name);
        uint32_t size = 0;
        uint32_t offset = LocateArchiveEntry(archive.handle(), static_cast<ResourceId>(kCdContentsBase + k), &size);
        // Added in 64 bits, because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would give 0x10 and
        // pass the bounds check.
        if (text.empty() || TakeArchiveStatus() != ArchiveOk || uint64_t{offset} + size > bytes.size()) break;
        files.push_back({text, Bytes(bytes.begin() + offset, bytes.begin() + offset + size)});
    }
    // An empty name ends the loop before its condition reaches TakeArchiveStatus(), so the status
    // of that last lookup is taken here and not left to a later caller.
    TakeArchiveStatus();
    return files;
}

std::string Latin1ToUtf8(const std::string& name) {
    std::string out;
    for (char c : name) {
        // char may be signed, and a negative value would pass the comparison below as ASCII.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // A Latin-1 byte is its own code point and needs two UTF-8 bytes from 0x80 on: 0xE9
            // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

}  // namespace testing_support
