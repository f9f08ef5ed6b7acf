// BuildIsoImage on hand-made archives: whole images byte for byte against the
// layout written from its tables, the cut of the file list, the names, the
// dates, the capacity, the boot image, the archive lock and hostile archives.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "archive/resources.h"
#include "floppy/floppy_image.h"
#include "iso/iso_image.h"
#include "platform/machine/machine.h"
#include "platform/win32/files.h"
#include "tests/iso/iso_test_support.h"

using namespace testing_support;
using namespace iso_testing;

namespace {

// 2024-06-01 10:20:30.450 UTC.
constexpr int64_t kInstant = 1717237230450;

// Seeds the k-th file's pattern with k + 1, so files of equal size, and even of equal name, get a
// seed of their own and a swap of two contents can show up in the byte comparison.
std::vector<CdFile> Named(const std::vector<std::string>& names, size_t size = 100) {
    std::vector<CdFile> files;
    for (size_t k = 0; k < names.size(); ++k) files.push_back({names[k], Pattern(size, uint32_t(k + 1))});
    return files;
}

// Takes the first list by value and appends to that copy, so neither of the caller's lists
// changes. The order matters: the files of b follow those of a, and the list is cut from its end.
std::vector<CdFile> Joined(std::vector<CdFile> a, const std::vector<CdFile>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sizes are the point here, so the names just count up: file0.bin, file1.bin and so on. The tests
// look for these names in the messages that tell where the list was cut.
std::vector<CdFile> Sized(const std::vector<size_t>& sizes) {
    std::vector<CdFile> files;
    for (size_t k = 0; k < sizes.size(); ++k)
        files.push_back({"file" + std::to_string(k) + ".bin", Pattern(sizes[k], uint32_t(k + 7))});
    return files;
}

// The bytes of a floppy directory entry's time and date words, slots 0 and 1.
bool IsFloppyStamp(size_t offset) {
    // On a 1.44 MB floppy the root directory begins at sector 19, and 19 x 512 = 9728; the second
    // 32-byte entry follows at 9760. Bytes 14 to 19 hold the creation time, creation date and
    // access date, 22 to 25 the write time and date. Bytes 20 and 21 are left out of the list, so
    // they are still compared, as are the name, first cluster and size.
    for (size_t slot : {9728u, 9760u})
        for (size_t b : {14u, 15u, 16u, 17u, 18u, 19u, 22u, 23u, 24u, 25u})
            if (offset == slot + b) return true;
    return false;
}

// The boot image of a build: the composer's image of the same archive, but for
// the time stamps it gave its two files.
Bytes CheckedBootImage(const std::string& path, const Bytes& image) {
    // The boot image fills sectors 27 to 746: 720 x 2048 = 1,474,560 bytes, the size of a 1.44 MB
    // floppy. The caller must have made sure that the image has at least 747 sectors, since these
    // iterators would otherwise run past its end.
    Bytes boot(image.begin() + 27 * kSector, image.begin() + 747 * kSector);
    Bytes fresh(kFloppyImageSize, 0);
    {
        // Composes a second floppy from the same archive as the reference. The capture takes the
        // composer's output off the test log, and it must be ended before the next one starts,
        // because googletest allows just one capture of stdout at a time.
        OpenedArchive archive(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ComposeFloppyImage(fresh.data(), archive.handle()), 0);
        testing::internal::GetCapturedStdout();
    }
    // Bytes that differ in a time stamp are passed over, since the second image was composed at
    // another moment than the first. The loop stops at the first other difference, as one shifted
    // sector would otherwise report thousands of failures.
    for (size_t i = 0; i < boot.size(); ++i)
        if (!IsFloppyStamp(i) && boot[i] != fresh[i]) {
            ADD_FAILURE() << "boot image differs from the composed floppy at byte " << i;
            break;
        }
    // Hands back the built image's own copy rather than the fresh one: it goes into the expected
    // image, where the stamps have to match those actually written.
    return boot;
}

// Gives each test its own directory and a virtual clock. BuildAndCompare is the usual way in: it
// writes the archive, builds, models the expected image and compares the two. Tests that expect a
// failed build, or that need another code page, call BuildFrom themselves.
class IsoImageTest : public ::testing::Test {
protected:
    // The files the image lists, read back by the four readers, when readers
    // can agree on them: the names all different and of at most 103
    // characters (libarchive cuts Joliet names there; Joliet itself allows 64).
    void ExpectReadersFindTheListedFiles(const std::vector<CdFile>& files, int listed, const Bytes& image) {
        // Only the first `listed` files are on the disc once the list has been cut, so the readers
        // must not be asked for the rest. The count comes from the expected layout and can't
        // exceed the number of files.
        std::vector<CdFile> shown(files.begin(), files.begin() + listed);
        std::vector<std::string> names;
        for (const CdFile& f : shown) names.push_back(f.name);
        // Sorting puts equal names next to each other, which adjacent_find needs. The comparison
        // is by bytes: "README" and "readme" count as different and still go to the readers, while
        // two files named "same.txt" end the check here.
        std::sort(names.begin(), names.end());
        const bool readable = std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.size() <= 103; });
        if (!readable || std::adjacent_find(names.begin(), names.end()) != names.end()) return;
        WriteFileBytes(dir / "cd.iso", image);
        ExpectDiscReadable(dir / "cd.iso", DiscFiles(shown, shown.size()));
    }

    // Built anew with the fixture, so each test starts at the same instant whatever an earlier one
    // did to the clock. A test that needs another instant sets it before it builds.
    VirtualTime time{kInstant};
    TempDir dir;

    // Each archive of a test goes to the same path, so the returned path stands for the one
    // written last.
    std::string Archive(const std::vector<CdFile>& files) {
        return CdArchive(files).WriteTo(dir / "install.dat");
    }

    // Builds, and checks the whole image and the output against the layout.
    Built BuildAndCompare(const std::vector<CdFile>& files, uint32_t capacity = kCdBuffer) {
        std::string path = Archive(files);
        Built built = BuildFrom(path, capacity);
        EXPECT_EQ(built.result, IsoBuildComplete);
        EXPECT_TRUE(built.guardIntact);
        // This check has to come before CheckedBootImage, which slices the image up to sector 747
        // without looking at its size. The smallest complete image, one with no files, has exactly
        // 747 sectors.
        if (built.image.size() < 747 * kSector) {
            ADD_FAILURE() << "image of " << built.image.size() << " bytes";
            return built;
        }
        // The creation time and the boot image are read from the built image and fed into the
        // model. The comparison below therefore can't find a wrong date; OneInstantInBothDateForms
        // checks the dates against fixed digits, and CheckedBootImage has compared the boot image
        // on its own.
        Expected want = ExpectedImage(files, CreationTime(built.image), CheckedBootImage(path, built.image), capacity);
        // FirstDifference returns an empty string for equal images and otherwise describes the
        // place, which is easier to read in a failure than two images of over 1.5 million bytes.
        EXPECT_EQ(FirstDifference(built.image, want.image), "");
        EXPECT_EQ(built.out, want.out);
        EXPECT_EQ(CheckConsistent(built.image), "");
        ExpectReadersFindTheListedFiles(files, want.listed, built.image);
        return built;
    }
};

// --- Names ---------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* primary;
};

// The rows show the order of the steps. The last dot splits the name, so "report.final.doc" has
// the base "report.final"; filtering makes that REPORTFINAL, and the cut to 8 gives REPORTFI. A
// leading dot doesn't split: ".profile" is all base. The dot and ";1" are there even when the
// extension is empty.
TEST(IsoNameTest, MakeIsoNameFollowsItsSteps) {
    const NameCase cases[] = {
        {"readme.txt", "README.TXT;1"},
        {"report.final.doc", "REPORTFI.DOC;1"},
        {"my-file.t_x", "MYFILE.T_X;1"},
        {"a-b.c-d", "AB.CD;1"},
        {"README", "README.;1"},
        {".profile", "PROFILE.;1"},
        {"verylongbasename.html", "VERYLONG.HTM;1"},
        {"a-b-c-d-e-f-g-h-i-j.x", "ABCDEFGH.X;1"},  // filtered before the cut to 8
        {"x.-ab", "X.AB;1"},                        // cut to 3 before the filter: "-AB"
        {"x.a-bc", "X.AB;1"},                       // "A-B" filtered
        {"name.", "NAME.;1"},
        // A base with no d-character left is "_".
        {"..", "_.;1"},
        {".", "_.;1"},
        {"", "_.;1"},
        {"  -  .txt", "_.TXT;1"},
        {"caf\xC3\xA9.txt", "CAF.TXT;1"},
        {"\xFF\xFE", "_.;1"},
    };
    for (const NameCase& c : cases) {
        char* got = MakeIsoName(c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.primary) << c.name;
        // Runs the model over the same fixed answers. Were it checked only against MakeIsoName,
        // one misreading shared by both would go unnoticed.
        EXPECT_EQ(ModelIsoName(c.name), c.primary) << "the test's own reading of the rule: " << c.name;
        // MakeIsoName returns memory from the C heap that belongs to the caller, so it is released
        // with free and not with delete.
        std::free(got);
    }
}

TEST(IsoNameTest, FilterDCharactersKeepsOnlyDCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC_09", "ABC_09"}, {"a-B.c D", "BD"}, {"", ""}, {"\x80Z\xFF", "Z"}, {"--", ""}};
    for (auto [in, out] : cases) {
        // The filter works in place and so needs a writable copy. It shortens the text by moving
        // the terminator, which std::string doesn't notice: text.size() keeps the old length, so
        // the comparison has to go through c_str(). Lower-case letters are dropped, not raised:
        // "a-B.c D" leaves "BD".
        std::string text = in;
        FilterDCharacters(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
    }
}

TEST_F(IsoImageTest, EveryNameRowInBothTrees) {
    std::vector<std::string> names = {"readme.txt", "report.final.doc", "my-file.t_x",
                                      "a-b.c-d",    "README",           ".profile"};
    // Goes through the full comparison first; the checks below then pin the same rules to literal
    // identifiers and offsets that don't depend on the model.
    Built built = BuildAndCompare(Named(names));
    std::vector<Record> primary, joliet;
    std::string why;
    // Sector 21 holds the primary root directory and sector 24 the Joliet one. ASSERT is needed,
    // as the lines below index into the records that were read.
    ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why)) << why;
    ASSERT_TRUE(ReadRoot(built.image, 24, &joliet, &why)) << why;
    const char* want[] = {"README.TXT;1", "REPORTFI.DOC;1", "MYFILE.T_X;1", "AB.CD;1", "README.;1", "PROFILE.;1"};
    ASSERT_EQ(primary.size(), 6u);
    ASSERT_EQ(joliet.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(primary[i].identifier, want[i]);
        EXPECT_EQ(joliet[i].identifier, Ucs2(names[i]));
    }
    // readme.txt: a 46-byte primary record (12 identifier bytes and a zero
    // byte), a 54-byte Joliet record with 20 identifier bytes and a zero byte;
    // a-b.c-d: 40 bytes, an odd identifier of 7 bytes (AB.CD;1) with none after it.
    EXPECT_EQ(built.image[21 * kSector + 68], 46);
    EXPECT_EQ(built.image[24 * kSector + 68], 54);
    // Byte 32 of a directory record is the length of the identifier and the identifier starts at
    // byte 33. Ten characters of two bytes make 20, the record reaches 53 bytes, and a zero byte
    // at offset 53 brings it to the even length of 54.
    EXPECT_EQ(built.image[24 * kSector + 68 + 32], 20);
    EXPECT_EQ(built.image[24 * kSector + 68 + 53], 0);
    // The records follow each other without gaps, so the fourth one's place is the sum of those
    // before it: 34 bytes each for "." and "..", then 46 + 48 + 46. REPORTFI.DOC;1 has 14
    // identifier bytes, and 33 + 14 + 1 = 48.
    const size_t fourth = 21 * kSector + 68 + 46 + 48 + 46;  // after README.TXT;1, REPORTFI.DOC;1, MYFILE.T_X;1
    EXPECT_EQ(built.image[fourth], 40);
    EXPECT_EQ(built.image[fourth + 32], 7);
}

// The number is appended to the base, and a base of full length gives up letters for it. In the
// second row "ab.cd" becomes AB1.CD;1 because AB.CD;1 is taken. "ab1.cd" then finds its own
// identifier taken and gets AB11, while "AB.cd" tries AB and AB1 before AB2 is free.
TEST_F(IsoImageTest, EqualPrimaryIdentifiersAreNumbered) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> primary;
    };
    std::vector<std::string> tenLong, tenLongIds = {"LONGNAME.TXT;1"};
    // Eleven names that differ only in their ninth character, so each is cut to LONGNAME. The
    // first keeps it and the next nine take LONGNAM1 to LONGNAM9. The eleventh needs two digits
    // and so loses two letters: LONGNA10.
    for (int k = 0; k < 11; ++k) tenLong.push_back("longname" + std::string(1, char('a' + k)) + ".txt");
    for (int k = 1; k < 10; ++k) tenLongIds.push_back("LONGNAM" + std::to_string(k) + ".TXT;1");
    tenLongIds.push_back("LONGNA10.TXT;1");
    const Case cases[] = {
        {{"report.final.doc", "report.finale.doc", "report.fix.doc"}, {"REPORTFI.DOC;1", "REPORTF1.DOC;1", "REPORTF2.DOC;1"}},
        {{"a-b.c-d", "ab.cd", "ab1.cd", "AB.cd"}, {"AB.CD;1", "AB1.CD;1", "AB11.CD;1", "AB2.CD;1"}},
        {{"readme", "README", "read.me", "READ.ME"}, {"README.;1", "README1.;1", "READ.ME;1", "READ1.ME;1"}},
        {tenLong, tenLongIds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front());
        Built built = BuildAndCompare(Named(c.names));
        std::vector<Record> primary, joliet;
        std::string why;
        ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why) && ReadRoot(built.image, 24, &joliet, &why)) << why;
        ASSERT_EQ(primary.size(), c.primary.size());
        // The expected Joliet names are worked out apart from the primary ones: "longnamea.txt"
        // and "longnameb.txt" clash only after the cut to 8, so they stay as they are in Joliet,
        // whereas "readme" and "README" clash in both trees.
        const std::vector<std::string> jolietNames = ModelJolietNames(Named(c.names));
        for (size_t i = 0; i < primary.size(); ++i) {
            EXPECT_EQ(primary[i].identifier, c.primary[i]);
            EXPECT_EQ(joliet[i].identifier, Ucs2(jolietNames[i])) << "the Joliet name keeps its own rule";
        }
    }
}

TEST_F(IsoImageTest, PrimaryFitCountsTheNumberedIdentifier) {
    // After "." and "..", 11 records of 38 bytes ("a": A.;1) and 38 of 40
    // ("ab0": AB0.;1, then a-b.c-d: AB.CD;1) end at byte 2006. "ab.cd" as
    // AB.CD;1 would take 40 bytes and fit; as AB1.CD;1 it takes 42 and
    // reaches the end of the sector.
    std::vector<std::string> names;
    // Eleven one-letter names a to k, then ab0 to ae6. None of their identifiers are equal, so no
    // number alters the record lengths that the sum rests on.
    for (int k = 0; k < 11; ++k) names.push_back(std::string(1, char('a' + k)));
    for (int k = 0; k < 37; ++k) names.push_back(std::string("a") + char('b' + k / 10) + char('0' + k % 10));
    names.push_back("a-b.c-d");
    std::vector<std::string> other = names;
    other.push_back("ab.ce");
    // "ab.ce" gives AB.CE;1, which is free and takes 40 bytes: 2006 + 40 = 2046, and it still
    // fits. This build shows that the cut below is due to the number alone, since the two last
    // names are equally long.
    Built fits = BuildAndCompare(Named(other));
    EXPECT_EQ(fits.out.find("Platz im Root-Verzeichnis"), std::string::npos);
    names.push_back("ab.cd");
    // The Joliet directory can't be what cuts this list: 68 + 11 x 36 + 37 x 40 + 48 + 44 = 2036
    // bytes, with "ab.cd" included. The message must therefore come from the primary one.
    Built cut = BuildAndCompare(Named(names));
    EXPECT_NE(cut.out.find("Entry: ab.cd\nHabe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier abbrechen\n"
                           "und nur die Dateien bis a-b.c-d speichern.\n"),
              std::string::npos);
    std::vector<Record> primary;
    std::string why;
    ASSERT_TRUE(ReadRoot(cut.image, 21, &primary, &why)) << why;
    EXPECT_EQ(primary.size(), 49u);
}

// A number goes before the last dot, so "A.B.C" becomes "A.B1.C", and at the end where there is no
// extension, as in ".PROFILE1". A numbered name can take one that a later file wanted: "readme"
// becomes "readme1", so "Readme1" has to become "Readme11".
TEST_F(IsoImageTest, JolietNamesAreAllowedAndUniqueRegardlessOfCase) {
    struct Case {
        std::vector<std::string> names, joliet, primary;
    };
    const Case cases[] = {
        {{"same.txt", "same.txt", "same.txt"}, {"same.txt", "same1.txt", "same2.txt"}, {"SAME.TXT;1", "SAME1.TXT;1", "SAME2.TXT;1"}},
        {{"README", "readme", "Readme1"}, {"README", "readme1", "Readme11"}, {"README.;1", "README1.;1", "README11.;1"}},
        {{"a.txt", "A.TXT", "a.b.c", "A.B.C", ".profile", ".PROFILE"},
         {"a.txt", "A1.TXT", "a.b.c", "A.B1.C", ".profile", ".PROFILE1"},
         {"A.TXT;1", "A1.TXT;1", "AB.C;1", "AB1.C;1", "PROFILE.;1", "PROFILE1.;1"}},
        // Latin-1 letters have two cases but for the multiplication and division signs, ß and ÿ.
        {{"\xE9t\xE9.txt", "\xC9T\xC9.TXT", "\xF7", "\xD7", "x\xFF", "x\xDF"},
         {"\u00E9t\u00E9.txt", "\u00C9T\u00C9" "1.TXT", "\u00F7", "\u00D7", "x\u00FF", "x\u00DF"},
         {"T.TXT;1", "T1.TXT;1", "_.;1", "_1.;1", "X.;1", "X1.;1"}},
        // Characters Joliet forbids are "_" before the names are compared.
        {{"a/b", "a:b", "what?*.txt", "tab\there", "semi;colon", "back\\slash", "a_b"},
         {"a_b", "a_b1", "what__.txt", "tab_here", "semi_colon", "back_slash", "a_b2"},
         {"AB.;1", "AB1.;1", "WHAT.TXT;1", "TABHERE.;1", "SEMICOLO.;1", "BACKSLAS.;1", "A_B.;1"}},
        // No d-character: "_", numbered as equal identifiers are.
        {{"-", "   ", "\xE9\xE8", "+.+"}, {"-", "   ", "\u00E9\u00E8", "+.+"}, {"_.;1", "_1.;1", "_2.;1", "_3.;1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front());
        std::vector<CdFile> files = Named(c.names);
        EXPECT_EQ(ModelJolietNames(files), c.joliet) << "the test's own reading of the rule";
        Built built = BuildAndCompare(files);
        std::vector<Record> primary, joliet;
        std::string why;
        ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why) && ReadRoot(built.image, 24, &joliet, &why)) << why;
        ASSERT_EQ(joliet.size(), c.joliet.size());
        ASSERT_EQ(primary.size(), c.primary.size());
        // Both trees are checked at the same index, which also shows that they list the files in
        // the same order, that of the archive, and not sorted by identifier.
        for (size_t i = 0; i < joliet.size(); ++i) {
            EXPECT_EQ(joliet[i].identifier, Ucs2(c.joliet[i]));
            EXPECT_EQ(primary[i].identifier, c.primary[i]);
        }
        // Looks for the last name just as it stands in the archive. In the row with forbidden
        // characters that is "a_b", though the Joliet tree spells it "a_b2".
        EXPECT_NE(built.out.find("Entry: " + c.names.back() + "\n"), std::string::npos) << "the trace names the archive's name";
    }
}

TEST_F(IsoImageTest, JolietFitCountsTheNumberedName) {
    // After "." and "..", 34 records of 54 bytes (10 characters) and one of
    // 88 (27) end at byte 1991: a name of 10 characters still ends at 2045,
    // one of 11 would reach the end of the sector.
    std::vector<std::string> names;
    // file10.txt to file43.txt: 34 names of 10 characters, each with a record of 33 + 20 + 1 = 54
    // bytes. The 27-character name then takes 33 + 54 + 1 = 88.
    for (int k = 10; k < 44; ++k) names.push_back("file" + std::to_string(k) + ".txt");
    names.push_back("a-name-of-27-characters.txt");
    std::vector<std::string> other = names;
    other.push_back("file99.txt");
    Built fits = BuildAndCompare(Named(other));
    EXPECT_EQ(fits.out.find("Platz im Root-Verzeichnis"), std::string::npos);
    // Equal to file10.txt but for case, so it is written as "FILE101.TXT". Its 11 characters need
    // 33 + 22 + 1 = 56 bytes, and 1992 + 56 = 2048 reaches the end of the sector. Had the fit been
    // tested with the unnumbered name, 54 bytes would have seemed to fit.
    names.push_back("FILE10.TXT");
    Built cut = BuildAndCompare(Named(names));
    EXPECT_NE(cut.out.find("Entry: FILE10.TXT\nHabe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier "
                           "abbrechen\nund nur die Dateien bis a-name-of-27-characters.txt speichern.\nLPath (Joliet)\n"),
              std::string::npos);
    std::vector<Record> joliet;
    std::string why;
    ASSERT_TRUE(ReadRoot(cut.image, 24, &joliet, &why)) << why;
    EXPECT_EQ(joliet.size(), 35u);
}

TEST_F(IsoImageTest, BytesAbove127LeaveThePrimaryNameAndStayInJoliet) {
    std::string name = "Gr\xFC\xDF" "e \xE4.t\xF6t";
    Built built = BuildAndCompare(Named({name}));
    std::vector<Record> primary, joliet;
    std::string why;
    ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why) && ReadRoot(built.image, 24, &joliet, &why)) << why;
    ASSERT_EQ(primary.size(), 1u);
    EXPECT_EQ(primary[0].identifier, "GRE.TT;1");
    EXPECT_EQ(joliet[0].identifier, Ucs2("Gr\u00FC\u00DFe \u00E4.t\u00F6t"));
    // Joliet stores characters as two bytes with the high byte first. The third character
    // therefore lies in bytes 4 and 5, and its low byte is the second of them. The cast is needed
    // because a plain char may be signed, and 0xFC would then compare as a negative number.
    EXPECT_EQ(static_cast<uint8_t>(joliet[0].identifier[5]), 0xFC);
}

// The Joliet tree spells a name as the dialog shows the archive's texts: its
// bytes in the machine's ANSI code page, not each byte widened (bytes 0x80 to
// 0x9F would be control characters then).
TEST_F(IsoImageTest, JolietNamesAreTheArchivesBytesInItsCodePage) {
    struct Case {
        const char* name;
        UINT codePage;
        std::vector<std::string> names, joliet;
    };
    const Case cases[] = {
        {"1252", 1252, {"\x80uro-\x8A" "a.txt", "\x93quoted\x94", "\xE9t\xE9"}, {"\u20ACuro-\u0160a.txt", "\u201Cquoted\u201D", "\u00E9t\u00E9"}},
        // The letters 1252 adds to Latin-1 have two cases too.
        {"1252 case", 1252, {"\x8A.txt", "\x9A.txt", "\x9C", "\x8C"}, {"\u0160.txt", "\u01611.txt", "\u0153", "\u01521"}},
        {"1250", 1250, {"\xE8" "esk\xE1.txt", "\xC8" "ESK\xC1.TXT", "\x80"}, {"\u010Desk\u00E1.txt", "\u010CESK\u00C11.TXT", "\u20AC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::machine::Machine m;
        // The code page decides what a byte means: 0x8A is a capital S with caron in 1252, and its
        // small form is 0x9A. The two names are therefore equal regardless of case and the second
        // gets a 1, which a rule that knew only the Latin-1 pairs would miss.
        m.version.codePage = c.codePage;
        platform::machine::SetMachine(m);
        std::vector<CdFile> files = Named(c.names);
        EXPECT_EQ(ModelJolietNames(files, c.codePage), c.joliet) << "the test's own reading of the rule";
        // BuildAndCompare passes no code page to the model of the whole image, so this test builds
        // directly and checks names, consistency and readers itself.
        Built built = BuildFrom(Archive(files), kCdBuffer);
        ASSERT_EQ(built.result, IsoBuildComplete);
        std::vector<Record> joliet;
        std::string why;
        ASSERT_TRUE(ReadRoot(built.image, 24, &joliet, &why)) << why;
        ASSERT_EQ(joliet.size(), c.joliet.size());
        for (size_t i = 0; i < joliet.size(); ++i) EXPECT_EQ(joliet[i].identifier, Ucs2(c.joliet[i])) << i;
        EXPECT_EQ(CheckConsistent(built.image), "");
        WriteFileBytes(dir / "cd.iso", built.image);
        std::vector<DiscFile> shown;
        // The readers see the names as Joliet spells them, so the expected files carry the
        // converted and numbered names, paired by index with the contents from the archive.
        for (size_t i = 0; i < files.size(); ++i) shown.push_back({c.joliet[i], "", files[i].data});
        ExpectDiscReadable(dir / "cd.iso", shown);
    }
    // Puts a default machine back, so that the code page of the last case doesn't carry over into
    // the tests that follow.
    platform::machine::SetMachine(platform::machine::Machine{});
}

// --- Layout --------------------------------------------------------------

TEST_F(IsoImageTest, EmptyListGives747Sectors) {
    // With no files the image is just its fixed part: 16 sectors ahead of the descriptors,
    // descriptors and tables in 16 to 26, and the boot image in 27 to 746. That makes 747 x 2048 =
    // 1,529,856 bytes.
    Built built = BuildAndCompare({});
    ASSERT_EQ(built.length, 747 * 2048);
    // Byte 80 of a volume descriptor holds the size of the volume in sectors. The primary and the
    // Joliet descriptor must both give it.
    for (size_t d : {16u, 18u}) EXPECT_EQ(Le32(&built.image[d * kSector + 80]), 747u);
    for (size_t dir : {21u, 24u}) {
        // A record of length 0 ends the directory. The ".." record starts at byte 34, and its
        // identifier, at byte 33 of the record, is the single byte 1; that of "." is 0.
        EXPECT_EQ(built.image[dir * kSector + 68], 0);  // only "." and ".."
        EXPECT_EQ(built.image[dir * kSector + 34 + 33], 1);
    }
    EXPECT_EQ(built.out,
              "Primary Volume Descriptor\nEl-Torito Volume Descriptor\nJoliet Volume Descriptor (Unicode)\n"
              "Volume Set Terminator\nBoot Catalog\nIndex\nLPath\nMPath\nIndex (Joliet)\nLPath (Joliet)\n"
              "MPath (Joliet)\ndone\n");
    // The validation entry's 16 words add up to 0.
    unsigned sum = 0;
    // Reads the 32 bytes as little-endian words. The total needn't be zero itself, only its low 16
    // bits, so it is summed in a wider type and reduced afterwards.
    for (size_t i = 0; i < 32; i += 2) sum += built.image[20 * kSector + i] | (built.image[20 * kSector + i + 1] << 8);
    EXPECT_EQ(sum % 65536, 0u);
}

TEST_F(IsoImageTest, FilesOf1000And5000BytesStartAt747And748) {
    // 1000 bytes take one sector, 747, and 5000 take three, 748 to 750, so the image ends at 751.
    // The record keeps the exact size of 5000 bytes, not the 6144 that the sectors hold.
    Built built = BuildAndCompare(Sized({1000, 5000}));
    EXPECT_EQ(built.length, 751 * 2048);
    EXPECT_EQ(Le32(&built.image[16 * kSector + 80]), 751u);
    std::vector<Record> primary;
    std::string why;
    ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why)) << why;
    ASSERT_EQ(primary.size(), 2u);
    EXPECT_EQ(primary[0].extent, 747u);
    EXPECT_EQ(primary[1].extent, 748u);
    EXPECT_EQ(primary[1].size, 5000u);
}

TEST_F(IsoImageTest, FilesOf0And2048And2049Bytes) {
    Built built = BuildAndCompare(Sized({0, 2048, 2049, 0}));
    EXPECT_EQ(built.length, (747 + 0 + 1 + 2 + 0) * 2048);
    std::vector<Record> primary;
    std::string why;
    ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why)) << why;
    ASSERT_EQ(primary.size(), 4u);
    EXPECT_EQ(primary[0].extent, 747u);  // shares its sector with the next file
    EXPECT_EQ(primary[1].extent, 747u);
    EXPECT_EQ(primary[2].extent, 748u);
    // An empty file takes up no sector but still gets a start: 747 + 0 + 1 + 2 = 750. As the last
    // file it points just past the end of the image, which has 750 sectors.
    EXPECT_EQ(primary[3].extent, 750u);
}

TEST_F(IsoImageTest, OneInstantInBothDateForms) {
    // 14:05:09.123 UTC on 5 March 2007 when the descriptors are composed: the
    // list's one lookup waits 500 ms before that.
    time.clock().Set(1173103509123 - 500);
    Built built = BuildAndCompare(Sized({10}));
    // The long date form is text: year, month, day, hour, minute, second and hundredths, so 123 ms
    // appear as "12". Byte 16 after it is the offset from UTC, here 0. The four fields of 17 bytes
    // from 813 on are those for creation, modification, expiration and effect, and all get the
    // same instant.
    const std::string digits = "2007030514050912";
    for (size_t d : {16u, 18u})
        for (size_t field : {813u, 830u, 847u, 864u}) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&built.image[d * kSector + field]), 16), digits);
            EXPECT_EQ(built.image[d * kSector + field + 16], 0);
        }
    // The short form is binary and counts the year from 1900, so 2007 is 107; it has no fractions
    // of a second. It is at byte 18 of a directory record, and the root's own record is at byte
    // 156 of each descriptor.
    const Bytes recorded = {107, 3, 5, 14, 5, 9, 0};
    for (size_t at : {16 * kSector + 156 + 18, 18 * kSector + 156 + 18, 21 * kSector + 68 + 18, 24 * kSector + 68 + 18})
        EXPECT_EQ(Bytes(built.image.begin() + at, built.image.begin() + at + 7), recorded) << at;
    // The records "." and ".." have seven zero bytes as their date, in contrast to the root record
    // in the descriptors, though they stand for the same directory.
    for (size_t at : {21 * kSector + 18, 21 * kSector + 34 + 18, 24 * kSector + 18})
        EXPECT_EQ(Bytes(built.image.begin() + at, built.image.begin() + at + 7), Bytes(7, 0)) << at;
}

TEST_F(IsoImageTest, ListsOfUpTo100Files) {
    // Short names: the primary directory fills first; 10-character names: the Joliet one.
    for (size_t count : {1u, 5u, 36u, 37u, 38u, 52u, 53u, 100u}) {
        SCOPED_TRACE(count);
        std::vector<CdFile> files;
        // Odd files are named from f1, f3, f5, f7 and f9, so k = 11 repeats the name of k = 1 and
        // the longer lists need numbers as well. The sizes run from 0 for the first file up to
        // less than 5000 and mix empty, one-sector and longer files.
        for (size_t k = 0; k < count; ++k)
            files.push_back({k % 2 ? "f" + std::to_string(k % 10) : "n" + std::to_string(100000 + k) + ".tx",
                             Pattern(k * 97 % 5000, uint32_t(k))});
        BuildAndCompare(files);
    }
}

// --- The cut of the list -------------------------------------------------

// Records of 38 bytes ("a": A.;1) and of 40 bytes ("ab0": AB0.;1), all
// names different.
std::vector<CdFile> Mixed(size_t short38, size_t long40) {
    // The one-letter names come from a string of 36 characters, so short38 must not exceed 36. The
    // longer ones run ab0 to ab9, ac0 to ac9 and onwards, two characters after the "a", and never
    // equal a one-letter name.
    std::vector<std::string> names;
    for (size_t k = 0; k < short38; ++k) names.push_back(std::string(1, "abcdefghijklmnopqrstuvwxyz0123456789"[k]));
    for (size_t k = 0; k < long40; ++k) names.push_back(std::string("a") + char('b' + k / 10) + char('0' + k % 10));
    return Named(names);
}

TEST_F(IsoImageTest, RecordEndingAtByte2045IsWrittenOneReachingTheSectorEndIsNot) {
    // Records have even length: 31 x 38 + 20 x 40 bytes after the 68 of "."
    // and ".." end at byte 2045 (position 2046), and the next one is cut.
    Built fits = BuildAndCompare(Joined(Mixed(31, 20), Named({"z"})));
    EXPECT_NE(fits.out.find("Entry: z\nHabe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier abbrechen\n"
                            "und nur die Dateien bis ac9 speichern.\n"),
              std::string::npos);
    EXPECT_EQ(fits.image[21 * kSector + 2046 - 40], 40);  // the 51st record, the last
    EXPECT_EQ(fits.image[21 * kSector + 2046 - 40 + 32], 6);
    // 30 x 38 + 21 x 40: the 51st record would end at position 2048.
    Built cut = BuildAndCompare(Mixed(30, 21));
    std::vector<Record> primary;
    std::string why;
    ASSERT_TRUE(ReadRoot(cut.image, 21, &primary, &why)) << why;
    EXPECT_EQ(primary.size(), 50u);
    EXPECT_EQ(cut.image[21 * kSector + 2008], 0);
}

TEST_F(IsoImageTest, JolietDirectoryFullCutsBothTrees) {
    std::vector<CdFile> files;
    for (int k = 0; k < 45; ++k) files.push_back({"file" + std::to_string(10 + k) + ".txt", Pattern(3000, uint32_t(k))});
    Built built = BuildAndCompare(files);
    std::vector<Record> primary;
    std::string why;
    ASSERT_TRUE(ReadRoot(built.image, 21, &primary, &why)) << why;
    // 68 + 36 x 54 = 2012, and a 37th record would go past the sector. Both trees must list the
    // same files, so the primary one stops at 36 too although it has room left.
    EXPECT_EQ(primary.size(), 36u);  // 36 Joliet records of 54 bytes fit, 43 primary ones of 46 would
    // The contents of files that were cut aren't written either: 36 files of 3000 bytes take two
    // sectors each, and nothing of the other nine follows.
    EXPECT_EQ(built.length, (747 + 36 * 2) * 2048);
    // The lines stand in the Joliet index, after the name that did not fit.
    size_t joliet = built.out.find("Index (Joliet)\n");
    // The search starts at the heading of the Joliet index, so the same lines printed earlier,
    // under the primary index, wouldn't satisfy it.
    EXPECT_NE(built.out.find("Entry: file46.txt\nHabe z.Z. zu wenig Platz im Root-Verzeichnis. Werde daher hier "
                             "abbrechen\nund nur die Dateien bis file45.txt speichern.\nLPath (Joliet)\n", joliet),
              std::string::npos);
}

TEST_F(IsoImageTest, NameOver110CharactersEndsTheList) {
    // The length of a record is a single byte. 110 characters need 33 + 220 + 1 = 254, which is
    // the longest that works; 111 would need 33 + 222 + 1 = 256 and overflow it. "b.txt" would fit
    // but follows the long name, and the list ends there instead of leaving a gap.
    std::string fits(110, 'x'), tooLong(111, 'y');
    Built built = BuildAndCompare(Named({"a.txt", fits, tooLong, "b.txt"}));
    std::vector<Record> joliet;
    std::string why;
    ASSERT_TRUE(ReadRoot(built.image, 24, &joliet, &why)) << why;
    ASSERT_EQ(joliet.size(), 2u);
    EXPECT_EQ(built.image[24 * kSector + 68 + 44], 254);  // the 110-character record, after a.txt's 44 bytes
    EXPECT_NE(built.out.find("Entry: " + tooLong + "\nDer Name ist zu lang fuer einen Joliet-Eintrag. Werde daher "
                             "hier abbrechen\nund nur die Dateien bis " + fits + " speichern.\n"),
              std::string::npos);
}

TEST_F(IsoImageTest, MissingContentsEndTheListBeforeThatFile) {
    std::vector<CdFile> files = Sized({3000, 100, 5000, 10});
    files[2].missing = true;
    Built built = BuildAndCompare(files);
    EXPECT_EQ(built.length, (747 + 2 + 1) * 2048);
    // Position 0 is the rule under test: missing contents are noticed while the list is put
    // together, before the first descriptor is announced. Cuts for want of directory space are
    // reported later, within an index.
    EXPECT_EQ(built.out.find("Kann den Inhalt von file2.bin nicht finden. Werde daher hier abbrechen\n"
                             "und nur die Dateien bis file1.bin speichern.\nPrimary Volume Descriptor\n"),
              0u);
    EXPECT_EQ(built.out.find("file3.bin"), std::string::npos);
}

TEST_F(IsoImageTest, DataThatWouldNotFitTheBufferEndTheList) {
    // 789 sectors of file data fit the CD job's buffer; a file of 0 bytes
    // still fits behind them.
    struct Case {
        std::vector<size_t> sizes;
        int32_t sectors;
        const char* lines;
    };
    // The CD buffer has 3,145,728 bytes, or 1536 sectors, and 1536 - 747 = 789. Sizes are rounded
    // up to sectors before they are counted: 89 x 2048 - 5 still takes 89 and fits behind 700,
    // while one byte over 89 sectors takes 90. In that row the empty file behind it is dropped as
    // well, though it needs no room.
    const Case cases[] = {
        {{700 * 2048, 89 * 2048 - 5, 0}, 747 + 789, ""},
        {{700 * 2048, 89 * 2048 + 1, 0}, 747 + 700,
         "Habe z.Z. zu wenig Platz im Image-Puffer. Werde daher hier abbrechen\n"
         "und nur die Dateien bis file0.bin speichern.\n"},
        {{700 * 2048, 89 * 2048, 1}, 747 + 789,
         "Habe z.Z. zu wenig Platz im Image-Puffer. Werde daher hier abbrechen\n"
         "und nur die Dateien bis file1.bin speichern.\n"},
        {{790 * 2048}, 747,
         "Habe z.Z. zu wenig Platz im Image-Puffer. Werde daher hier abbrechen\n"
         "und keine Dateien speichern.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        Built built = BuildAndCompare(Sized(c.sizes));
        EXPECT_EQ(built.length, c.sectors * 2048);
        // With a start position of 0, rfind can match only at the beginning, which makes it a test
        // for a prefix.
        EXPECT_EQ(built.out.rfind(c.lines, 0), 0u);
    }
}

TEST_F(IsoImageTest, NeverWritesAtOrPastTheCapacity) {
    std::vector<CdFile> files = Sized({5000, 100});
    // A capacity ending inside a sector holds only whole sectors of files.
    Built built = BuildAndCompare(files, 747 * 2048 + 3 * 2048 + 100);
    EXPECT_EQ(built.length, 750 * 2048);
    built = BuildAndCompare(files, 747 * 2048);
    EXPECT_EQ(built.length, 747 * 2048);
    EXPECT_NE(built.out.find("und keine Dateien speichern.\n"), std::string::npos);

    std::string path = Archive(files);
    // Less than 747 sectors can't hold even an image without files, so there is no partial result:
    // the length is 0 and the guard stays untouched. The last value is a single byte short of
    // enough.
    for (uint32_t capacity : {0u, 2048u, 747u * 2048 - 1}) {
        Built none = BuildFrom(path, capacity);
        EXPECT_EQ(none.result, IsoBuildNoRoom) << capacity;
        EXPECT_EQ(none.length, 0);
        EXPECT_TRUE(none.guardIntact);
    }
    OpenedArchive archive(path);
    // Starts at 5 so that the 0 expected below proves that the call sets the length even when it
    // fails.
    int32_t length = 5;
    EXPECT_EQ(BuildIsoImage(nullptr, 3145728, &length, archive.handle()), IsoBuildNoBuffer);
    EXPECT_EQ(length, 0);
    uint8_t byte = 0;
    // A missing length pointer is refused with the same result as a missing buffer, whatever the
    // capacity.
    EXPECT_EQ(BuildIsoImage(&byte, 1, nullptr, archive.handle()), IsoBuildNoBuffer);
}

// --- The boot image ------------------------------------------------------

TEST_F(IsoImageTest, BootImageTheComposerCannotCompleteIsNotBurned) {
    struct Case {
        const char* name;
        ArchiveBuilder archive;
    };
    Bytes notWhole = MinimalBaseImage();
    // One byte over a whole number of sectors, for the row in which the other entries are all
    // present and only the base image's size is wrong.
    notWhole.push_back(0);
    // Each row stops the composer in a different way. In the last, the map file of 2847 x 512
    // bytes is as large as the whole data area of a 1.44 MB floppy, 2880 sectors less 33 for the
    // boot sector, FATs and root directory, so the readme finds no free sector.
    Case cases[] = {
        {"no base image", ArchiveBuilder().Add(kCdNameBase, "a.txt").Add(kCdContentsBase, "data")},
        {"base not whole sectors", ArchiveBuilder().Add(kBaseFloppyImage, notWhole).Add(kKernelMapFile, "k")
                                       .Add(kReadmeFile, "r").Add(kCdNameBase, "a.txt").Add(kCdContentsBase, "d")},
        {"no readme", ArchiveBuilder().Add(kBaseFloppyImage, MinimalBaseImage()).Add(kKernelMapFile, "k")},
        {"floppy full", ArchiveBuilder().Add(kBaseFloppyImage, MinimalBaseImage()).Add(kKernelMapFile, Bytes(2847 * 512))
                            .Add(kReadmeFile, "r")},
    };
    for (Case& c : cases) {
        Built built = BuildFrom(c.archive.WriteTo(dir / "install.dat"));
        EXPECT_EQ(built.result, IsoBuildBootImageFailed) << c.name;
        EXPECT_EQ(built.length, 0) << c.name;
        // The build must give up before the CD files are copied; the rows with a name and contents
        // would otherwise show a line for them here.
        EXPECT_EQ(built.out.find("Writing File"), std::string::npos) << c.name;
        TakeArchiveStatus();
    }
}

// --- The archive ---------------------------------------------------------

TEST_F(IsoImageTest, HoldsTheArchiveLockAcrossEachLocateSeekRead) {
    std::vector<size_t> sizes;
    for (size_t k = 0; k < 30; ++k) sizes.push_back(1000 + k * 1500);
    std::string path = Archive(Sized(sizes));
    // A build with no other thread at work gives the reference for length and file data.
    Built quiet = BuildFrom(path);
    ASSERT_EQ(quiet.result, IsoBuildComplete);

    // Other threads move the shared file position whenever they hold the
    // lock; the window they look for is small, so the build runs a few times.
    OpenedArchive archive(path);
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int i = 0; i < 4; ++i)
        others.emplace_back([&] {
            while (!stop.load()) {
                ArchiveSequence hold;
                SetFilePointer(archive.handle(), 0, nullptr, FILE_BEGIN);
            }
        });
    Bytes buffer(kCdBuffer);
    for (int round = 0; round < 6; ++round) {
        int32_t length = 0;
        testing::internal::CaptureStdout();
        int result = BuildIsoImage(buffer.data(), kCdBuffer, &length, archive.handle());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, IsoBuildComplete);
        ASSERT_EQ(length, quiet.length);
        // Compares only from sector 747 on. The sectors before it carry dates and the boot image's
        // time stamps, which can differ from one build to the next without any fault in the
        // reading.
        ASSERT_EQ(FirstDifference(Bytes(buffer.begin() + 747 * kSector, buffer.begin() + length),
                                  Bytes(quiet.image.begin() + 747 * kSector, quiet.image.end())),
                  "")
            << "round " << round;
    }
    // The threads have to end before the function does: they use the flag, the lock and the open
    // handle, and destroying a std::thread that hasn't been joined ends the program.
    stop = true;
    for (std::thread& other : others) other.join();
}

TEST_F(IsoImageTest, LeavesNoArchiveFailureBehindWhenItCutsTheList) {
    std::vector<CdFile> files = Sized({10, 10});
    // The second lookup of contents fails, yet the build as a whole succeeds with one file. The
    // status that callers read afterwards must say so too.
    files[1].missing = true;
    std::string path = Archive(files);
    OpenedArchive archive(path);
    Bytes buffer(kCdBuffer);
    int32_t length = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(BuildIsoImage(buffer.data(), kCdBuffer, &length, archive.handle()), IsoBuildComplete);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(archiveStatus, ArchiveOk);
}

// The three entries the boot image is composed from. Without them a build ends at the boot image,
// and the damaged names and contents added by the cases would not be put to the test.
ArchiveBuilder FloppyEntries() {
    return ArchiveBuilder().Add(kBaseFloppyImage, MinimalBaseImage()).Add(kKernelMapFile, "k").Add(kReadmeFile, "r");
}

// Overwrites the entry count in bytes 4 and 5 of the archive, low byte first, and leaves the rest
// alone. The parameter is a copy, so the caller's bytes stay as they were.
Bytes WithEntryCount(Bytes archive, uint16_t count) {
    archive[4] = static_cast<uint8_t>(count);
    archive[5] = static_cast<uint8_t>(count >> 8);
    return archive;
}

TEST_F(IsoImageTest, HostileArchivesNeverCrash) {
    // Longer than 65,535, so the length doesn't fit in 16 bits either, and far beyond the 110
    // characters that a Joliet record can hold.
    std::string longName(70000, 'n');
    Bytes zeroName = {'a', 0, 'b'};
    // AddRaw enters an offset and a length without matching data, so these rows can point outside
    // the archive or, with offset 0, back at its own header. The rows with a changed count use an
    // archive of five entries: 65535 claims far more than the file holds, and 4 leaves one out.
    const std::pair<const char*, Bytes> cases[] = {
        {"contents beyond the file", FloppyEntries().Add(kCdNameBase, "a").AddRaw(kCdContentsBase, 1u << 30, 100).Build()},
        {"contents of 4 GiB", FloppyEntries().Add(kCdNameBase, "a").AddRaw(kCdContentsBase, 0, 0xFFFFFFFF).Build()},
        {"contents reaching past the end", FloppyEntries().Add(kCdNameBase, "a").AddRaw(kCdContentsBase, 20, 1u << 20).Build()},
        {"name beyond the file", FloppyEntries().AddRaw(kCdNameBase, 1u << 30, 10).Add(kCdContentsBase, "x").Build()},
        {"name of 70,000 bytes", FloppyEntries().Add(kCdNameBase, longName).Add(kCdContentsBase, "x").Build()},
        {"name with a zero byte", FloppyEntries().Add(kCdNameBase, zeroName).Add(kCdContentsBase, "x").Build()},
        {"name of dots and dashes", FloppyEntries().Add(kCdNameBase, ".-.-.").Add(kCdContentsBase, "x").Build()},
        {"duplicate ids", FloppyEntries().Add(kCdNameBase, "a").Add(kCdNameBase, Bytes(300, 'b'))
                              .Add(kCdContentsBase, "x").Add(kCdContentsBase, Bytes(1u << 21)).Build()},
        {"one contents entry for 100 names", [] {
             ArchiveBuilder b = FloppyEntries();
             // All 100 files have the same name, so both trees have to number them, while only the
             // first has a contents entry.
             for (int k = 0; k < 100; ++k) b.Add(static_cast<ResourceId>(kCdNameBase + k), "same.bin");
             return b.AddRaw(kCdContentsBase, 0, 30000).Build();
         }()},
        {"100 files of 40,000 bytes", [] {
             ArchiveBuilder b = FloppyEntries();
             // 40,000 bytes take 20 sectors, so the hundred files would need 2000, far more than
             // the 789 that the CD buffer leaves for file data.
             for (int k = 0; k < 100; ++k)
                 b.Add(static_cast<ResourceId>(kCdNameBase + k), "x").Add(static_cast<ResourceId>(kCdContentsBase + k), Bytes(40000));
             return b.Build();
         }()},
        {"entry count beyond the file", WithEntryCount(FloppyEntries().Add(kCdNameBase, "a").Add(kCdContentsBase, "x").Build(), 65535)},
        {"entry count short of the CD files", WithEntryCount(FloppyEntries().Add(kCdNameBase, "a").Add(kCdContentsBase, "x").Build(), 4)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        std::string path = dir / "install.dat";
        WriteFileBytes(path, bytes);
        Built built = BuildFrom(path);
        EXPECT_TRUE(built.guardIntact);
        // Either outcome is accepted, because a damaged CD file may just shorten the list. What
        // counts is that a completed image is consistent in itself, that a failed build reports
        // length 0, and that neither writes past the buffer.
        if (built.result == IsoBuildComplete) {
            EXPECT_EQ(CheckConsistent(built.image), "");
        } else {
            EXPECT_EQ(built.length, 0);
        }
        TakeArchiveStatus();
    }
}

}  // namespace
