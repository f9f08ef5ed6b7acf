// The newer recording service: the disc master's list of recorders and the
// data writer that records a stream as one data track.
#include <cstdio>
#include <mutex>

#include "platform/com/linux/recorders.h"
#include "platform/com/linux/services.h"
#include "platform/machine/described/faults.h"
#include "platform/machine/machine.h"

namespace platform::com {
namespace {

// Hands out recorder ids by index from a list read once, at construction. The list is const, so
// its methods take no lock, and a recorder that appears later shows up only in a newly created
// object.
class DiscMaster2 final : public ComObject<IDiscMaster2> {
public:
    DiscMaster2() : recorders_(MachineRecorders()) {}

    PLATFORM_COM_NO_DISPATCH
    PLATFORM_COM_REFUSED(get__NewEnum, IEnumVARIANT**)
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, BSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        // Indexes start at 0: with two recorders, 0 and 1 are valid and 2 is refused. An empty
        // list refuses every index. The caller's pointer is already null by then.
        if (index < 0 || index >= static_cast<LONG>(recorders_.size())) return E_INVALIDARG;
        return DeliverText(recorders_[index].uniqueId, value);
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* value) override {
        if (!value) return E_POINTER;
        *value = static_cast<LONG>(recorders_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSupportedEnvironment(VARIANT_BOOL* value) override {
        if (!value) return E_POINTER;
        *value = VARIANT_TRUE;
        return S_OK;
    }

private:
    // Private, so that an object can end only through its last Release and cannot live on the
    // stack.
    ~DiscMaster2() override = default;
    const std::vector<RecorderInfo> recorders_;
};

// Accepts a name of at least one character with no control character (below 0x20) before its
// terminator. The null test comes first because a null BSTR is a legal way to pass an empty
// string.
bool ValidClientName(BSTR name) {
    if (!name || !*name) return false;
    for (const OLECHAR* c = name; *c; ++c) {
        if (*c < 0x20) return false;
    }
    return true;
}

// Records one stream at a time on a chosen recorder. A caller sets the recorder and the client
// name in either order, then calls Write, which blocks until the recording ends. The mutex guards
// the recorder, the name and the writing flag, but is not held during the recording itself, so
// other threads can still call in.
class DiscFormat2Data final : public ComObject<IDiscFormat2Data> {
public:
    PLATFORM_COM_NO_DISPATCH

    HRESULT STDMETHODCALLTYPE IsRecorderSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
        if (!recorder || !value) return E_POINTER;
        RecorderInfo info;
        // The cast yields null for an IDiscRecorder2 implemented by some other class. That, like a
        // recorder whose Device call fails, is answered with VARIANT_FALSE and S_OK, not with an
        // error.
        auto* ours = dynamic_cast<DiscRecorder2*>(recorder);
        *value = ours && ours->Device(&info) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsCurrentMediaSupported(IDiscRecorder2* recorder, VARIANT_BOOL* value) override {
        return IsRecorderSupported(recorder, value);
    }

    // Takes only this layer's own recorder objects, and only once they stand for a device. On any
    // failure the previous recorder stays in place.
    HRESULT STDMETHODCALLTYPE put_Recorder(IDiscRecorder2* value) override {
        if (!value) return E_POINTER;
        auto* ours = dynamic_cast<DiscRecorder2*>(value);
        if (!ours) return E_INVALIDARG;
        RecorderInfo info;
        if (!ours->Device(&info)) return E_IMAPI_RECORDER_REQUIRED;
        std::lock_guard<std::mutex> lock(mutex_);
        // The recorder cannot be exchanged while a recording runs.
        if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
        // The new reference is taken before the old one is dropped. If the same object is set
        // again, releasing first could destroy it while it is still needed.
        ours->AddRef();
        if (recorder_) recorder_->Release();
        recorder_ = ours;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Recorder(IDiscRecorder2** value) override {
        if (!value) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *value = recorder_;
        // The caller gets a reference of its own and must release it. With no recorder set, the
        // result is a null pointer and S_OK.
        if (recorder_) recorder_->AddRef();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE put_ClientName(BSTR value) override {
        if (!ValidClientName(value)) return E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID;
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the text, so the caller keeps ownership of its BSTR.
        clientName_.assign(value, SysStringLen(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ClientName(BSTR* value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return DeliverText(clientName_, value);
    }

    // Works in three steps: check the state and claim the writer under the lock, record without
    // the lock, then take the lock again to give up the claim.
    HRESULT STDMETHODCALLTYPE Write(IStream* data) override {
        if (!data) return E_POINTER;
        RecorderInfo info;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Device is asked again here, since put_Recorder may have run long before. It fills a
            // local copy of the device details, so the recording does not touch recorder_ once the
            // lock is gone.
            if (!recorder_ || !recorder_->Device(&info)) return E_IMAPI_RECORDER_REQUIRED;
            if (clientName_.empty()) return E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID;
            if (writing_) return E_IMAPI_DF2DATA_WRITE_IN_PROGRESS;
            // Set under the same lock as the test above, so of two simultaneous calls only one
            // goes on and the other gets the "in progress" error.
            writing_ = true;
        }
        // Runs unlocked: holding the mutex here would make CancelWrite and the property calls wait
        // for the whole recording.
        HRESULT hr = Record(data, info);
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = false;
        return hr;
    }

    // Does not interrupt anything: during a recording it answers E_NOTIMPL and the recording goes
    // on; otherwise it says that there is none.
    HRESULT STDMETHODCALLTYPE CancelWrite() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return writing_ ? E_NOTIMPL : E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS;
    }

    // What the layer does not report or set: the medium's state, speeds,
    // sessions and the writer's switches.
    PLATFORM_COM_REFUSED(get_MediaPhysicallyBlank, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_MediaHeuristicallyBlank, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_SupportedMediaTypes, SAFEARRAY**)
    PLATFORM_COM_REFUSED(put_BufferUnderrunFreeDisabled, VARIANT_BOOL)
    PLATFORM_COM_REFUSED(get_BufferUnderrunFreeDisabled, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(put_PostgapAlreadyInImage, VARIANT_BOOL)
    PLATFORM_COM_REFUSED(get_PostgapAlreadyInImage, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_CurrentMediaStatus, IMAPI_FORMAT2_DATA_MEDIA_STATE*)
    PLATFORM_COM_REFUSED(get_WriteProtectStatus, IMAPI_MEDIA_WRITE_PROTECT_STATE*)
    PLATFORM_COM_REFUSED(get_TotalSectorsOnMedia, LONG*)
    PLATFORM_COM_REFUSED(get_FreeSectorsOnMedia, LONG*)
    PLATFORM_COM_REFUSED(get_NextWritableAddress, LONG*)
    PLATFORM_COM_REFUSED(get_StartAddressOfPreviousSession, LONG*)
    PLATFORM_COM_REFUSED(get_LastWrittenAddressOfPreviousSession, LONG*)
    PLATFORM_COM_REFUSED(put_ForceMediaToBeClosed, VARIANT_BOOL)
    PLATFORM_COM_REFUSED(get_ForceMediaToBeClosed, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(put_DisableConsumerDvdCompatibilityMode, VARIANT_BOOL)
    PLATFORM_COM_REFUSED(get_DisableConsumerDvdCompatibilityMode, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_CurrentPhysicalMediaType, IMAPI_MEDIA_PHYSICAL_TYPE*)
    PLATFORM_COM_REFUSED(get_RequestedWriteSpeed, LONG*)
    PLATFORM_COM_REFUSED(get_RequestedRotationTypeIsPureCAV, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_CurrentWriteSpeed, LONG*)
    PLATFORM_COM_REFUSED(get_CurrentRotationTypeIsPureCAV, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_SupportedWriteSpeeds, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_SupportedWriteSpeedDescriptors, SAFEARRAY**)
    PLATFORM_COM_REFUSED(put_ForceOverwrite, VARIANT_BOOL)
    PLATFORM_COM_REFUSED(get_ForceOverwrite, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_MultisessionInterfaces, SAFEARRAY**)
    PLATFORM_COM_REFUSED(SetWriteSpeed, LONG, VARIANT_BOOL)

private:
    ~DiscFormat2Data() override {
        if (recorder_) recorder_->Release();
    }

    // Records what is left of the stream from its current position and turns each outcome into the
    // matching HRESULT. It is static and uses no members, which is why it can run without the
    // lock.
    static HRESULT Record(IStream* data, const RecorderInfo& info) {
        STATSTG stat;
        ULARGE_INTEGER position;
        LARGE_INTEGER none;
        none.QuadPart = 0;
        // A seek by zero from the current place reads the position without moving it.
        // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed. A stream
        // with nothing left to read is refused here too.
        if (FAILED(data->Stat(&stat, STATFLAG_NONAME)) || FAILED(data->Seek(none, STREAM_SEEK_CUR, &position)) ||
            position.QuadPart >= stat.cbSize.QuadPart)
            return Report(info, E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED);
        // A stream of 10000 bytes positioned at 4000 gives a track of 6000. The check above rules
        // out zero and an unsigned wraparound.
        uint64_t size = stat.cbSize.QuadPart - position.QuadPart;
        TrackSource track = StreamTrackSource(data, size);
        if (!track.source) return E_OUTOFMEMORY;
        std::string detail;
        switch (RecordTrack(info, track, size, false, false, &detail)) {
        case RecordOutcome::Recorded: return S_OK;
        case RecordOutcome::DeviceUnavailable: return Report(info, E_IMAPI_RECORDER_MEDIA_BUSY, detail);
        case RecordOutcome::NoMedia: return Report(info, E_IMAPI_RECORDER_MEDIA_NO_MEDIA, detail);
        case RecordOutcome::NotBlank: return Report(info, E_IMAPI_DF2DATA_MEDIA_NOT_BLANK, detail);
        case RecordOutcome::TooLarge: return Report(info, E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA, detail);
        // Leaves the switch for the general E_FAIL below, which still carries the detail text.
        case RecordOutcome::Failed: break;
        }
        return Report(info, E_FAIL, detail);
    }

    // A failed recording; what was said of it becomes the error information.
    static HRESULT Report(const RecorderInfo& recorder, HRESULT hr, const std::string& detail = "") {
        std::fprintf(stderr, "IDiscFormat2Data::Write on recorder %d failed (%08x)\n", recorder.index,
                    static_cast<unsigned>(hr));
        std::fflush(stderr);
        SetErrorDescription("IDiscFormat2Data", detail);
        return hr;
    }

    std::mutex mutex_;
    // An owned reference, or null until put_Recorder succeeds; the destructor releases it.
    DiscRecorder2* recorder_ = nullptr;
    std::u16string clientName_;
    // True from the moment Write has passed its checks until Record has returned.
    bool writing_ = false;
};

// The new object starts with one reference, which passes to the caller. When memory runs out, the
// out pointer becomes null.
template <class T>
HRESULT Create(IUnknown** out) {
    T* object = NewObject<T>();
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// When the machine is described as lacking this service, creation fails as it would for an
// unregistered class, and the out pointer is left untouched.
HRESULT CreateDiscMaster2(IUnknown** out) {
    if (machine::DiscMaster2Missing()) return REGDB_E_CLASSNOTREG;
    return Create<DiscMaster2>(out);
}

HRESULT CreateDiscRecorder2(IUnknown** out) { return Create<DiscRecorder2>(out); }

HRESULT CreateDiscFormat2Data(IUnknown** out) { return Create<DiscFormat2Data>(out); }

}  // namespace platform::com
