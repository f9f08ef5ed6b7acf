// The newer recording service on a described machine: the disc master's
// list, the recorder and the data writer recording a stream into a stdio:
// file, byte for byte.
#include <filesystem>

#include "platform/com/recording.h"
#include "tests/com/com_fixture.h"

using namespace com_testing;
using testing_support::Pattern;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

namespace {

// Recorder 1 fails its first recording and accepts the next, while recorder 0 has no failures. The
// relative targets land in the folder of the machine file, where the tests read them back.
constexpr char kMachine[] = R"(
[recorder 0]
letter = D
target = r0.iso
[recorder 1]
target = r1.iso
fail-recordings = 1
)";

// Gives each test the two-recorder machine, a thread inside COM and a check for leaked objects.
// The interface pointers are locals of the test body, so they are released before TearDown
// compares the live count with the one taken in SetUp. A reference held in a fixture member would
// still be counted there.
class Imapi2 : public ::testing::Test {
protected:
    void SetUp() override {
        UseMachine(dir, kMachine);
        // COM was already entered when the member was constructed; this stops the test if that
        // failed.
        ASSERT_EQ(com.hr(), S_OK);
        live = platform::com::LiveComObjects();
    }
    void TearDown() override { EXPECT_EQ(platform::com::LiveComObjects(), live) << "objects left behind"; }

    // The CD job's calls: the recorder at `index`, a data writer with the
    // client name, the image through a stream "iso" written once and read
    // again, then the tray.
    HRESULT Burn(LONG index, const Bytes& image) {
        // The steps depend on each other: the recorder must be initialised with an id from the
        // list before the writer accepts it, and the writer needs both recorder and client name
        // before it records. EXPECT is used throughout because ASSERT cannot return from a
        // function that yields a value.
        Ptr<IDiscMaster2> master;
        EXPECT_EQ(CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, CLSCTX_ALL, IID_IDiscMaster2, master.vout()), S_OK);
        BSTR id = nullptr;
        EXPECT_EQ(master->get_Item(index, &id), S_OK);
        Ptr<IDiscRecorder2> recorder;
        EXPECT_EQ(CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, CLSCTX_ALL, IID_IDiscRecorder2, recorder.vout()),
                  S_OK);
        EXPECT_EQ(recorder->InitializeDiscRecorder(id), S_OK);
        Ptr<IDiscFormat2Data> writer;
        EXPECT_EQ(CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, CLSCTX_ALL, IID_IDiscFormat2Data, writer.vout()),
                  S_OK);
        EXPECT_EQ(writer->put_Recorder(recorder.get()), S_OK);
        BSTR client = SysAllocString(u"ZezivUROzerad");
        EXPECT_EQ(writer->put_ClientName(client), S_OK);
        SysFreeString(client);
        Ptr<IStorage> storage;
        // With no name given, the compound file is a temporary one.
        EXPECT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, storage.out()), S_OK);
        {
            // The inner scope releases the writing stream before the same name is opened for
            // reading, since exclusive sharing refuses a second open. The reopened stream also
            // starts at its first byte, so no seek is needed.
            Ptr<IStream> writing;
            EXPECT_EQ(storage->CreateStream(u"iso", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0, writing.out()),
                      S_OK);
            ULONG written = 0;
            EXPECT_EQ(writing->Write(image.data(), static_cast<ULONG>(image.size()), &written), S_OK);
        }
        Ptr<IStream> reading;
        EXPECT_EQ(storage->OpenStream(u"iso", nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, reading.out()), S_OK);
        // Kept instead of checked, because some callers expect the recording to fail. The tray is
        // opened either way, and the error description of a failed write must survive the calls
        // that follow, as the callers take it after Burn returns.
        HRESULT hr = writer->Write(reading.get());
        EXPECT_EQ(recorder->EjectMedia(), S_OK);
        SysFreeString(id);
        return hr;
    }

    TempDir dir;
    // Declared after dir, so COM is left before the folder is removed.
    InCom com;
    long live = 0;
};

TEST_F(Imapi2, RecordsTheStreamIntoTheRecorderFileByteForByte) {
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {
        {"whole sectors", 800 * 2048},
        {"ragged end", 1474560 + 100},
        {"one byte", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 4 MiB it is longer than every image below, so a recorder that overwrote it without
        // truncating would fail the size check.
        WriteFileBytes(dir / "r0.iso", Pattern(4 << 20, 99));  // an old, longer recording
        Bytes image = Pattern(c.size, static_cast<uint32_t>(c.size));
        int ejects = platform::com::EjectsOn(0);
        ASSERT_EQ(Burn(0, image), S_OK);
        Bytes recorded = ReadFileBytes(dir / "r0.iso");
        // Rounds up to whole sectors. The ragged case has 1474660 bytes and becomes 721 sectors,
        // 1476608 bytes, with 1948 bytes of padding; the single byte becomes 2048.
        size_t padded = (c.size + 2047) / 2048 * 2048;
        ASSERT_EQ(recorded.size(), padded);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), recorded.begin()));
        // The number of zeros must equal the length of the padding, so each padding byte is zero.
        // With whole sectors the range is empty and both sides are 0.
        EXPECT_EQ(std::count(recorded.begin() + c.size, recorded.end(), 0), static_cast<long>(padded - c.size))
            << "a ragged end is padded with zero bytes";
        EXPECT_EQ(platform::com::EjectsOn(0), ejects + 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "r1.iso")) << "no other recorder is written";
}

// Checks that an index always leads to the same id, that different recorders have different ids,
// and that a recorder initialised with an id reports that id and its index in the list.
TEST_F(Imapi2, ListsTheMachineRecordersInOrder) {
    Ptr<IDiscMaster2> master;
    ASSERT_EQ(CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, CLSCTX_ALL, IID_IDiscMaster2, master.vout()), S_OK);
    LONG count = 0;
    ASSERT_EQ(master->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    BSTR first = nullptr, second = nullptr, again = nullptr, none = nullptr;
    ASSERT_EQ(master->get_Item(0, &first), S_OK);
    ASSERT_EQ(master->get_Item(1, &second), S_OK);
    ASSERT_EQ(master->get_Item(0, &again), S_OK);
    EXPECT_NE(std::u16string(first), std::u16string(second));
    EXPECT_EQ(std::u16string(first), std::u16string(again));
    EXPECT_EQ(master->get_Item(2, &none), E_INVALIDARG);
    EXPECT_EQ(master->get_Item(-1, &none), E_INVALIDARG);
    // The refused calls leave the pointer null, so it is not among the strings freed at the end.
    EXPECT_EQ(none, nullptr);

    Ptr<IDiscRecorder2> recorder;
    ASSERT_EQ(CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, CLSCTX_ALL, IID_IDiscRecorder2, recorder.vout()), S_OK);
    ASSERT_EQ(recorder->InitializeDiscRecorder(second), S_OK);
    BSTR active = nullptr;
    ASSERT_EQ(recorder->get_ActiveDiscRecorder(&active), S_OK);
    EXPECT_EQ(std::u16string(active), std::u16string(second));
    LONG number = -1;
    EXPECT_EQ(recorder->get_LegacyDeviceNumber(&number), S_OK);
    // The id came from index 1, and the device number agrees with it.
    EXPECT_EQ(number, 1);
    for (BSTR b : {first, second, again, active}) SysFreeString(b);
}

// Recorder 1 is described with one failing recording, so the same burn is made twice: the first
// must fail with a description, the second must succeed.
TEST_F(Imapi2, AFailedRecordingIsAFailure) {
    Bytes image = Pattern(100 * 2048, 1);
    int before = platform::com::RecordingsOn(1);
    HRESULT first = Burn(1, image);
    EXPECT_TRUE(FAILED(first)) << std::hex << first;
    EXPECT_NE(first, S_OK);
    EXPECT_EQ(TakeErrorDescription(), "recorder 1: recording 1 fails as the machine says");
    // GetErrorInfo hands over the error object and clears it for the thread, so a second call
    // finds nothing.
    EXPECT_EQ(TakeErrorDescription(), "") << "taken once";
    EXPECT_EQ(Burn(1, image), S_OK) << "only the first recording fails";
    // The image is exactly 100 sectors long, so the file has no padding and can be compared whole.
    EXPECT_EQ(ReadFileBytes(dir / "r1.iso"), image);
    // The counter includes the failed attempt as well as the successful one.
    EXPECT_EQ(platform::com::RecordingsOn(1), before + 2);
}

TEST_F(Imapi2, AnUnreachableRecorderFails) {
    // Replaces the fixture's machine. Burn expects its preparing calls to succeed even here, so
    // the missing folder shows only when the writer opens the target.
    UseMachine(dir, "[recorder 0]\ntarget = no/such/folder/r0.iso\n");
    HRESULT hr = Burn(0, Pattern(2048, 1));
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(TakeErrorDescription(),
              "recorder 0: " + dir / "no/such/folder/r0.iso" + " cannot open (No such file or directory)");
}

// Supplies the writer's needs one at a time and checks which error comes first. The same empty
// stream is passed each time, so the change of error comes from the writer's state: first the
// recorder is missing, then the client name, and at last the data.
TEST_F(Imapi2, TheWriterNeedsARecorderAClientNameAndData) {
    Ptr<IDiscFormat2Data> writer;
    ASSERT_EQ(CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, CLSCTX_ALL, IID_IDiscFormat2Data, writer.vout()), S_OK);
    Ptr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, storage.out()), S_OK);
    Ptr<IStream> empty;
    ASSERT_EQ(storage->CreateStream(u"iso", 0x1012, 0, 0, empty.out()), S_OK);
    EXPECT_EQ(writer->Write(empty.get()), E_IMAPI_RECORDER_REQUIRED);

    Ptr<IDiscRecorder2> recorder;
    ASSERT_EQ(CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, CLSCTX_ALL, IID_IDiscRecorder2, recorder.vout()), S_OK);
    EXPECT_EQ(recorder->EjectMedia(), E_IMAPI_RECORDER_REQUIRED);
    // An object that exists but was never initialised does not count as a recorder.
    EXPECT_EQ(writer->put_Recorder(recorder.get()), E_IMAPI_RECORDER_REQUIRED);
    BSTR bogus = SysAllocString(u"\\\\?\\nothing");
    EXPECT_EQ(recorder->InitializeDiscRecorder(bogus), E_INVALIDARG);
    SysFreeString(bogus);
    Ptr<IDiscMaster2> master;
    ASSERT_EQ(CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, CLSCTX_ALL, IID_IDiscMaster2, master.vout()), S_OK);
    BSTR id = nullptr;
    ASSERT_EQ(master->get_Item(0, &id), S_OK);
    // The refused id above does not spoil the object; it can still be initialised with a valid
    // one.
    ASSERT_EQ(recorder->InitializeDiscRecorder(id), S_OK);
    // Initialising is allowed once, even with the same id.
    EXPECT_TRUE(FAILED(recorder->InitializeDiscRecorder(id)));
    SysFreeString(id);
    ASSERT_EQ(writer->put_Recorder(recorder.get()), S_OK);

    EXPECT_EQ(writer->Write(empty.get()), E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID);
    BSTR blank = SysAllocString(u"");
    EXPECT_EQ(writer->put_ClientName(blank), E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID);
    SysFreeString(blank);
    BSTR client = SysAllocString(u"ZezivUROzerad");
    ASSERT_EQ(writer->put_ClientName(client), S_OK);
    SysFreeString(client);
    BSTR name = nullptr;
    // The returned string belongs to the caller, who frees it.
    ASSERT_EQ(writer->get_ClientName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"ZezivUROzerad");
    SysFreeString(name);
    EXPECT_EQ(writer->Write(nullptr), E_POINTER);
    EXPECT_EQ(writer->Write(empty.get()), E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED) << "nothing to record";
    // Writes refused for a missing recorder, name or data do not count as recordings.
    EXPECT_EQ(platform::com::RecordingsOn(0), 0);
}

}  // namespace

namespace {

// A real drive's track ends in 300 KiB of zeros; a described recorder's file
// receives the image alone. The drive here is a stdio: file given as a real
// drive (no described target) and as a described one.
TEST(RecordTrack, ARealDrivesTrackEndsIn300KiBOfZeros) {
    TempDir dir;
    UseMachine(dir, "");
    InCom com;
    // Five whole sectors, so no sector padding mixes with the zeros at the end of the track.
    const Bytes image = Pattern(5 * 2048, 7);
    for (bool real : {true, false}) {
        SCOPED_TRACE(real ? "real drive" : "described recorder");
        std::string file = dir / (real ? "real.iso" : "described.iso");
        WriteFileBytes(file, {});
        platform::com::RecorderInfo recorder;
        recorder.address = "stdio:" + file;
        // The target is the one field that differs between the two rounds besides the file name;
        // leaving it unset makes RecordTrack treat the address as a real drive.
        if (!real) recorder.target = file;
        Ptr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, storage.out()), S_OK);
        Ptr<IStream> stream;
        ASSERT_EQ(storage->CreateStream(u"iso", 0x1012, 0, 0, stream.out()), S_OK);
        ULONG written = 0;
        ASSERT_EQ(stream->Write(image.data(), static_cast<ULONG>(image.size()), &written), S_OK);
        LARGE_INTEGER zero{};
        // Writing left the position at byte 10240. The same stream is read next, so it has to go
        // back to the start, unlike in Burn, which opens the stream anew.
        ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
        std::string detail;
        EXPECT_EQ(platform::com::RecordTrack(recorder, platform::com::StreamTrackSource(stream.get(), image.size()),
                                             image.size(), false, false, &detail),
                  platform::com::RecordOutcome::Recorded);
        Bytes want = image;
        // The real drive's file must have 10240 + 307200 = 317440 bytes, the described recorder's
        // only the 10240 of the image.
        if (real) want.resize(image.size() + 300 * 1024, 0);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the contents of
        // both buffers.
        EXPECT_TRUE(ReadFileBytes(file) == want) << ReadFileBytes(file).size() << " bytes";
    }
}

}  // namespace
