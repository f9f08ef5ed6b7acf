// Temporary compound files: element names, modes, stream data in unlinked
// files, seeking and copying; property sets.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/com/com_fixture.h"

using namespace com_testing;
using testing_support::Pattern;

namespace {

// Points TMPDIR at a fresh folder for the life of the object.
class TempFolder {
public:
    // The variable is process-wide, so its earlier value is saved here and put back at the end.
    // The value is copied before setenv, which may invalidate the pointer from getenv.
    TempFolder() {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // A variable that was not set is removed again and not left empty. This body runs before dir
    // is destroyed, so TMPDIR stops naming the folder first.
    ~TempFolder() {
        if (had_) setenv("TMPDIR", old_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    TempDir dir;

private:
    bool had_;
    std::string old_;
};

// File names without their folder, in whatever order the file system lists them; the callers only
// ask whether there are any.
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
    return names;
}

// Bytes held in files of `folder` through open descriptors of this process.
uint64_t BytesOpenIn(const std::string& folder) {
    uint64_t total = 0;
    // Each entry is a link named after an open descriptor. For an unlinked file the link text
    // keeps the old path with " (deleted)" behind it, so a test on the front of the path still
    // finds it.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(e.path(), ec);
        // The added slash keeps a folder such as /tmp/a from matching /tmp/ab. A link that cannot
        // be read is passed over.
        if (ec || target.rfind(folder + "/", 0) != 0) continue;
        struct stat st;
        // stat on the descriptor's link reaches the open file itself, so the size is available
        // although the file no longer has a name.
        if (stat(e.path().c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

// The mode is create, exclusive and read-write, and the null name makes the compound file
// temporary. A failure is recorded but does not stop the caller.
Ptr<IStorage>* NewStorage(Ptr<IStorage>& storage) {
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, storage.out()), S_OK);
    return &storage;
}

TEST(StorageNames, FollowTheCompoundFileRules) {
    struct Case {
        std::u16string name;
        HRESULT expected;
    } cases[] = {
        {u"bootimg", S_OK},
        {u"a", S_OK},
        {u"README.TXT", S_OK},
        {std::u16string(31, u'x'), S_OK},
        {u"..", S_OK},  // an ordinary name here: no element name reaches a path
        {std::u16string(32, u'x'), STG_E_INVALIDNAME},
        {u"", STG_E_INVALIDNAME},
        {u"a/b", STG_E_INVALIDNAME},
        {u"../../etc/passwd", STG_E_INVALIDNAME},
        {u"a\\b", STG_E_INVALIDNAME},
        {u"C:x", STG_E_INVALIDNAME},
        {u"wow!", STG_E_INVALIDNAME},
    };
    Ptr<IStorage> storage;
    NewStorage(storage);
    for (const Case& c : cases) {
        // Converts unit by unit, which is exact because the names in the table are plain ASCII.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        Ptr<IStream> stream;
        EXPECT_EQ(storage->CreateStream(c.name.c_str(), 0x1011, 0, 0, stream.out()), c.expected);
        EXPECT_EQ(bool(stream), c.expected == S_OK);
        // Streams are exclusive, so the created one must be let go before the same name can be
        // opened.
        stream.Reset();
        // An invalid name is reported as such and not as a missing element, so the name is checked
        // before the lookup.
        EXPECT_EQ(storage->OpenStream(c.name.c_str(), nullptr, 0x10, 0, stream.out()),
                  c.expected == S_OK ? S_OK : c.expected);
    }
    Ptr<IStream> stream;
    // A null name is a pointer error, unlike the empty name in the table.
    EXPECT_EQ(storage->CreateStream(nullptr, 0x1011, 0, 0, stream.out()), STG_E_INVALIDPOINTER);
}

// Shows where stream data live: in files that have no directory entry, that are still open while
// the streams exist, and that vanish with them.
TEST(StorageData, LiveInUnlinkedFilesGoneWithTheLastReference) {
    TempFolder tmp;
    std::string cwdBefore;
    {
        Ptr<IStorage> storage;
        NewStorage(storage);
        Ptr<IStream> a, b;
        // Names that would mean something in a path; the empty folder listing below shows that
        // they never become file names.
        ASSERT_EQ(storage->CreateStream(u"..", 0x1011, 0, 0, a.out()), S_OK);
        ASSERT_EQ(storage->CreateStream(u"passwd", 0x1011, 0, 0, b.out()), S_OK);
        Bytes big = Pattern(8 << 20, 7);
        // 8 MiB in pieces of 1 MiB, while the second stream gets its 1000 bytes in pieces of 4.
        WriteAll(a.get(), big, 1 << 20);
        WriteAll(b.get(), Pattern(1000, 8), 4);
        ASSERT_EQ(a->Commit(0), S_OK);
        EXPECT_TRUE(Entries(tmp.dir.path()).empty()) << "no stream has a name in the file system";
        // At least and not exactly 8 MiB, because the second stream's file is counted as well.
        EXPECT_GE(BytesOpenIn(tmp.dir.path()), uint64_t{8 << 20}) << "the data are in files, not memory";
        // The streams are still held when their storage goes. They stay valid objects, but writing
        // to them is refused from then on.
        storage.Reset();
        EXPECT_EQ(a->Write("x", 1, nullptr), STG_E_REVERTED) << "the storage is gone";
    }
    // The inner block has released both streams, so no descriptor into the folder may remain.
    EXPECT_EQ(BytesOpenIn(tmp.dir.path()), 0u);
    EXPECT_TRUE(Entries(tmp.dir.path()).empty());
}

// 368640 writes of 4 bytes make up the floppy; the size, name and contents must come back
// unchanged.
TEST(StorageData, FourByteWritesOfAFloppyReadBackEqual) {
    Ptr<IStorage> storage;
    NewStorage(storage);
    Bytes image = Pattern(1474560, 3);
    {
        // The block ends the writer's exclusive hold before the stream is opened for reading.
        Ptr<IStream> bootimg;
        ASSERT_EQ(storage->CreateStream(u"bootimg", 0x1011, 0, 0, bootimg.out()), S_OK);
        WriteAll(bootimg.get(), image, 4);
    }
    Ptr<IStream> reading;
    ASSERT_EQ(storage->OpenStream(u"bootimg", nullptr, 0x10, 0, reading.out()), S_OK);
    STATSTG stat;
    ASSERT_EQ(reading->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, image.size());
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(std::u16string(stat.pwcsName), u"bootimg");
    // Stat allocates the name for the caller when it is asked for with STATFLAG_DEFAULT.
    CoTaskMemFree(stat.pwcsName);
    EXPECT_EQ(ReadAll(reading.get()), image);
}

TEST(StorageModes, StreamsAreExclusiveAndKeepTheirAccess) {
    // The hexadecimal digits are separate flags: the last one is the access (0 read, 1 write, 2
    // read-write), the tens digit is the sharing mode with 1 for exclusive, 0x1000 is create and
    // 0x10000 is transacted. Create is valid for CreateStream but not for OpenStream, so the first
    // two rows differ between the columns.
    struct Case {
        DWORD mode;
        HRESULT create, open;
    } cases[] = {
        {0x1011, S_OK, STG_E_INVALIDFLAG},         // create, write, exclusive
        {0x1012, S_OK, STG_E_INVALIDFLAG},         // create, read-write, exclusive
        {0x0010, S_OK, S_OK},                      // read, exclusive
        {0x0012, S_OK, S_OK},                      // read-write, exclusive
        {0x1001, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},   // no sharing mode
        {0x1021, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},   // deny write only
        {0x1013, STG_E_INVALIDFLAG, STG_E_INVALIDFLAG},   // no such access
        {0x11011, STG_E_INVALIDFUNCTION, STG_E_INVALIDFLAG},  // transacted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new storage for each row, so that no stream of an earlier row is in the way.
        Ptr<IStorage> storage;
        NewStorage(storage);
        Ptr<IStream> stream;
        EXPECT_EQ(storage->CreateStream(u"s", c.mode, 0, 0, stream.out()), c.create);
        stream.Reset();
        // When the mode under test could not create the stream, it is made with a valid one, so
        // that the open fails for its mode and not for a missing stream.
        if (c.create != S_OK) {
            ASSERT_EQ(storage->CreateStream(u"s", 0x1011, 0, 0, stream.out()), S_OK);
        }
        stream.Reset();
        EXPECT_EQ(storage->OpenStream(u"s", nullptr, c.mode, 0, stream.out()), c.open);
    }

    Ptr<IStorage> storage;
    NewStorage(storage);
    Ptr<IStream> writing, other;
    ASSERT_EQ(storage->CreateStream(u"iso", 0x1011, 0, 0, writing.out()), S_OK);
    EXPECT_EQ(writing->Write("abcd", 4, nullptr), S_OK);
    char byte;
    // A value that no read of one byte could return, to show that a refused read sets the count to
    // zero.
    ULONG got = 9;
    EXPECT_EQ(writing->Read(&byte, 1, &got), STG_E_ACCESSDENIED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(storage->OpenStream(u"iso", nullptr, 0x10, 0, other.out()), STG_E_ACCESSDENIED) << "still open";
    EXPECT_EQ(storage->CreateStream(u"ISO", 0x1011, 0, 0, other.out()), STG_E_ACCESSDENIED) << "names ignore case";
    // Without the create flag an existing name is an error of its own, reported even while the
    // stream is still open.
    EXPECT_EQ(storage->CreateStream(u"Iso", 0x0011, 0, 0, other.out()), STG_E_FILEALREADYEXISTS);
    writing.Reset();

    Ptr<IStream> reading;
    ASSERT_EQ(storage->OpenStream(u"ISO", nullptr, 0x10, 0, reading.out()), S_OK);
    EXPECT_EQ(ReadAll(reading.get()), (Bytes{'a', 'b', 'c', 'd'})) << "from byte 0";
    EXPECT_EQ(reading->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
    reading.Reset();
    // Works now because reading was released on the line before; with the flag set, the four bytes
    // written earlier are discarded.
    ASSERT_EQ(storage->CreateStream(u"iso", 0x1012, 0, 0, writing.out()), S_OK);
    STATSTG stat;
    ASSERT_EQ(writing->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 0u) << "STGM_CREATE starts the stream anew";
    EXPECT_EQ(stat.pwcsName, nullptr);

    EXPECT_EQ(storage->OpenStream(u"missing", nullptr, 0x10, 0, other.out()), STG_E_FILENOTFOUND);
    int reserved = 0;
    // The reserved pointer must be null, and the reserved number in the next call must be zero.
    EXPECT_EQ(storage->OpenStream(u"iso", &reserved, 0x10, 0, other.out()), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(storage->CreateStream(u"new", 0x1011, 1, 0, other.out()), STG_E_INVALIDPARAMETER);
}

// A docfile must be unnamed, writable and exclusive, with the reserved argument zero; each call
// breaks one of these rules.
TEST(StorageModes, TemporaryCompoundFilesOnly) {
    Ptr<IStorage> storage;
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, storage.out()), S_OK);
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1000 | STGM_READ | STGM_SHARE_EXCLUSIVE, 0, storage.out()),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 1, storage.out()), STG_E_INVALIDPARAMETER);
    EXPECT_EQ(StgCreateDocfile(u"named.stg", 0x1012, 0, storage.out()), STG_E_UNIMPLEMENTEDFUNCTION);
    // The first call had filled this pointer, so the refused ones must leave it empty instead of
    // keeping the old storage.
    EXPECT_FALSE(storage);
    EXPECT_FALSE(std::filesystem::exists("named.stg"));
    EXPECT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, nullptr), STG_E_INVALIDPOINTER);
}

TEST(StreamPosition, SeekReadWriteAndCopyTo) {
    Ptr<IStorage> storage;
    NewStorage(storage);
    Bytes data = Pattern(10000, 5);
    Ptr<IStream> s;
    ASSERT_EQ(storage->CreateStream(u"s", 0x1012, 0, 0, s.out()), S_OK);
    // Writing leaves the position at 10000, the end; every step below moves on from where the one
    // before it stopped.
    WriteAll(s.get(), data, 4);

    ULARGE_INTEGER at;
    ASSERT_EQ(s->Seek(Offset(100), STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 100u);
    uint8_t ten[10];
    ULONG got = 0;
    ASSERT_EQ(s->Read(ten, 10, &got), S_OK);
    EXPECT_EQ(Bytes(ten, ten + got), Bytes(data.begin() + 100, data.begin() + 110));
    // The read of ten bytes moved the position to 110, so going back ten returns to 100.
    ASSERT_EQ(s->Seek(Offset(-10), STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 100u);
    ASSERT_EQ(s->Seek(Offset(-1), STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 9999u);
    // 9999 - 10000 would be -1, before the start of the stream. The next call fails because 3 is
    // not one of the origins 0 to 2.
    EXPECT_EQ(s->Seek(Offset(-10000), STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(Offset(0), 3, nullptr), STG_E_INVALIDFUNCTION);
    // A move of 0 from the current place is the way to ask for the position.
    ASSERT_EQ(s->Seek(Offset(0), STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 9999u) << "a refused seek leaves the position";

    // Past the end: the gap reads as zero bytes.
    ASSERT_EQ(s->Seek(Offset(10004), STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Write("z", 1, nullptr), S_OK);
    ASSERT_EQ(s->Seek(Offset(9998), STREAM_SEEK_SET, nullptr), S_OK);
    uint8_t tail[16];
    ASSERT_EQ(s->Read(tail, sizeof tail, &got), S_OK);
    // The write at 10004 made the stream 10005 bytes long, so a read of 16 from 9998 gets 7: two
    // data bytes, four zero bytes for the gap and the 'z'. A short read is still S_OK.
    EXPECT_EQ(Bytes(tail, tail + got), (Bytes{data[9998], data[9999], 0, 0, 0, 0, 'z'}));

    Ptr<IStream> target;
    ASSERT_EQ(storage->CreateStream(u"t", 0x1012, 0, 0, target.out()), S_OK);
    ASSERT_EQ(s->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER count, read, written;
    count.QuadPart = 5000;
    ASSERT_EQ(s->CopyTo(target.get(), count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 5000u);
    EXPECT_EQ(written.QuadPart, 5000u);
    // The source stands at 5000 of 10005, so 5005 bytes are left. Both copies start at the
    // target's own position, so the second lands behind the first.
    count.QuadPart = 1u << 30;  // more than is left: the rest is copied
    ASSERT_EQ(s->CopyTo(target.get(), count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 5005u);
    ASSERT_EQ(target->Seek(Offset(0), STREAM_SEEK_SET, nullptr), S_OK);
    Bytes copied = ReadAll(target.get());
    ASSERT_EQ(copied.size(), 10005u);
    EXPECT_EQ(Bytes(copied.begin(), copied.begin() + 10000), data);
    EXPECT_EQ(s->CopyTo(nullptr, count, nullptr, nullptr), STG_E_INVALIDPOINTER);
}

// A property set of the layer's own, as a recorder hands it out.
class PropertySets : public ::testing::Test {
protected:
    void SetUp() override {
        UseMachine(dir, "[recorder 0]\ntarget = r0.iso\n");
        ASSERT_EQ(CoCreateInstance(CLSID_MSDiscMasterObj, nullptr, CLSCTX_ALL, IID_IDiscMaster, master.vout()), S_OK);
        ASSERT_EQ(master->Open(), S_OK);
        Ptr<IEnumDiscRecorders> recorders;
        ASSERT_EQ(master->EnumDiscRecorders(recorders.out()), S_OK);
        // The fetched count may be null because just one element is asked for.
        ASSERT_EQ(recorders->Next(1, recorder.out(), nullptr), S_OK);
        ASSERT_EQ(recorder->GetRecorderProperties(set.out()), S_OK);
    }
    TempDir dir;
    InCom com;
    Ptr<IDiscMaster> master;
    Ptr<IDiscRecorder> recorder;
    Ptr<IPropertyStorage> set;
};

// Names a member by its number; a caller that wants a name fills the other half of the union
// itself.
PROPSPEC ById(PROPID id) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = id;
    return propSpec;
}

TEST_F(PropertySets, WriteReadAndEnumerateByIdentifierAndName) {
    // Identifiers are given out of order, 7 before 3, so that the enumeration below can show its
    // own ascending order.
    PROPSPEC specs[3] = {ById(7), ById(3), {}};
    specs[2].ulKind = PRSPEC_LPWSTR;
    // The field is not const, hence the cast from a literal.
    specs[2].lpwstr = const_cast<LPOLESTR>(u"Label");
    PROPVARIANT values[3];
    for (auto& v : values) PropVariantInit(&v);
    values[0].vt = VT_UI1;
    values[0].bVal = 2;
    values[1].vt = VT_I2;
    values[1].iVal = -5;
    values[2].vt = VT_BSTR;
    values[2].bstrVal = SysAllocString(u"Tarvo");
    // The last argument, 2, is the lowest identifier for new named members. It is free here, so
    // "Label" becomes member 2.
    ASSERT_EQ(set->WriteMultiple(3, specs, values, 2), S_OK);
    // The set keeps its own copy of the string, as the read below proves after this one is freed.
    PropVariantClear(&values[2]);

    PROPVARIANT back[3];
    // The results need no initialising, since ReadMultiple fills every element; the string among
    // them belongs to the caller and is freed by FreePropVariantArray.
    ASSERT_EQ(set->ReadMultiple(3, specs, back), S_OK);
    EXPECT_EQ(back[0].vt, VT_UI1);
    EXPECT_EQ(back[0].bVal, 2);
    EXPECT_EQ(back[1].iVal, -5);
    ASSERT_EQ(back[2].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(back[2].bstrVal), u"Tarvo");
    FreePropVariantArray(3, back);

    Ptr<IEnumSTATPROPSTG> members;
    ASSERT_EQ(set->Enum(members.out()), S_OK);
    std::vector<std::pair<PROPID, VARTYPE>> seen;
    STATPROPSTG one;
    while (members->Next(1, &one, nullptr) == S_OK) {
        seen.emplace_back(one.propid, one.vt);
        if (one.propid == 2) {
            EXPECT_EQ(std::u16string(one.lpwstrName), u"Label") << "the name took identifier 2";
        }
        CoTaskMemFree(one.lpwstrName);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<PROPID, VARTYPE>>{{2, VT_BSTR}, {3, VT_I2}, {7, VT_UI1}}));

    PROPSPEC missing = ById(40);
    PROPVARIANT nothing;
    // A missing member is not an error: the call returns S_FALSE and the value comes back as
    // VT_EMPTY.
    EXPECT_EQ(set->ReadMultiple(1, &missing, &nothing), S_FALSE);
    EXPECT_EQ(nothing.vt, VT_EMPTY);
    // Identifiers 0 and 1 and those with the top bit set are reserved. The value written is still
    // the valid one-byte 2 from above, so the identifier alone causes the refusal.
    for (PROPID reserved : {PID_DICTIONARY, PID_CODEPAGE, PROPID{0x80000000}}) {
        PROPSPEC bad = ById(reserved);
        EXPECT_EQ(set->WriteMultiple(1, &bad, values, 2), STG_E_INVALIDPARAMETER) << reserved;
    }
}

}  // namespace
