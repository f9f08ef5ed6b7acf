/*
 * Wraps the COM calls for finding and choosing CD recorders in holders that own one interface
 * pointer each. Calls through a held object pass through one guard and, apart from Release, leave
 * their result in the holder's status. A null pointer means "not obtained", and the methods test
 * it first, so a failed creation makes later calls answer false, 0 or empty. The enumerator and
 * the Joliet master are obtained from a disc master holder, and the enumerator hands each recorder
 * it fetches to a recorder holder.
 */
#include "cdburn/service_refs.h"

namespace {

constexpr DWORD kServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// Runs one service call; a call that faults instead of returning counts as a
// failure of its own.
template <class Call>
HRESULT Guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Takes the pointer by reference and nulls it whatever Release did, so a second call on the same
// holder does nothing. Release returns a count, not an HRESULT, hence the fixed S_OK.
template <class I>
void ReleaseObject(I*& object) {
    if (object) Guarded([&] { object->Release(); return S_OK; });
    object = nullptr;
}

// Wide text to the ANSI code page; what it cannot show becomes '?'.
std::string Narrow(BSTR text) {
    std::string out;
    // SysStringLen gives 0 for a null BSTR, so null text yields an empty string. A character such
    // as U+00E9 is not below 0x80 and becomes '?'.
    for (UINT i = 0, n = SysStringLen(text); i < n; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

}  // namespace

CdBurnRef::CdBurnRef() {
    status = Guarded([&] {
        return CoCreateInstance(CLSID_CDBurn, nullptr, kServerContext, IID_ICDBurn,
                                reinterpret_cast<void**>(&object));
    });
    if (FAILED(status)) object = nullptr;
}

CdBurnRef::~CdBurnRef() { ReleaseObject(object); }

bool CdBurnRef::HasRecordable() {
    if (!object) return false;
    BOOL has = FALSE;
    status = Guarded([&] { return object->HasRecordableDrive(&has); });
    return SUCCEEDED(status) && has != FALSE;
}

DiscMasterRef::DiscMasterRef() {
    status = Guarded([&] {
        return CoCreateInstance(CLSID_MSDiscMasterObj, nullptr, kServerContext, IID_IDiscMaster,
                                reinterpret_cast<void**>(&object));
    });
    if (FAILED(status)) object = nullptr;
}

DiscMasterRef::~DiscMasterRef() {
    Close();
    ReleaseObject(object);
}

bool DiscMasterRef::Open() {
    if (!object) return false;
    status = Guarded([&] { return object->Open(); });
    return SUCCEEDED(status);
}

void DiscMasterRef::Close() {
    if (object) status = Guarded([&] { return object->Close(); });
}

int DiscMasterRef::ProbeFormats(int count, IID* formats) {
    if (!object || count <= 0 || !formats) return 0;
    IEnumDiscMasterFormats* found = nullptr;
    status = Guarded([&] { return object->EnumDiscMasterFormats(&found); });
    if (FAILED(status) || !found) return 0;
    ULONG fetched = 0;
    status = Guarded([&] { return found->Next(static_cast<ULONG>(count), formats, &fetched); });
    ReleaseObject(found);
    if (FAILED(status)) return 0;
    // Never answers more than the caller's array holds: with count 4, a reported 6 is returned as
    // 4.
    return static_cast<int>(fetched <= static_cast<ULONG>(count) ? fetched : count);
}

bool DiscMasterRef::SelectRecorder(RecorderRef& recorder) {
    if (!object) return false;
    status = Guarded([&] { return object->SetActiveDiscRecorder(recorder.object); });
    return SUCCEEDED(status);
}

RecorderRef::~RecorderRef() { Reset(); }

void RecorderRef::Reset() {
    if (!object) return;
    status = Guarded([&] { return object->Close(); });
    ReleaseObject(object);
}

std::string RecorderRef::DevicePath() {
    if (!object) return {};
    BSTR path = nullptr;
    status = Guarded([&] { return object->GetPath(&path); });
    std::string text = SUCCEEDED(status) ? Narrow(path) : std::string();
    // The text is already copied, and SysFreeString accepts null, so this serves the failed call
    // too.
    SysFreeString(path);
    return text;
}

RecorderEnumRef::RecorderEnumRef(DiscMasterRef& master) {
    if (!master.object) return;
    // The status of the call is not examined: on failure the holder stays empty.
    status = Guarded([&] { return master.object->EnumDiscRecorders(&object); });
    if (FAILED(status)) object = nullptr;
}

RecorderEnumRef::~RecorderEnumRef() { ReleaseObject(object); }

bool RecorderEnumRef::NextRecorder(RecorderRef& target) {
    // Comes before every exit, so the target is empty whenever this returns false.
    target.Reset();
    if (!object) return false;
    IDiscRecorder* next = nullptr;
    ULONG fetched = 0;
    status = Guarded([&] { return object->Next(1, &next, &fetched); });
    // The end of an enumeration is reported with S_FALSE, which FAILED does not catch; the fetched
    // count does.
    if (FAILED(status) || fetched != 1 || !next) return false;
    // The reference from Next passes to the target without AddRef; its Reset closes and releases
    // it.
    target.object = next;
    return true;
}

JolietMasterRef::JolietMasterRef(DiscMasterRef& master) {
    if (!master.object) return;
    status = Guarded([&] {
        // QueryInterface adds a reference of its own, which this holder releases separately from
        // the disc master's.
        return master.object->QueryInterface(IID_IJolietDiscMaster, reinterpret_cast<void**>(&object));
    });
    if (FAILED(status)) object = nullptr;
}

JolietMasterRef::~JolietMasterRef() { ReleaseObject(object); }
