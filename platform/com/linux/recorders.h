// Inside the layer: the recorder objects of both recording services.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/linux/object.h"
#include "platform/com/recording.h"

namespace platform::com {

// IMAPI v1: one recorder of the enumeration.
class DiscRecorder final : public ComObject<IDiscRecorder> {
public:
    // Takes the record by value and keeps it unchanged for the object's lifetime, which is why the
    // getters read info_ without the lock.
    explicit DiscRecorder(RecorderInfo info) : info_(std::move(info)) {}
    // The reference is valid only as long as the caller holds a reference to this object.
    const RecorderInfo& info() const { return info_; }

    HRESULT STDMETHODCALLTYPE Init(BYTE*, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRecorderGUID(BYTE*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRecorderType(LONG* fTypeCode) override;
    HRESULT STDMETHODCALLTYPE GetDisplayNames(BSTR* pbstrVendorID, BSTR* pbstrProductID,
                                              BSTR* pbstrRevision) override;
    HRESULT STDMETHODCALLTYPE GetBasePnPID(BSTR* pbstrBasePnPID) override;
    HRESULT STDMETHODCALLTYPE GetPath(BSTR* pbstrPath) override;
    HRESULT STDMETHODCALLTYPE GetRecorderProperties(IPropertyStorage** ppPropStg) override;
    HRESULT STDMETHODCALLTYPE SetRecorderProperties(IPropertyStorage*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRecorderState(ULONG* pulDevStateFlags) override;
    HRESULT STDMETHODCALLTYPE OpenExclusive() override;
    HRESULT STDMETHODCALLTYPE QueryMediaType(LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryMediaInfo(BYTE*, BYTE*, ULONG*, ULONG*, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Eject() override;
    HRESULT STDMETHODCALLTYPE Erase(boolean) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override;

private:
    // Private, so the object cannot live on the stack or be deleted from outside; it ends through
    // its reference count.
    ~DiscRecorder() override = default;
    RecorderInfo info_;
    // Guards opened_ only.
    std::mutex mutex_;
    // Set by OpenExclusive, cleared by Close and reported by GetRecorderState. It belongs to this
    // object: two DiscRecorder objects for the same device do not see each other's state.
    bool opened_ = false;
};

// IMAPI2: a recorder object, bound to a device by InitializeDiscRecorder.
class DiscRecorder2 final : public ComObject<IDiscRecorder2> {
public:
    // Starts unbound. Until InitializeDiscRecorder succeeds, the methods that need a device return
    // E_IMAPI_RECORDER_REQUIRED.
    DiscRecorder2() = default;
    // The device, or false while the object is not initialised.
    bool Device(RecorderInfo* info);

    PLATFORM_COM_NO_DISPATCH
    HRESULT STDMETHODCALLTYPE EjectMedia() override;
    HRESULT STDMETHODCALLTYPE CloseTray() override;
    // Takes a unique id as MachineRecorders reports it. An unknown id gives E_INVALIDARG, and a
    // second call after a success is refused.
    HRESULT STDMETHODCALLTYPE InitializeDiscRecorder(BSTR recorderUniqueId) override;
    HRESULT STDMETHODCALLTYPE get_ActiveDiscRecorder(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_VendorId(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_ProductId(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_ProductRevision(BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_LegacyDeviceNumber(LONG* legacyDeviceNumber) override;
    // Exclusive access, media change notification and the drive's feature,
    // profile and mode pages are not the layer's.
    PLATFORM_COM_REFUSED(AcquireExclusiveAccess, VARIANT_BOOL, BSTR)
    PLATFORM_COM_REFUSED(ReleaseExclusiveAccess)
    PLATFORM_COM_REFUSED(DisableMcn)
    PLATFORM_COM_REFUSED(EnableMcn)
    PLATFORM_COM_REFUSED(get_VolumeName, BSTR*)
    PLATFORM_COM_REFUSED(get_VolumePathNames, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_DeviceCanLoadMedia, VARIANT_BOOL*)
    PLATFORM_COM_REFUSED(get_SupportedFeaturePages, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_CurrentFeaturePages, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_SupportedProfiles, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_CurrentProfiles, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_SupportedModePages, SAFEARRAY**)
    PLATFORM_COM_REFUSED(get_ExclusiveAccessOwner, BSTR*)

private:
    ~DiscRecorder2() override = default;
    // Shared body of the three identity getters: `field` selects which string of the bound record
    // is delivered. A null `value` is refused before the binding is checked.
    HRESULT Text(const std::string RecorderInfo::*field, BSTR* value);

    // Guards both fields below, which change together.
    std::mutex mutex_;
    // Goes from false to true once and never back.
    bool initialized_ = false;
    // Meaningful only while initialized_ is true; read it through Device, which checks that under
    // the lock.
    RecorderInfo info_;
};

// Hands a new text to an out pointer.
HRESULT DeliverText(const std::string& text, BSTR* out);
HRESULT DeliverText(const std::u16string& text, BSTR* out);

}  // namespace platform::com
