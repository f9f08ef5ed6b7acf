// The older disc master on a described machine: staged streams and the boot
// image stream in, a disc recorded into a stdio: file out, read back by
// isoinfo and xorriso and booted in QEMU.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/com/com_fixture.h"
#include "tests/support/disc_readers.h"

using namespace com_testing;
using testing_support::CommandResult;
using testing_support::IsoExtractFile;
using testing_support::IsoListedNames;
using testing_support::Pattern;
using testing_support::Quote;
using testing_support::ReadFileBytes;
using testing_support::RunShell;

namespace {

// A 1.44 MB floppy is 2880 sectors of 512 bytes, which is also 720 CD blocks of 2048 bytes; the El
// Torito report is checked for that 720 below.
constexpr size_t kFloppyBytes = 1474560;

// A floppy whose boot sector only tells QEMU's debug exit device 0x10 (exit
// code 33).
Bytes HandMadeFloppy() {
    // The image has the full floppy length although the code fills a few bytes, because recording
    // with 1.44 MB emulation refuses an image of another size such as 1000 bytes.
    Bytes image(kFloppyBytes, 0);
    // The debug exit device turns a written value v into the exit status (v << 1) | 1, so 0x10
    // ends QEMU with 33. The halt and the jump keep the processor from running into the zero bytes
    // after the code.
    const uint8_t code[] = {0xB0, 0x10, 0xE6, 0xF4, 0xF4, 0xEB, 0xFD};  // mov al,0x10; out 0xF4,al; hlt; jmp $-1
    std::copy(std::begin(code), std::end(code), image.begin());
    // The BIOS boot signature fills the last two bytes of the first 512-byte sector.
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

// The name serves twice: as the stream name in the staged store and as the Joliet name expected on
// the finished disc.
struct StagedFile {
    std::string name;
    Bytes bytes;
};

// What the burn does with the Joliet property set, member by member.
struct BootSettings {
    // Goes into property 4. Zero leaves the disc without a boot entry even when an image has been
    // copied.
    int16_t placeBootImage = 1;
    std::u16string idString = u"Tarvo";
    // Platform 0 is what isoinfo reports as "Arch 0 (x86)", and emulation 2 as "Boot media 2
    // (1.44MB Floppy)".
    uint8_t platform = 0;
    uint8_t emulation = 2;
    // When false, the image is still staged but never copied into the property's stream, which
    // gives the empty-image case.
    bool copyImage = true;
};

// Fixture for the tests of the older disc master. A test calls OpenMaster, then AddFiles and
// SetBoot, then RecordDisc, and reads the result back through Disc(). The helpers work on the
// shared master and joliet pointers, so OpenMaster has to come first.
class JolietMaster : public ::testing::Test {
protected:
    void SetUp() override {
        UseMachine(dir, "[recorder 0]\nletter = E\ntarget = disc.iso\n");
        ASSERT_EQ(com.hr(), S_OK);
        // Baseline for the leak check in TearDown, taken before a test creates its objects.
        live = platform::com::LiveComObjects();
    }
    void TearDown() override {
        // Both pointers are fixture members and would outlive TearDown, so they are released by
        // hand before the objects are counted.
        master.Reset();
        joliet.Reset();
        EXPECT_EQ(platform::com::LiveComObjects(), live) << "objects left behind";
    }

    // Creates and opens the disc master, selects recorder 0, and gets the
    // Joliet master.
    void OpenMaster() {
        ASSERT_EQ(CoCreateInstance(CLSID_MSDiscMasterObj, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                   IID_IDiscMaster, master.vout()),
                  S_OK);
        ASSERT_EQ(master->Open(), S_OK);
        Ptr<IEnumDiscMasterFormats> formats;
        ASSERT_EQ(master->EnumDiscMasterFormats(formats.out()), S_OK);
        IID ids[2];
        ULONG fetched = 0;
        // Asking for two formats and getting S_FALSE with one fetched shows that Joliet is the
        // whole list. The second array slot is not looked at.
        EXPECT_EQ(formats->Next(2, ids, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        EXPECT_EQ(ids[0], IID_IJolietDiscMaster);
        Ptr<IEnumDiscRecorders> recorders;
        ASSERT_EQ(master->EnumDiscRecorders(recorders.out()), S_OK);
        Ptr<IDiscRecorder> recorder;
        ASSERT_EQ(recorders->Next(1, recorder.out(), &fetched), S_OK);
        // RecordDisc answers IMAPI_E_NOACTIVERECORDER without this selection.
        ASSERT_EQ(master->SetActiveDiscRecorder(recorder.get()), S_OK);
        EXPECT_EQ(recorder->Close(), S_OK);
        // The Joliet interface comes from the same object as master, so data added through joliet
        // is what master->RecordDisc burns.
        ASSERT_EQ(master->QueryInterface(IID_IJolietDiscMaster, joliet.vout()), S_OK);
    }

    // One store with a stream per file, written in 4-byte pieces.
    HRESULT AddFiles(const std::vector<StagedFile>& files, LONG overwrite = 1) {
        Ptr<IStorage> store;
        // 0x1012 combines create (0x1000), exclusive sharing (0x10) and read-write access (0x2);
        // the null name asks for a temporary compound file.
        EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, store.out()), S_OK);
        for (const StagedFile& f : files) Stage(store.get(), f.name, f.bytes);
        // The local store reference ends on return, well before RecordDisc, so AddData must have
        // secured what it needs by then. The result is handed back unchecked because some tests
        // expect a refusal.
        return joliet->AddData(store.get(), overwrite);
    }

    // Stages the boot image as "bootimg", then walks the property set as the
    // burn does and hands it back.
    HRESULT SetBoot(const Bytes& image, const BootSettings& settings = {}) {
        Ptr<IStorage> bootStore;
        EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, bootStore.out()), S_OK);
        Stage(bootStore.get(), "bootimg", image);
        Ptr<IStream> bootimg;
        // Reopened with 0x10, exclusive and read access. A new open starts at byte 0, so the
        // CopyTo below sees the image from its beginning.
        EXPECT_EQ(bootStore->OpenStream(u"bootimg", nullptr, 0x10, 0, bootimg.out()), S_OK);

        Ptr<IPropertyStorage> set;
        EXPECT_EQ(joliet->GetJolietProperties(set.out()), S_OK);
        Ptr<IEnumSTATPROPSTG> members;
        EXPECT_EQ(set->Enum(members.out()), S_OK);
        STATPROPSTG member;
        while (members->Next(1, &member, nullptr) == S_OK) {
            // The enumerator allocates the name for the caller. The loop addresses members by
            // identifier, so the name is freed at once.
            CoTaskMemFree(member.lpwstrName);
            PROPSPEC propSpec;
            propSpec.ulKind = PRSPEC_PROPID;
            propSpec.propid = member.propid;
            PROPVARIANT value;
            EXPECT_EQ(set->ReadMultiple(1, &propSpec, &value), S_OK);
            // The switch below changes values but leaves vt alone, since SetJolietProperties
            // refuses a member whose type has changed.
            EXPECT_EQ(value.vt, member.vt);
            switch (member.propid) {
            case 4: value.iVal = settings.placeBootImage; break;
            case 5:
                // The value owns the string it was read with. It is freed before the pointer is
                // overwritten, and PropVariantClear later frees the replacement.
                SysFreeString(value.bstrVal);
                value.bstrVal = SysAllocStringLen(settings.idString.data(), static_cast<UINT>(settings.idString.size()));
                break;
            case 6: value.bVal = settings.platform; break;
            case 7: value.bVal = settings.emulation; break;
            case 8:
                if (settings.copyImage) {
                    ULARGE_INTEGER count;
                    // This is an upper limit and not the image size: CopyTo stops at the end of
                    // the source, so a 1000-byte image copies 1000 bytes and still returns S_OK.
                    count.QuadPart = kFloppyBytes;
                    EXPECT_EQ(bootimg->CopyTo(value.pStream, count, nullptr, nullptr), S_OK);
                }
                break;
            }
            // Members outside 4 to 8 are read and cleared but not written back, so they keep the
            // values the master gave them.
            if (member.propid >= 4 && member.propid <= 8) {
                // The last argument is the first identifier for members written by name; it has no
                // effect here, where members are given by identifier.
                EXPECT_EQ(set->WriteMultiple(1, &propSpec, &value, 2), S_OK);
            }
            // Frees the string or drops the stream reference that ReadMultiple handed out, whether
            // or not the member was written back.
            PropVariantClear(&value);
        }
        // Writing to the set is not enough: the master takes the settings, and checks their types,
        // in this call.
        return joliet->SetJolietProperties(set.get());
    }

    std::string Disc() const { return dir / "disc.iso"; }

    // Members are destroyed in reverse order, so the interface pointers go before com, and the
    // folder with the disc goes last.
    TempDir dir;
    InCom com;
    long live = 0;
    Ptr<IDiscMaster> master;
    Ptr<IJolietDiscMaster> joliet;
};

// Runs a reader that must succeed. A failure is recorded with the command and its output, and the
// result is returned all the same, so the caller's checks still run.
CommandResult Tool(const std::string& command) {
    CommandResult r = RunShell(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
    return r;
}



// The boot floppy of the sample archive when it is built, else a hand-made one.
Bytes BootFloppy(bool* sample) {
    *sample = false;
#ifdef SAMPLE_ARCHIVE
    if (std::filesystem::exists(SAMPLE_ARCHIVE)) {
        TempDir out;
        CommandResult r = RunShell(std::string(BOOTDISK_TOOL) + " floppy -a " + Quote(SAMPLE_ARCHIVE) + " -o " +
                                   Quote(out / "floppy.img"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Bytes image = ReadFileBytes(out / "floppy.img");
        // An image of another size falls through to the hand-made floppy with *sample still false,
        // so the caller does not look for the sample's boot messages.
        if (image.size() == kFloppyBytes) {
            *sample = true;
            return image;
        }
    }
#endif
    return HandMadeFloppy();
}

// What the four readers must find: the staged files under their Joliet
// names, and under names of libisofs's choosing in the primary tree.
void ExpectReadable(const std::string& disc, const std::vector<StagedFile>& files) {
    std::vector<testing_support::DiscFile> shown;
    for (const StagedFile& f : files) shown.push_back({f.name, "", f.bytes});
    testing_support::ExpectDiscReadable(disc, shown);
}

// The full path: four files and a boot floppy are recorded, then the disc is checked by name, by
// content, by boot entry and by booting it.
TEST_F(JolietMaster, RecordsStagedStreamsAsJolietFilesWithAFloppyBootEntry) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    bool sample = false;
    Bytes floppy = BootFloppy(&sample);
    // The sizes cover the block edges: 5 bytes in one block, 70001 bytes as 34 full blocks of 2048
    // plus 369 bytes, an empty file, and 6144 bytes that fill exactly three blocks.
    std::vector<StagedFile> files = {
        {"README.TXT", Pattern(5, 1)},
        {"Long Name File.txt", Pattern(70001, 2)},
        {"empty", {}},
        {"setup-data.bin", Pattern(3 * 2048, 3)},
    };
    OpenMaster();
    ASSERT_EQ(AddFiles(files), S_OK);
    ASSERT_EQ(SetBoot(floppy), S_OK);
    // The count is compared with its value before the burn. RecordDisc(false, true) means no
    // simulation and an eject afterwards, so it must grow by one.
    int ejects = platform::com::EjectsOn(0);
    ASSERT_EQ(master->RecordDisc(false, true), S_OK);
    EXPECT_EQ(platform::com::EjectsOn(0), ejects + 1);

    std::vector<std::string> names;
    for (const StagedFile& f : files) names.push_back(f.name);
    // Sorting is by byte value, so capitals come first: "Long Name File.txt", "README.TXT",
    // "empty", "setup-data.bin".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(IsoListedNames(Disc(), true), names) << "the Joliet names are the stream names";
    // Names in the primary tree may differ from the staged ones, so the number of files is
    // compared instead.
    EXPECT_EQ(IsoListedNames(Disc(), false).size(), files.size()) << "the ISO 9660 tree lists the same files";
    for (const StagedFile& f : files) EXPECT_EQ(IsoExtractFile(Disc(), "/" + f.name, true), f.bytes) << f.name;
    ExpectReadable(Disc(), files);

    std::string info = Tool("isoinfo -d -i " + Quote(Disc())).out;
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_NE(info.find("ID 'Tarvo'"), std::string::npos) << "the validation entry's ID\n" << info;
    EXPECT_NE(info.find("Arch 0 (x86)"), std::string::npos) << info;
    EXPECT_NE(info.find("Boot media 2 (1.44MB Floppy)"), std::string::npos) << info;
    std::string report = Tool("xorriso -indev " + Quote(Disc()) + " -report_el_torito plain 2>&1").out;
    std::smatch entry;
    // Matches boot image 1 as a bootable BIOS entry with 1.44 MB emulation, skips three columns
    // and captures the last one, the image's block address.
    ASSERT_TRUE(std::regex_search(report, entry,
                                  std::regex(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+fd1\.4\s+\S+\s+\S+\s+\S+\s+(\d+))")))
        << report;
    EXPECT_NE(report.find("El Torito img blks :   1  720"), std::string::npos) << report;
    Bytes disc = ReadFileBytes(Disc());
    // The captured address counts 2048-byte blocks; address 50, for example, is byte 102400.
    size_t at = std::stoul(entry[1]) * 2048;
    // std::equal reads a whole floppy's length from this offset, so the disc must reach that far
    // before the comparison runs.
    ASSERT_GE(disc.size(), at + kFloppyBytes);
    EXPECT_TRUE(std::equal(floppy.begin(), floppy.end(), disc.begin() + static_cast<long>(at)))
        << "the emulated floppy is the staged boot image";

    // Asked for this late so that the checks on the disc itself have already run on a machine
    // without QEMU.
    REQUIRE_PROGRAM("qemu-system-i386");
    CommandResult boot = testing_support::BootInQemu("-cdrom " + Quote(Disc()) + " -boot d");
    EXPECT_EQ(boot.exitCode, 33) << boot.out << boot.err;
    // The hand-made floppy prints nothing, so its exit code is the whole proof; the sample's boot
    // sector also writes text.
    if (sample) {
        EXPECT_NE(boot.out.find("BOOT OK from drive 00\n"), std::string::npos) << boot.out;
        // The boot sector reads the root directory through the emulated floppy.
        EXPECT_NE(boot.out.find("FILE KERNEL  MAP\n"), std::string::npos) << boot.out;
        EXPECT_NE(boot.out.find("BOOT END"), std::string::npos) << boot.out;
    }
}

// A store without streams is accepted and yields an empty root directory, while the boot entry is
// still written.
TEST_F(JolietMaster, AnEmptyFileStoreStillGivesABootableDisc) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    OpenMaster();
    ASSERT_EQ(AddFiles({}), S_OK);
    ASSERT_EQ(SetBoot(HandMadeFloppy()), S_OK);
    ASSERT_EQ(master->RecordDisc(false, true), S_OK);
    EXPECT_TRUE(IsoListedNames(Disc(), true).empty());
    ExpectReadable(Disc(), {});
    std::string info = Tool("isoinfo -d -i " + Quote(Disc())).out;
    EXPECT_NE(info.find("Boot media 2 (1.44MB Floppy)"), std::string::npos) << info;
}

// The image is copied as usual and just property 4 is zero, so the flag alone decides whether "El
// Torito" appears in the isoinfo output.
TEST_F(JolietMaster, WithoutTheBootFlagTheDiscHasNoBootEntry) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    OpenMaster();
    ASSERT_EQ(AddFiles({{"a.txt", Pattern(10, 1)}}), S_OK);
    BootSettings off;
    off.placeBootImage = 0;
    ASSERT_EQ(SetBoot(HandMadeFloppy(), off), S_OK);
    ASSERT_EQ(master->RecordDisc(false, false), S_OK);
    EXPECT_EQ(IsoListedNames(Disc(), true), std::vector<std::string>{"a.txt"});
    ExpectReadable(Disc(), {{"a.txt", Pattern(10, 1)}});
    EXPECT_EQ(Tool("isoinfo -d -i " + Quote(Disc())).out.find("El Torito"), std::string::npos);
}

TEST_F(JolietMaster, AddDataKeepsNamesOrRefusesThem) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    OpenMaster();
    ASSERT_EQ(AddFiles({{"a.txt", Pattern(10, 1)}, {"b.txt", Pattern(10, 2)}}), S_OK);
    // "A.TXT" collides with "a.txt" because names are compared without regard to case.
    EXPECT_EQ(AddFiles({{"A.TXT", Pattern(10, 3)}}, 0), IMAPI_E_FILEEXISTS) << "overwrite 0 keeps the first";
    // A compound file accepts ';' and '?' in a stream name, so both streams can be staged and it
    // is AddData that turns them down. Overwrite is 1 here, which rules out a name clash as the
    // cause.
    EXPECT_EQ(AddFiles({{"a;1", Pattern(10, 4)}}), IMAPI_E_BADJOLIETNAME) << "Joliet cannot keep ';'";
    EXPECT_EQ(AddFiles({{"what?", Pattern(10, 4)}}), IMAPI_E_BADJOLIETNAME);
    ASSERT_EQ(AddFiles({{"b.txt", Pattern(20, 5)}}, 1), S_OK) << "overwrite 1 replaces";
    ASSERT_EQ(SetBoot(HandMadeFloppy()), S_OK);
    ASSERT_EQ(master->RecordDisc(false, true), S_OK);
    // Two names and no more: the refused calls left nothing behind, and the second "b.txt" took
    // the place of the first, with 20 bytes instead of 10.
    EXPECT_EQ(IsoListedNames(Disc(), true), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(IsoExtractFile(Disc(), "/a.txt", true), Pattern(10, 1));
    EXPECT_EQ(IsoExtractFile(Disc(), "/b.txt", true), Pattern(20, 5));
    ExpectReadable(Disc(), {{"a.txt", Pattern(10, 1)}, {"b.txt", Pattern(20, 5)}});
}

// Walks the refusals in the order they are met: not opened, no recorder, a boot image that does
// not fit, and property members of a wrong type or value.
TEST_F(JolietMaster, RefusesWhatItCannotRecord) {
    Ptr<IDiscMaster> unopened;
    ASSERT_EQ(CoCreateInstance(CLSID_MSDiscMasterObj, nullptr, CLSCTX_ALL, IID_IDiscMaster, unopened.vout()), S_OK);
    EXPECT_EQ(unopened->RecordDisc(false, true), IMAPI_E_NOTOPENED);
    ASSERT_EQ(unopened->Open(), S_OK);
    EXPECT_EQ(unopened->Open(), IMAPI_E_ALREADYOPEN);
    EXPECT_EQ(unopened->RecordDisc(false, true), IMAPI_E_NOACTIVERECORDER);
    EXPECT_EQ(unopened->SetActiveDiscRecorder(nullptr), E_POINTER);
    EXPECT_EQ(unopened->Close(), S_OK);
    EXPECT_EQ(unopened->Open(), S_OK) << "opens anew after Close";
    unopened.Reset();

    OpenMaster();
    ASSERT_EQ(AddFiles({{"a.txt", Pattern(10, 1)}}), S_OK);
    // SetBoot succeeds with the short image because the size is first compared with the emulation
    // type when RecordDisc runs.
    EXPECT_EQ(SetBoot(Pattern(1000, 1)), S_OK);
    EXPECT_EQ(master->RecordDisc(false, true), IMAPI_E_INVALIDIMAGE) << "1.44 MB emulation of a 1000-byte image";
    BootSettings notCopied;
    notCopied.copyImage = false;
    EXPECT_EQ(SetBoot(HandMadeFloppy(), notCopied), S_OK);
    EXPECT_EQ(master->RecordDisc(false, true), IMAPI_E_INVALIDIMAGE) << "an empty boot image stream";
    EXPECT_EQ(platform::com::RecordingsOn(0), 0) << "nothing reached the recorder";

    // A member written back with another type is refused, and nothing changes.
    Ptr<IPropertyStorage> set;
    ASSERT_EQ(joliet->GetJolietProperties(set.out()), S_OK);
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = 6;
    PROPVARIANT wide;
    PropVariantInit(&wide);
    wide.vt = VT_I4;
    wide.lVal = 0;
    // The property set itself stores a value of whatever type is written; the mismatch shows when
    // the master takes the set back.
    ASSERT_EQ(set->WriteMultiple(1, &propSpec, &wide, 2), S_OK);
    EXPECT_EQ(joliet->SetJolietProperties(set.get()), E_INVALIDARG);
    propSpec.propid = 7;
    PROPVARIANT emulation;
    PropVariantInit(&emulation);
    emulation.vt = VT_UI1;
    emulation.bVal = 9;
    ASSERT_EQ(set->WriteMultiple(1, &propSpec, &emulation, 2), S_OK);
    // Property 6 gets its one-byte type back, with value 0, so that emulation 9 is the one thing
    // left to refuse.
    propSpec.propid = 6;
    wide.vt = VT_UI1;
    ASSERT_EQ(set->WriteMultiple(1, &propSpec, &wide, 2), S_OK);
    EXPECT_EQ(joliet->SetJolietProperties(set.get()), E_INVALIDARG) << "no emulation type 9";
}

TEST_F(JolietMaster, AFailedRecordingIsAFailureAndANewRunRecords) {
    // Replaces the machine from SetUp with one whose first recording fails and whose later ones
    // succeed.
    UseMachine(dir, "[recorder 0]\nletter = E\ntarget = disc.iso\nfail-recordings = 1\n");
    OpenMaster();
    ASSERT_EQ(AddFiles({{"a.txt", Pattern(10, 1)}}), S_OK);
    ASSERT_EQ(SetBoot(HandMadeFloppy()), S_OK);
    HRESULT first = master->RecordDisc(false, true);
    EXPECT_TRUE(FAILED(first)) << std::hex << first;
    EXPECT_EQ(TakeErrorDescription(), "recorder 0: recording 1 fails as the machine says");
    EXPECT_EQ(master->Close(), S_OK);
    // Everything is released and built again, staged files and boot image included, as a new run
    // would do it.
    master.Reset();
    joliet.Reset();

    OpenMaster();
    ASSERT_EQ(AddFiles({{"a.txt", Pattern(10, 1)}}), S_OK);
    ASSERT_EQ(SetBoot(HandMadeFloppy()), S_OK);
    EXPECT_EQ(master->RecordDisc(false, true), S_OK);
    // The failed attempt counts as a recording too.
    EXPECT_EQ(platform::com::RecordingsOn(0), 2);
    ExpectReadable(Disc(), {{"a.txt", Pattern(10, 1)}});
}

}  // namespace
