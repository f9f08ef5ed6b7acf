// Recorder discovery on described machines: the recorders in the disc
// master's order with the letters of their DOS device targets, the machines
// that have none, and the holders that own the service objects.
#include <cstring>
#include <stdexcept>
#include <thread>

#include "cdburn/recorder_list.h"
#include "cdburn/service_refs.h"
#include "tests/com/com_fixture.h"

using namespace com_testing;
using platform::com::CreatedObjects;
using platform::com::LiveComObjects;

namespace {

// Each test runs between two readings of the live COM object count. The check compares with the
// count at the start and not with zero, so only objects the test itself leaves behind make it
// fail.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override { live = LiveComObjects(); }
    void TearDown() override { EXPECT_EQ(LiveComObjects(), live) << "a service object outlived its holder"; }

    // The machine: one recorder section per letter ("-" for none).
    void Machine(const std::vector<std::string>& letters, const std::string& more = "") {
        // The list {"-", "F"} becomes section 0 with only the target r0.iso, then section 1 with
        // r1.iso and the letter F. Section numbers follow the position in the list, and leaving
        // out the letter line is what makes a recorder without a letter.
        std::string text;
        for (size_t i = 0; i < letters.size(); ++i) {
            text += "[recorder " + std::to_string(i) + "]\ntarget = r" + std::to_string(i) + ".iso\n";
            if (letters[i] != "-") text += "letter = " + letters[i] + "\n";
        }
        // The extra text lands behind the last recorder section, so it has to open a section of
        // its own, or its keys would belong to that recorder.
        UseMachine(dir, text + more);
    }

    // Asks for upTo indexes from 0 and turns a 0 answer into '-', so missing letters keep their
    // place in the string. Callers pass the count plus one to see that the index just past the
    // last recorder answers 0 as well.
    std::string Letters(const RecorderList& list, int upTo) {
        std::string out;
        for (int i = 0; i < upTo; ++i) out += list.RecorderLetter(i) ? list.RecorderLetter(i) : '-';
        return out;
    }

    TempDir dir;
    long live = 0;
};

TEST_F(Discovery, RecordersInEnumerationOrderWithTheirLetters) {
    struct Case {
        const char* name;
        std::vector<std::string> letters;
        int count;
        std::string expected;  // RecorderLetter(0 .. count), '-' for 0
    } cases[] = {
        {"one recorder at E", {"E"}, 1, "E-"},
        {"a recorder mapped only to Z", {"Z"}, 1, "--"},
        {"a recorder without a letter, then one at F", {"-", "F"}, 2, "-F-"},
        {"enumeration order, not letter order", {"G", "D"}, 2, "GD-"},
        {"C and Y are the ends of the range", {"C", "Y"}, 2, "CY-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case describes a new machine and fills a new list, so no letter can carry over from
        // the case before.
        Machine(c.letters);
        RecorderList list;
        EXPECT_EQ(list.FindRecorders(), c.count);
        EXPECT_EQ(list.recorderCount, c.count);
        EXPECT_EQ(Letters(list, c.count + 1), c.expected);
        // A negative index has to answer 0 too, which the string of letters cannot show.
        EXPECT_EQ(list.RecorderLetter(-1), 0);
    }
}

// FindRecorders returns 0 on these machines but does not store that 0: the caller's count and
// letters must come through unchanged.
TEST_F(Discovery, MachinesWithoutRecordersLeaveTheListAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> letters;
        std::string services;
        bool masterCreated;
    } cases[] = {
        {"no recordable drive", {}, "", false},
        {"no shell CD burning object", {"E"}, "[services]\ncdburn = missing\n", false},
        {"no disc master", {"E"}, "[services]\ndiscmaster = missing\n", false},
        {"a disc master that does not open", {"E"}, "[services]\ndiscmaster = open-fails\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(c.letters, c.services);
        RecorderList list;
        // Filling the letters with 'Q' and the count with 7 makes an untouched list differ from
        // one that was cleared or filled.
        std::memset(list.driveLetters, 'Q', sizeof list.driveLetters);
        list.recorderCount = 7;
        // The number of disc masters created is compared before and after the search. It may rise
        // only for the master that fails to open; the other three machines have to be given up
        // before one exists.
        long masters = CreatedObjects(CLSID_MSDiscMasterObj);
        EXPECT_EQ(list.FindRecorders(), 0);
        EXPECT_EQ(list.recorderCount, 7);
        EXPECT_EQ(list.driveLetters[0], 'Q');
        EXPECT_EQ(list.driveLetters[25], 'Q');
        EXPECT_EQ(CreatedObjects(CLSID_MSDiscMasterObj) > masters, c.masterCreated);
    }
}

TEST_F(Discovery, RecordersAfterTheTwentySixthCountWithoutLetters) {
    std::vector<std::string> letters;
    // Index 0 gets D and index 22 gets Z, since 'D' + 22 is 'Z'. Indexes 23 to 29 have no letter.
    for (int i = 0; i < 30; ++i) letters.push_back(i < 23 ? std::string(1, static_cast<char>('D' + i)) : "-");
    Machine(letters);
    // The guard bytes sit behind the list in the same object, so a write running over the end of
    // the list changes them instead of going unnoticed.
    struct Guarded {
        RecorderList list;
        char after[64];
    } g;
    std::memset(g.after, 0x5A, sizeof g.after);
    EXPECT_EQ(g.list.FindRecorders(), 30);
    // The count goes on to 30 although only 26 letters can be kept. Of the 31 answers below, 22
    // are letters and nine are '-': the recorder at Z, the seven without a letter, and index 30
    // past the end.
    EXPECT_EQ(g.list.recorderCount, 30);
    // D: to Y: for the first 22; the 23rd is at Z:, which is not examined.
    EXPECT_EQ(Letters(g.list, 31), std::string("DEFGHIJKLMNOPQRSTUVWXY") + std::string(9, '-'));
    for (char c : g.after) ASSERT_EQ(c, 0x5A) << "written past the 26 entries";
}

TEST_F(Discovery, DriveLetterForDeviceComparesTargetsExactly) {
    // Device numbers follow the sections: E is CdRom0, the recorder without a letter CdRom1, Z
    // CdRom2 and K CdRom3.
    Machine({"E", "-", "Z", "K"});
    InCom com;
    EXPECT_EQ(RecorderList::DriveLetterForDevice("\\Device\\CdRom0"), 'E');
    EXPECT_EQ(RecorderList::DriveLetterForDevice("\\Device\\CdRom3"), 'K');
    EXPECT_EQ(RecorderList::DriveLetterForDevice("\\Device\\CdRom1"), 0) << "no letter";
    EXPECT_EQ(RecorderList::DriveLetterForDevice("\\Device\\CdRom2"), 0) << "Z: is not examined";
    EXPECT_EQ(RecorderList::DriveLetterForDevice("\\device\\cdrom0"), 0) << "case-sensitive";
    // A device name that is only the beginning of a real target must not match.
    EXPECT_EQ(RecorderList::DriveLetterForDevice("\\Device\\CdRom"), 0);
    EXPECT_EQ(RecorderList::DriveLetterForDevice(""), 0);
    EXPECT_EQ(RecorderList::DriveLetterForDevice(nullptr), 0);
}

TEST_F(Discovery, FindRecordersBalancesItsComEntry) {
    Machine({"E"});
    // Starts as S_OK, which is not the expected value, so the check below passes only if the
    // thread really stored its result. The join makes it readable here.
    HRESULT after = S_OK;
    std::thread([&] {
        RecorderList list;
        EXPECT_EQ(list.FindRecorders(), 1);
        Ptr<IUnknown> object;
        after = CoCreateInstance(CLSID_CDBurn, nullptr, CLSCTX_ALL, IID_IUnknown, object.vout());
    }).join();
    EXPECT_EQ(after, CO_E_NOTINITIALIZED) << "a thread that was not in COM has left it again";

    // On a thread already in COM the search may undo only its own entry. The creation after it
    // would fail if the search had also taken the caller's entry away.
    InCom dialog;  // the dialog's constructor entered COM on this thread
    RecorderList list;
    EXPECT_EQ(list.FindRecorders(), 1);
    Ptr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_CDBurn, nullptr, CLSCTX_ALL, IID_IUnknown, object.vout()), S_OK);
}

// The inner block ends the first set of holders while the thread is still in COM and before the
// machine changes. The second half repeats the calls on holders whose objects could not be
// created.
TEST_F(Discovery, HoldersServeTheBurnAndGiveTheirObjectsUp) {
    Machine({"E", "F"});
    InCom com;
    {
        CdBurnRef shell;
        EXPECT_TRUE(shell.HasRecordable());
        DiscMasterRef master;
        ASSERT_TRUE(master.Open());
        IID formats[2] = {};
        // There is room for two formats but only one is found, so the result is the number filled
        // in and not the size of the array.
        EXPECT_EQ(master.ProbeFormats(2, formats), 1);
        EXPECT_EQ(formats[0], IID_IJolietDiscMaster);
        RecorderRef recorder;
        EXPECT_FALSE(master.SelectRecorder(recorder)) << "an empty holder selects nothing";
        RecorderEnumRef recorders(master);
        ASSERT_TRUE(recorders.NextRecorder(recorder));
        // The second call reuses a holder that still has the first recorder. The old object has to
        // be released on the way, or the count in TearDown would be one too high.
        ASSERT_TRUE(recorders.NextRecorder(recorder));
        EXPECT_EQ(recorder.DevicePath(), "\\Device\\CdRom1");
        EXPECT_TRUE(master.SelectRecorder(recorder));
        EXPECT_FALSE(recorders.NextRecorder(recorder)) << "the enumeration has ended";
        EXPECT_EQ(recorder.object, nullptr) << "the last recorder was given up";
        EXPECT_EQ(recorder.DevicePath(), "");
        JolietMasterRef joliet(master);
        EXPECT_NE(joliet.object, nullptr);
        master.Close();
        // Closing twice has to be harmless.
        master.Close();
        EXPECT_FALSE(RecorderEnumRef(master).object) << "a closed disc master enumerates nothing";
        EXPECT_TRUE(master.Open()) << "and opens anew";
    }

    UseMachine(dir, "[recorder 0]\ntarget = r0.iso\n[services]\ncdburn = missing\ndiscmaster = missing\n");
    CdBurnRef noShell;
    EXPECT_EQ(noShell.object, nullptr);
    EXPECT_EQ(noShell.status, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(noShell.HasRecordable());
    DiscMasterRef noMaster;
    EXPECT_FALSE(noMaster.Open());
    // Closing a holder that never opened must be harmless, and probing it answers 0 even though
    // the array is null.
    noMaster.Close();
    EXPECT_EQ(noMaster.ProbeFormats(2, nullptr), 0);
    RecorderEnumRef noRecorders(noMaster);
    RecorderRef target;
    EXPECT_FALSE(noRecorders.NextRecorder(target));
    JolietMasterRef noJoliet(noMaster);
    EXPECT_EQ(noJoliet.object, nullptr);
}

// A shell object whose call faults instead of returning.
struct FaultingBurn final : ICDBurn {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts, without deleting, because the object lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetRecorderDriveLetter(LPWSTR, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Burn(HWND__*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE HasRecordableDrive(BOOL*) override { throw std::runtime_error("fault"); }
    // The one reference the test hands over to the holder.
    ULONG refs = 1;
};

TEST_F(Discovery, AFaultingCallAnswersFalse) {
    Machine({"E"});
    InCom com;
    // Declared outside the block so that it still exists when the holder's destructor releases it,
    // and its count can be read afterwards.
    FaultingBurn faulting;
    {
        CdBurnRef shell;
        // The real shell object is released by hand first. Overwriting the pointer would lose its
        // reference, and TearDown would report it as still alive.
        shell.object->Release();
        shell.object = &faulting;
        EXPECT_FALSE(shell.HasRecordable());
        EXPECT_TRUE(FAILED(shell.status));
    }
    // One reference went in, so 0 means exactly one release. A second one would wrap the unsigned
    // count round to a huge number.
    EXPECT_EQ(faulting.refs, 0u) << "the holder released it";
}

}  // namespace
