// The shell's CD burning object and the older disc master with its Joliet
// master: staged streams and boot settings in, a disc recorded by libburn out.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/com/linux/enumerator.h"
#include "platform/com/linux/joliet_image.h"
#include "platform/com/linux/property_set.h"
#include "platform/com/linux/recorders.h"
#include "platform/com/linux/services.h"
#include "platform/machine/described/faults.h"
#include "platform/machine/machine.h"

namespace platform::com {
namespace {

class CdBurn final : public ComObject<ICDBurn> {
public:
    HRESULT STDMETHODCALLTYPE GetRecorderDriveLetter(LPWSTR pszDrive, UINT cch) override {
        if (!pszDrive) return E_POINTER;
        if (cch < 4) return E_INVALIDARG;
        std::vector<RecorderInfo> recorders = MachineRecorders();
        if (recorders.empty() || !recorders[0].letter) return E_FAIL;
        pszDrive[0] = static_cast<WCHAR>(recorders[0].letter);
        pszDrive[1] = u':';
        pszDrive[2] = u'\\';
        pszDrive[3] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Burn(HWND__*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE HasRecordableDrive(BOOL* pfHasRecorder) override {
        if (!pfHasRecorder) return E_POINTER;
        *pfHasRecorder = MachineRecorders().empty() ? FALSE : TRUE;
        return S_OK;
    }

private:
    ~CdBurn() override = default;
};

struct RecorderItems {
    static bool Make(const RecorderInfo& info, IDiscRecorder** out) {
        *out = NewObject<DiscRecorder>(info);
        return *out != nullptr;
    }
    static void Discard(IDiscRecorder** out) { (*out)->Release(); }
};
using RecorderEnum = SnapshotEnum<IEnumDiscRecorders, RecorderInfo, IDiscRecorder*, RecorderItems>;

struct FormatItems {
    static bool Make(const IID& format, IID* out) {
        *out = format;
        return true;
    }
    static void Discard(IID*) {}
};
using FormatEnum = SnapshotEnum<IEnumDiscMasterFormats, IID, IID, FormatItems>;
// Only the Joliet data format is mastered here; there is no audio master.
const std::vector<IID> kFormats = {IID_IJolietDiscMaster};

// Joliet names compare without regard to ASCII case, as the storage's do.
bool SameFileName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 0x20 : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 0x20 : b[i];
        if (x != y) return false;
    }
    return true;
}

constexpr LONG kBlockSize = 2048;
constexpr LONG kDiscBlocks = 359846;  // an 80-minute CD-R

// The members of the Joliet property set, as the master keeps them.
struct JolietSettings {
    std::u16string volumeName = u"CDROM";
    VARIANT_BOOL placeBootImage = VARIANT_FALSE;
    std::u16string bootIdString;
    uint8_t bootPlatform = 0;
    uint8_t bootEmulation = 2;
    IStream* bootImage = nullptr;  // a reference of the master's own
};

class DiscMaster final : public ComObject<IDiscMaster, IJolietDiscMaster> {
public:
    explicit DiscMaster(bool openFails) : openFails_(openFails) {}

    // IDiscMaster
    HRESULT STDMETHODCALLTYPE Open() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) return IMAPI_E_ALREADYOPEN;
        if (openFails_) return IMAPI_E_DEVICE_NOTACCESSIBLE;
        open_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumDiscMasterFormats(IEnumDiscMasterFormats** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        return Deliver<IEnumDiscMasterFormats>(NewObject<FormatEnum>(kFormats), ppEnum);
    }

    HRESULT STDMETHODCALLTYPE GetActiveDiscMasterFormat(LPIID lpiid) override {
        if (!lpiid) return E_POINTER;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        *lpiid = IID_IJolietDiscMaster;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetActiveDiscMasterFormat(REFIID riid, void** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        if (riid != IID_IJolietDiscMaster) return IMAPI_E_WRONGFORMAT;
        return QueryInterface(riid, ppUnk);
    }

    HRESULT STDMETHODCALLTYPE EnumDiscRecorders(IEnumDiscRecorders** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        return Deliver<IEnumDiscRecorders>(NewObject<RecorderEnum>(MachineRecorders()), ppEnum);
    }

    HRESULT STDMETHODCALLTYPE GetActiveDiscRecorder(IDiscRecorder** ppRecorder) override {
        if (!ppRecorder) return E_POINTER;
        *ppRecorder = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return IMAPI_E_NOTOPENED;
        if (!hasRecorder_) return IMAPI_E_NOACTIVERECORDER;
        return Deliver<IDiscRecorder>(NewObject<DiscRecorder>(recorder_), ppRecorder);
    }

    HRESULT STDMETHODCALLTYPE SetActiveDiscRecorder(IDiscRecorder* pRecorder) override {
        if (!pRecorder) return E_POINTER;
        auto* ours = dynamic_cast<DiscRecorder*>(pRecorder);
        if (!ours) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return IMAPI_E_NOTOPENED;
        recorder_ = ours->info();
        hasRecorder_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ClearFormatContent() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return IMAPI_E_NOTOPENED;
        files_.clear();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ProgressAdvise(IDiscMasterProgressEvents*, UINT_PTR* pvCookie) override {
        if (pvCookie) *pvCookie = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ProgressUnadvise(UINT_PTR) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE RecordDisc(boolean bSimulate, boolean bEjectAfterBurn) override {
        JolietDisc disc;
        RecorderInfo recorder;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!open_) return IMAPI_E_NOTOPENED;
            if (!hasRecorder_) return IMAPI_E_NOACTIVERECORDER;
            recorder = recorder_;
            disc.volumeName = settings_.volumeName;
            disc.files = files_;
            disc.boot.enabled = settings_.placeBootImage != VARIANT_FALSE;
            disc.boot.platform = settings_.bootPlatform;
            disc.boot.emulation = settings_.bootEmulation;
            for (char16_t c : settings_.bootIdString)
                disc.boot.idString += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '_';
            if (disc.boot.enabled && settings_.bootImage) {
                if (HRESULT hr = BootImageData(settings_.bootImage, &disc.boot.image); FAILED(hr))
                    return Report(recorder, hr);
            }
        }
        TrackSource track;
        uint64_t size = 0;
        if (HRESULT hr = BuildJolietImage(disc, &track, &size); FAILED(hr)) return Report(recorder, hr);
        std::string detail;
        switch (RecordTrack(recorder, track, size, bSimulate != 0, bEjectAfterBurn != 0, &detail)) {
        case RecordOutcome::Recorded: return S_OK;
        case RecordOutcome::DeviceUnavailable: return Report(recorder, IMAPI_E_DEVICE_NOTACCESSIBLE, detail);
        case RecordOutcome::NoMedia: return Report(recorder, IMAPI_E_MEDIUM_NOTPRESENT, detail);
        case RecordOutcome::NotBlank: return Report(recorder, IMAPI_E_WRONGDISC, detail);
        case RecordOutcome::TooLarge: return Report(recorder, IMAPI_E_DISCFULL, detail);
        case RecordOutcome::Failed: break;
        }
        return Report(recorder, IMAPI_E_GENERIC, detail);
    }

    HRESULT STDMETHODCALLTYPE Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        hasRecorder_ = false;
        files_.clear();
        ResetSettings();
        return S_OK;
    }

    // IJolietDiscMaster
    HRESULT STDMETHODCALLTYPE GetTotalDataBlocks(LONG* pnBlocks) override {
        if (!pnBlocks) return E_POINTER;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        *pnBlocks = kDiscBlocks;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetUsedDataBlocks(LONG* pnBlocks) override {
        if (!pnBlocks) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return IMAPI_E_NOTOPENED;
        uint64_t blocks = 0;
        for (const JolietFile& f : files_) blocks += (f.data->Size() + kBlockSize - 1) / kBlockSize;
        *pnBlocks = static_cast<LONG>(std::min<uint64_t>(blocks, INT32_MAX));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDataBlockSize(LONG* pnBlockBytes) override {
        if (!pnBlockBytes) return E_POINTER;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        *pnBlockBytes = kBlockSize;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddData(IStorage* pStorage, LONG lFileOverwrite) override {
        if (!pStorage) return E_POINTER;
        std::vector<NamedStream> streams;
        if (!RootStreamsOf(pStorage, &streams)) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return IMAPI_E_NOTOPENED;
        for (const NamedStream& s : streams) {
            if (!IsJolietName(s.name)) return IMAPI_E_BADJOLIETNAME;
            if (!lFileOverwrite && Find(s.name) != files_.end()) return IMAPI_E_FILEEXISTS;
        }
        // The master reads the streams' data when it records; the storage
        // may be released at once.
        for (const NamedStream& s : streams) {
            s.data->Flush();
            auto it = Find(s.name);
            if (it != files_.end()) *it = {s.name, s.data};
            else files_.push_back({s.name, s.data});
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetJolietProperties(IPropertyStorage** ppPropStg) override {
        if (!ppPropStg) return E_POINTER;
        *ppPropStg = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return IMAPI_E_NOTOPENED;
        auto* set = NewObject<PropertySet>();
        if (!set) return E_OUTOFMEMORY;
        IStream* boot = nullptr;
        HRESULT hr = CreateTempStream(&boot);
        PROPVARIANT v;
        auto put = [&](PROPID id, const char16_t* name) {
            if (SUCCEEDED(hr)) hr = set->Put(id, name, v);
            PropVariantClear(&v);
        };
        PropVariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(settings_.volumeName.data(), static_cast<UINT>(settings_.volumeName.size()));
        put(JOLIET_PID_VOLUME_NAME, u"VolumeName");
        v.vt = VT_BOOL;
        v.boolVal = settings_.placeBootImage;
        put(JOLIET_PID_PLACE_BOOT_IMAGE, u"PlaceBootImageOnDisc");
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(settings_.bootIdString.data(), static_cast<UINT>(settings_.bootIdString.size()));
        put(JOLIET_PID_BOOT_ID_STRING, u"BootImageManufacturerIDString");
        v.vt = VT_UI1;
        v.bVal = settings_.bootPlatform;
        put(JOLIET_PID_BOOT_PLATFORM, u"BootImagePlatform");
        v.vt = VT_UI1;
        v.bVal = settings_.bootEmulation;
        put(JOLIET_PID_BOOT_EMULATION, u"BootImageEmulationType");
        v.vt = VT_STREAM;
        v.pStream = boot;  // the set takes its own reference; this one ends here
        put(JOLIET_PID_BOOT_IMAGE, u"BootImage");
        if (FAILED(hr)) {
            set->Release();
            return hr;
        }
        *ppPropStg = set;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetJolietProperties(IPropertyStorage* pPropStg) override {
        if (!pPropStg) return E_POINTER;
        if (!IsOpen()) return IMAPI_E_NOTOPENED;
        constexpr struct {
            PROPID id;
            VARTYPE vt;
        } kMembers[] = {
            {JOLIET_PID_VOLUME_NAME, VT_BSTR},  {JOLIET_PID_PLACE_BOOT_IMAGE, VT_BOOL},
            {JOLIET_PID_BOOT_ID_STRING, VT_BSTR}, {JOLIET_PID_BOOT_PLATFORM, VT_UI1},
            {JOLIET_PID_BOOT_EMULATION, VT_UI1}, {JOLIET_PID_BOOT_IMAGE, VT_STREAM},
        };
        PROPVARIANT values[std::size(kMembers)];
        HRESULT hr = S_OK;
        size_t read = 0;
        for (; read < std::size(kMembers) && SUCCEEDED(hr); ++read) {
            hr = ReadProperty(pPropStg, kMembers[read].id, &values[read]);
            VARTYPE vt = values[read].vt;
            if (SUCCEEDED(hr) && vt != VT_EMPTY && vt != kMembers[read].vt) hr = E_INVALIDARG;
        }
        const PROPVARIANT& emulation = values[4];
        if (SUCCEEDED(hr) && emulation.vt == VT_UI1 && emulation.bVal > 4) hr = E_INVALIDARG;
        if (SUCCEEDED(hr) && values[5].vt == VT_STREAM && !values[5].pStream) hr = E_INVALIDARG;
        if (SUCCEEDED(hr)) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto text = [](const PROPVARIANT& v) {
                return v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
            };
            if (values[0].vt == VT_BSTR) settings_.volumeName = text(values[0]);
            if (values[1].vt == VT_BOOL) settings_.placeBootImage = values[1].boolVal;
            if (values[2].vt == VT_BSTR) settings_.bootIdString = text(values[2]);
            if (values[3].vt == VT_UI1) settings_.bootPlatform = values[3].bVal;
            if (values[4].vt == VT_UI1) settings_.bootEmulation = values[4].bVal;
            if (values[5].vt == VT_STREAM) {
                if (settings_.bootImage) settings_.bootImage->Release();
                settings_.bootImage = values[5].pStream;
                settings_.bootImage->AddRef();
            }
        }
        FreePropVariantArray(static_cast<ULONG>(read), values);
        return hr;
    }

private:
    ~DiscMaster() override { ResetSettings(); }

    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

    void ResetSettings() {
        if (settings_.bootImage) settings_.bootImage->Release();
        settings_ = JolietSettings();
    }

    std::vector<JolietFile>::iterator Find(const std::u16string& name) {
        return std::find_if(files_.begin(), files_.end(),
                            [&](const JolietFile& f) { return SameFileName(f.name, name); });
    }

    // The boot image from its stream's first byte.
    static HRESULT BootImageData(IStream* stream, std::shared_ptr<StreamData>* out) {
        if (auto data = DataOfStream(stream)) {
            *out = data;
            return S_OK;
        }
        if (HRESULT hr = StreamData::Create(out); FAILED(hr)) return hr;
        LARGE_INTEGER start;
        start.QuadPart = 0;
        if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return IMAPI_E_INVALIDIMAGE;
        std::vector<uint8_t> chunk(64 * 1024);
        for (uint64_t offset = 0;;) {
            ULONG got = 0;
            if (FAILED(stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got))) return IMAPI_E_INVALIDIMAGE;
            if (got == 0) return S_OK;
            if (HRESULT hr = (*out)->WriteAt(offset, chunk.data(), got); FAILED(hr)) return hr;
            offset += got;
        }
    }

    // A failed recording; what was said of it becomes the error information.
    static HRESULT Report(const RecorderInfo& recorder, HRESULT hr, const std::string& detail = "") {
        std::fprintf(stderr, "RecordDisc on recorder %d failed (%08x)\n", recorder.index, static_cast<unsigned>(hr));
        std::fflush(stderr);
        SetErrorDescription("IDiscMaster", detail);
        return hr;
    }

    const bool openFails_;
    std::mutex mutex_;
    bool open_ = false;
    bool hasRecorder_ = false;
    RecorderInfo recorder_;
    std::vector<JolietFile> files_;
    JolietSettings settings_;
};

}  // namespace

HRESULT CreateCdBurn(IUnknown** out) {
    if (machine::CdBurnMissing()) return REGDB_E_CLASSNOTREG;
    CdBurn* object = NewObject<CdBurn>();
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateDiscMaster(IUnknown** out) {
    machine::ServiceState state = machine::DiscMasterState();
    if (state == machine::ServiceState::Missing) return REGDB_E_CLASSNOTREG;
    DiscMaster* object = NewObject<DiscMaster>(state == machine::ServiceState::OpenFails);
    *out = object ? static_cast<IDiscMaster*>(object) : nullptr;
    return object ? S_OK : E_OUTOFMEMORY;
}

}  // namespace platform::com
