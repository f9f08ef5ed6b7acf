// The recorder objects of both recording services.
#include "platform/com/linux/recorders.h"

#include <cstdlib>

#include "platform/com/linux/property_set.h"

namespace platform::com {

// Implements the recorder objects of IMAPI v1 and IMAPI2 on top of RecorderInfo records. A
// DiscRecorder gets its record when constructed, whereas a DiscRecorder2 must first be bound by
// InitializeDiscRecorder, which looks the unique id up in MachineRecorders. After that, its
// methods fetch the record through Device and fail with E_IMAPI_RECORDER_REQUIRED if there is
// none. Texts leave as newly allocated BSTRs through DeliverText, and ejecting goes to
// EjectRecorder.
HRESULT DeliverText(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeliverText(const std::string& text, BSTR* out) { return DeliverText(WideFromUtf8(text), out); }

HRESULT DiscRecorder::GetRecorderType(LONG* fTypeCode) {
    if (!fTypeCode) return E_POINTER;
    *fTypeCode = RECORDER_CDRW;
    return S_OK;
}

HRESULT DiscRecorder::GetDisplayNames(BSTR* pbstrVendorID, BSTR* pbstrProductID, BSTR* pbstrRevision) {
    BSTR* outs[] = {pbstrVendorID, pbstrProductID, pbstrRevision};
    const std::string* texts[] = {&info_.vendor, &info_.product, &info_.revision};
    for (int i = 0; i < 3; ++i) {
        // Each out pointer is optional; a null one is skipped.
        if (!outs[i]) continue;
        if (HRESULT hr = DeliverText(*texts[i], outs[i]); FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT DiscRecorder::GetBasePnPID(BSTR* pbstrBasePnPID) { return DeliverText(info_.uniqueId, pbstrBasePnPID); }

HRESULT DiscRecorder::GetPath(BSTR* pbstrPath) { return DeliverText(info_.devicePath, pbstrPath); }

HRESULT DiscRecorder::GetRecorderProperties(IPropertyStorage** ppPropStg) {
    // Each call makes a new, empty set, so what a caller writes into it does not reach the
    // recorder.
    return Deliver<IPropertyStorage>(NewObject<PropertySet>(), ppPropStg);
}

HRESULT DiscRecorder::GetRecorderState(ULONG* pulDevStateFlags) {
    if (!pulDevStateFlags) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *pulDevStateFlags = opened_ ? RECORDER_OPENED : RECORDER_DOING_NOTHING;
    return S_OK;
}

HRESULT DiscRecorder::OpenExclusive() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only this object's flag changes; no device is claimed, and a repeated call succeeds as well.
    opened_ = true;
    return S_OK;
}

HRESULT DiscRecorder::Eject() { return EjectRecorder(info_) ? S_OK : IMAPI_E_DEVICE_NOTACCESSIBLE; }

HRESULT DiscRecorder::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = false;
    return S_OK;
}

// Copies the record out under the lock, so callers go on without holding mutex_, even through a
// slow eject.
bool DiscRecorder2::Device(RecorderInfo* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialized_) *info = info_;
    return initialized_;
}

HRESULT DiscRecorder2::InitializeDiscRecorder(BSTR recorderUniqueId) {
    if (!recorderUniqueId) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Binding happens once; a failed lookup leaves the object unbound, so it can be tried again.
    if (initialized_) return HRESULT_FROM_WIN32(1247);  // ERROR_ALREADY_INITIALIZED
    for (const RecorderInfo& r : MachineRecorders()) {
        if (r.uniqueId == recorderUniqueId) {
            info_ = r;
            initialized_ = true;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT DiscRecorder2::EjectMedia() {
    RecorderInfo info;
    if (!Device(&info)) return E_IMAPI_RECORDER_REQUIRED;
    // Whatever kept the tray from opening is reported as busy media.
    return EjectRecorder(info) ? S_OK : E_IMAPI_RECORDER_MEDIA_BUSY;
}

HRESULT DiscRecorder2::CloseTray() {
    RecorderInfo info;
    return Device(&info) ? S_OK : E_IMAPI_RECORDER_REQUIRED;
}

HRESULT DiscRecorder2::get_ActiveDiscRecorder(BSTR* value) {
    RecorderInfo info;
    if (!value) return E_POINTER;
    if (!Device(&info)) return E_IMAPI_RECORDER_REQUIRED;
    // Does not use Text, because uniqueId is UTF-16 and Text takes only std::string fields.
    return DeliverText(info.uniqueId, value);
}

HRESULT DiscRecorder2::Text(const std::string RecorderInfo::*field, BSTR* value) {
    RecorderInfo info;
    if (!value) return E_POINTER;
    if (!Device(&info)) return E_IMAPI_RECORDER_REQUIRED;
    return DeliverText(info.*field, value);
}

HRESULT DiscRecorder2::get_VendorId(BSTR* value) { return Text(&RecorderInfo::vendor, value); }
HRESULT DiscRecorder2::get_ProductId(BSTR* value) { return Text(&RecorderInfo::product, value); }
HRESULT DiscRecorder2::get_ProductRevision(BSTR* value) { return Text(&RecorderInfo::revision, value); }

HRESULT DiscRecorder2::get_LegacyDeviceNumber(LONG* legacyDeviceNumber) {
    RecorderInfo info;
    if (!legacyDeviceNumber) return E_POINTER;
    if (!Device(&info)) return E_IMAPI_RECORDER_REQUIRED;
    // The number follows the 13 characters of the prefix: "\Device\CdRom12" gives 12.
    // MachineRecorders builds every devicePath in this form.
    const std::string prefix = "\\Device\\CdRom";
    *legacyDeviceNumber = static_cast<LONG>(std::strtol(info.devicePath.c_str() + prefix.size(), nullptr, 10));
    return S_OK;
}

}  // namespace platform::com
