// The COM runtime: per-thread initialisation, the class table, identity and
// reference counts, BSTR and PROPVARIANT.
#include <cstring>
#include <thread>

#include "tests/com/com_fixture.h"

using namespace com_testing;

namespace {

// Unlike the other fixtures this one does not enter COM, because the first test has to see
// creation fail before initialisation. The other tests declare an InCom themselves.
class ComRuntime : public ::testing::Test {
protected:
    void SetUp() override { UseMachine(dir, "[recorder 0]\nletter = E\ntarget = r0.iso\n"); }
    TempDir dir;
};

HRESULT Create(REFCLSID clsid, REFIID iid, void** out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, out);
}

TEST_F(ComRuntime, InitialisationIsCountedPerThreadAndGuardsCreation) {
    // Starts as a non-null value so that the check below shows that a failed creation clears the
    // out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(Create(CLSID_CDBurn, IID_ICDBurn, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    CoUninitialize();  // unbalanced: nothing happens

    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // CoInitialize chose the apartment model, so asking for it again is a second counted entry and
    // returns S_FALSE. With the two refused calls uncounted, exactly two CoUninitialize calls are
    // needed to leave.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // not counted
    EXPECT_EQ(CoInitialize(reinterpret_cast<void*>(8)), E_INVALIDARG);

    HRESULT elsewhere = S_OK;
    // The thread is joined at once, so the captured result is complete when the main thread reads
    // it.
    std::thread([&] {
        void* p = nullptr;
        elsewhere = Create(CLSID_CDBurn, IID_ICDBurn, &p);
    }).join();
    EXPECT_EQ(elsewhere, CO_E_NOTINITIALIZED) << "another thread has not entered COM";

    Ptr<ICDBurn> burn;
    EXPECT_EQ(Create(CLSID_CDBurn, IID_ICDBurn, burn.vout()), S_OK);
    // Takes the count from two to one, so creation still works; the next call takes it to zero and
    // creation is refused again.
    CoUninitialize();
    Ptr<ICDBurn> again;
    EXPECT_EQ(Create(CLSID_CDBurn, IID_ICDBurn, again.vout()), S_OK) << "one entry is still open";
    CoUninitialize();
    EXPECT_EQ(Create(CLSID_CDBurn, IID_ICDBurn, again.vout()), CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "left entirely: a new model is fine";
    CoUninitialize();
}

// Runs every class through the same steps: one good creation, then an unsupported interface, an
// aggregation request and a context that does not apply.
TEST_F(ComRuntime, ClassTableCreatesEachServiceForItsInterfaceOnly) {
    InCom com;
    long before = platform::com::LiveComObjects();
    struct Case {
        const char* name;
        // References to the global identifiers, so the table holds no copies of them.
        const CLSID& clsid;
        const IID& iid;
    } cases[] = {
        {"CDBurn", CLSID_CDBurn, IID_ICDBurn},
        {"MSDiscMasterObj", CLSID_MSDiscMasterObj, IID_IDiscMaster},
        {"MSDiscMasterObj as Joliet", CLSID_MSDiscMasterObj, IID_IJolietDiscMaster},
        {"MsftDiscMaster2", CLSID_MsftDiscMaster2, IID_IDiscMaster2},
        {"MsftDiscRecorder2", CLSID_MsftDiscRecorder2, IID_IDiscRecorder2},
        {"MsftDiscFormat2Data", CLSID_MsftDiscFormat2Data, IID_IDiscFormat2Data},
        {"MsftDiscFormat2Data as IDiscFormat2", CLSID_MsftDiscFormat2Data, IID_IDiscFormat2},
        {"MsftDiscMaster2 as IDispatch", CLSID_MsftDiscMaster2, IID_IDispatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds whichever interface the case asked for. That works because every COM interface
        // starts with the IUnknown methods, which are all that Ptr needs to release it.
        Ptr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, c.iid,
                                   object.vout()),
                  S_OK);
        EXPECT_TRUE(object);
        Ptr<IUnknown> wrong;
        EXPECT_EQ(Create(c.clsid, IID_IStream, wrong.vout()), E_NOINTERFACE);
        EXPECT_FALSE(wrong);
        int outer = 0;  // never called: aggregation is refused first
        // A non-null outer object is enough to be refused; the address of a plain int will do
        // because it is never used as an interface.
        EXPECT_EQ(CoCreateInstance(c.clsid, reinterpret_cast<IUnknown*>(&outer), CLSCTX_ALL, c.iid, wrong.vout()),
                  CLASS_E_NOAGGREGATION);
        // Asking for an in-process handler alone matches no class, and the answer is the same as
        // for an unregistered one.
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_HANDLER, c.iid, wrong.vout()),
                  REGDB_E_CLASSNOTREG);
    }
    Ptr<IUnknown> unknown;
    // An interface identifier used as a class identifier, so the class table has no entry for it.
    EXPECT_EQ(Create(IID_IStream, IID_IUnknown, unknown.vout()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Create(CLSID_CDBurn, IID_ICDBurn, nullptr), E_POINTER);
    // The pointers of each pass have gone out of scope by now and the failed calls produced no
    // objects, so the count must be back at its start.
    EXPECT_EQ(platform::com::LiveComObjects(), before) << "every object ended with its last Release";
}

TEST_F(ComRuntime, MissingServicesOfTheMachineAreNotRegistered) {
    UseMachine(dir, "[recorder 0]\ntarget = r0.iso\n[services]\ncdburn = missing\n"
                    "discmaster = missing\ndiscmaster2 = missing\n");
    InCom com;
    Ptr<IUnknown> object;
    EXPECT_EQ(Create(CLSID_CDBurn, IID_ICDBurn, object.vout()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Create(CLSID_MSDiscMasterObj, IID_IDiscMaster, object.vout()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Create(CLSID_MsftDiscMaster2, IID_IDiscMaster2, object.vout()), REGDB_E_CLASSNOTREG);
    // The recorder class is not named under [services], so it is still created; this shows that
    // the refusals above are per class.
    EXPECT_EQ(Create(CLSID_MsftDiscRecorder2, IID_IDiscRecorder2, object.vout()), S_OK);

    // A second kind of trouble: the object can be created but Open fails, and afterwards it still
    // counts as not opened.
    UseMachine(dir, "[recorder 0]\ntarget = r0.iso\n[services]\ndiscmaster = open-fails\n");
    Ptr<IDiscMaster> master;
    ASSERT_EQ(Create(CLSID_MSDiscMasterObj, IID_IDiscMaster, master.vout()), S_OK);
    EXPECT_TRUE(FAILED(master->Open()));
    Ptr<IEnumDiscRecorders> recorders;
    EXPECT_EQ(master->EnumDiscRecorders(recorders.out()), IMAPI_E_NOTOPENED);
}

// All interfaces of one object must share one identity and one reference count; the test checks
// both, and then that the last Release ends the object.
TEST_F(ComRuntime, QueryInterfaceKeepsOneIdentityAndCountsReferences) {
    InCom com;
    long before = platform::com::LiveComObjects();
    Ptr<IDiscMaster> master;
    ASSERT_EQ(Create(CLSID_MSDiscMasterObj, IID_IDiscMaster, master.vout()), S_OK);
    Ptr<IJolietDiscMaster> joliet;
    ASSERT_EQ(master->QueryInterface(IID_IJolietDiscMaster, joliet.vout()), S_OK);
    Ptr<IUnknown> a, b;
    ASSERT_EQ(master->QueryInterface(IID_IUnknown, a.vout()), S_OK);
    ASSERT_EQ(joliet->QueryInterface(IID_IUnknown, b.vout()), S_OK);
    // COM defines identity through IUnknown: two interface pointers belong to the same object
    // exactly when their IUnknown pointers are equal.
    EXPECT_EQ(a.get(), b.get());
    Ptr<IDiscMaster> back;
    ASSERT_EQ(joliet->QueryInterface(IID_IDiscMaster, back.vout()), S_OK);
    EXPECT_EQ(back.get(), master.get());
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(master->QueryInterface(IID_IRedbookDiscMaster, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // AddRef returns the new count, so five held pointers and this call make 6, and the Release
    // below brings it back to 5.
    EXPECT_EQ(master->AddRef(), 6u);  // master, joliet, a, b, back and this one
    EXPECT_EQ(master->Release(), 5u);
    master.Reset();
    joliet.Reset();
    a.Reset();
    b.Reset();
    // Four of the five references are gone and the object still lives through back alone,
    // whichever interface the others were taken on.
    EXPECT_EQ(platform::com::LiveComObjects(), before + 1);
    back.Reset();
    EXPECT_EQ(platform::com::LiveComObjects(), before);
}

TEST(Bstr, CarriesItsLengthAndATerminator) {
    BSTR text = SysAllocString(u"Tarvo");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    // Five UTF-16 units of two bytes each; the terminator is not counted in either length.
    EXPECT_EQ(SysStringByteLen(text), 10u);
    EXPECT_EQ(std::u16string(text), u"Tarvo");
    SysFreeString(text);

    // The array has a zero in the middle and no terminator, so its length must be passed. Reading
    // the result back without a length would stop after 'a'.
    const char16_t embedded[] = {u'a', 0, u'b'};
    BSTR inner = SysAllocStringLen(embedded, 3);
    EXPECT_EQ(SysStringLen(inner), 3u);
    EXPECT_EQ(std::u16string(inner, 3), std::u16string(embedded, 3));
    // The terminator was added by the allocation, one place after the three copied units.
    EXPECT_EQ(inner[3], 0);
    SysFreeString(inner);

    // A null source reserves four units without filling them, so the length is checked and the
    // contents are not.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(blank), 4u);
    SysFreeString(blank);
    // Null in gives null out, a null BSTR has length 0, and freeing one does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(PropVariant, CopiesOwnTheirStringsAndReferences) {
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"Tarvo");
    // Needs no initialising because PropVariantCopy overwrites the target without releasing what
    // it held. For the same reason it is cleared before it is used for the stream below.
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &text), S_OK);
    // A string is duplicated, so the copy has its own pointer and stays readable after the
    // original is cleared.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"Tarvo");
    EXPECT_EQ(PropVariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"Tarvo");
    PropVariantClear(&copy);

    Ptr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(nullptr, 0x1012, 0, storage.out()), S_OK);
    PROPVARIANT stream;
    PropVariantInit(&stream);
    stream.vt = VT_STREAM;
    // The new reference goes straight into the variant, which then owns it and drops it in
    // PropVariantClear.
    ASSERT_EQ(storage->CreateStream(u"s", 0x1012, 0, 0, &stream.pStream), S_OK);
    ASSERT_EQ(PropVariantCopy(&copy, &stream), S_OK);
    EXPECT_EQ(copy.pStream, stream.pStream);
    // A stream is shared and not duplicated: one reference in each variant and this one make 3.
    // After the copy is cleared the same probe gives 2.
    EXPECT_EQ(stream.pStream->AddRef(), 3u);
    stream.pStream->Release();
    PropVariantClear(&copy);
    EXPECT_EQ(stream.pStream->AddRef(), 2u);
    stream.pStream->Release();
    PropVariantClear(&stream);
}

}  // namespace
