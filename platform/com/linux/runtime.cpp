// Per-thread COM initialisation, the class table, task memory and BSTR.
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "platform/com/linux/object.h"
#include "platform/com/linux/services.h"
#include "platform/com/testing.h"

namespace platform::com {
namespace {

// Supplies the COM runtime calls on Linux. A per-thread entry count decides whether
// CoCreateInstance may run; it finds the class in a fixed table, calls its factory and asks the
// new object for the wanted interface. Task memory and BSTRs come from the C allocator. Error
// information is also per thread: SetErrorDescription converts its texts to UTF-16 and wraps them
// in an object, SetErrorInfo holds one reference to it, and GetErrorInfo hands that reference
// over.
struct ThreadCom {
    int entries = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadCom threadCom;

struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*create)(IUnknown** out);
};
// Counts successful factory calls, slot for slot with kClasses, so an entry added there needs a
// slot here.
std::atomic<long> created[5];
const ClassEntry kClasses[] = {
    {&CLSID_CDBurn, CreateCdBurn},
    {&CLSID_MSDiscMasterObj, CreateDiscMaster},
    {&CLSID_MsftDiscMaster2, CreateDiscMaster2},
    {&CLSID_MsftDiscRecorder2, CreateDiscRecorder2},
    {&CLSID_MsftDiscFormat2Data, CreateDiscFormat2Data},
};

}  // namespace

// A local static is ready even when first used during another file's static initialisation.
std::atomic<long>& LiveObjects() {
    static std::atomic<long> live{0};
    return live;
}

bool ComEntered() { return threadCom.entries > 0; }

long CreatedObjects(REFCLSID clsid) {
    for (size_t i = 0; i < std::size(kClasses); ++i) {
        if (*kClasses[i].clsid == clsid) return created[i].load();
    }
    return 0;
}

}  // namespace platform::com

using namespace platform::com;

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved) return E_INVALIDARG;
    // Keeps just the apartment bit, so calls that differ in other flags still agree on the model.
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    // A refused call adds no entry and needs no matching CoUninitialize, whereas one answered with
    // S_FALSE does. Once the count is back at 0 the thread may pick another model.
    if (threadCom.entries > 0 && threadCom.model != model) return RPC_E_CHANGED_MODE;
    threadCom.model = model;
    return threadCom.entries++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Surplus calls are ignored, which keeps the count from going negative.
    if (threadCom.entries > 0) --threadCom.entries;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!ComEntered()) return CO_E_NOTINITIALIZED;
    const ClassEntry* entry = nullptr;
    for (const ClassEntry& c : kClasses) {
        if (*c.clsid == rclsid) entry = &c;
    }
    static_assert(std::size(kClasses) == std::size(created));
    // Every class here serves in process and as a local server alike.
    if (!entry || !(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)))
        return REGDB_E_CLASSNOTREG;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IUnknown* object = nullptr;
    HRESULT hr = entry->create(&object);
    if (FAILED(hr)) return hr;
    // Counted before the interface query, so an object that lacks riid still counts. The pointer
    // difference is the table index.
    created[entry - kClasses].fetch_add(1);
    hr = object->QueryInterface(riid, ppv);
    // Drops the factory's reference; after a successful query the caller's own reference keeps the
    // object alive.
    object->Release();
    return hr;
}

// malloc(0) may return null, so a zero request takes one byte and null means failure alone.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// A BSTR points just past its 32-bit byte length and ends with a zero
// character that the length does not count.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // Three characters take 4 + (3 + 1) * 2 = 12 bytes, with 6 stored as the length.
    auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (size_t{ui} + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t bytes = ui * sizeof(OLECHAR);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
    // A null source gives zero characters to fill in later. Copying by count keeps embedded zeros.
    if (strIn) std::memcpy(text, strIn, bytes);
    else std::memset(text, 0, bytes);
    text[ui] = 0;
    return text;
}

// A null source gives null, but an empty one gives a real BSTR of length 0.
BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstrString) {
    // The allocation starts at the length prefix, four bytes before the pointer the caller holds.
    if (bstrString) std::free(reinterpret_cast<uint8_t*>(bstrString) - sizeof(uint32_t));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<uint8_t*>(bstr) - sizeof(uint32_t), sizeof bytes);
    return bytes;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

namespace platform::com {

std::string Utf8FromWide(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the low
            // half, which would otherwise come round again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string WideFromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        uint32_t c;
        int extra;
        if (b < 0x80) c = b, extra = 0;
        else if ((b & 0xE0) == 0xC0) c = b & 0x1F, extra = 1;
        else if ((b & 0xF0) == 0xE0) c = b & 0x0F, extra = 2;
        else if ((b & 0xF8) == 0xF0) c = b & 0x07, extra = 3;
        else c = 0xFFFD, extra = 0;
        ++i;
        // The byte that breaks a sequence is not consumed but read as a new start: C3 41 yields
        // U+FFFD and then 'A'.
        for (int k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
        }
        if (c >= 0x10000) {
            // 0x1F600 leaves 0xF600, which splits into D83D and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

LPOLESTR TaskCopy(const std::u16string& text) {
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (copy) {
        std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
        copy[text.size()] = 0;
    }
    return copy;
}

}  // namespace platform::com

namespace platform::com {
namespace {

class ErrorInfo : public ComObject<IErrorInfo> {
public:
    ErrorInfo(std::u16string source, std::u16string description)
        : source_(std::move(source)), description_(std::move(description)) {}

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Copy(source_, source); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override { return Copy(description_, description); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override { return Copy(u"", file); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        if (!context) return E_POINTER;
        *context = 0;
        return S_OK;
    }

private:
    // Each call makes a new BSTR, which the caller frees with SysFreeString.
    static HRESULT Copy(const std::u16string& text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    std::u16string source_, description_;
};

// The calling thread's error information, one reference held until it is
// taken, replaced or the thread ends.
struct HeldErrorInfo {
    IErrorInfo* info = nullptr;
    ~HeldErrorInfo() {
        if (info) info->Release();
    }
};
thread_local HeldErrorInfo threadErrorInfo;

}  // namespace

void SetErrorDescription(const char* source, const std::string& description) {
    IErrorInfo* info = nullptr;
    if (!description.empty()) info = NewObject<ErrorInfo>(WideFromUtf8(source), WideFromUtf8(description));
    ::SetErrorInfo(0, info);
    // SetErrorInfo took its own reference, so the one from creation goes here.
    if (info) info->Release();
}

}  // namespace platform::com

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = platform::com::threadErrorInfo.info;
    // The reference moves to the caller, so a second call answers S_FALSE until new information is
    // set.
    platform::com::threadErrorInfo.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    // Added before the old object is released, so that setting the object already held does not
    // destroy it.
    if (info) info->AddRef();
    if (IErrorInfo* old = platform::com::threadErrorInfo.info) old->Release();
    platform::com::threadErrorInfo.info = info;
    return S_OK;
}
