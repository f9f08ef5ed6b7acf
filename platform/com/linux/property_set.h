// Inside the layer: a property set held in memory, as the services hand out.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/com/linux/object.h"

namespace platform::com {

class PropertySet final : public ComObject<IPropertyStorage> {
public:
    PropertySet() = default;

    // Adds or replaces a member; the value is copied.
    HRESULT Put(PROPID id, const std::u16string& name, const PROPVARIANT& value);

    HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                           PROPVARIANT rgpropvar[]) override;
    HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                            const PROPVARIANT rgpropvar[], PROPID propidNameFirst) override;
    HRESULT STDMETHODCALLTYPE DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) override;
    HRESULT STDMETHODCALLTYPE ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                LPOLESTR rglpwstrName[]) override;
    HRESULT STDMETHODCALLTYPE WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                                 const LPOLESTR rglpwstrName[]) override;
    HRESULT STDMETHODCALLTYPE DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** ppenum) override;
    HRESULT STDMETHODCALLTYPE SetTimes(const FILETIME*, const FILETIME*, const FILETIME*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override;
    HRESULT STDMETHODCALLTYPE Stat(STATPROPSETSTG* pstatpsstg) override;

private:
    struct Member {
        std::u16string name;
        PROPVARIANT value;
    };
    ~PropertySet() override;
    // The identifier a PROPSPEC names, or PID_ILLEGAL.
    PROPID Resolve(const PROPSPEC& propSpec) const;

    mutable std::mutex mutex_;
    std::map<PROPID, Member> members_;
    CLSID clsid_ = GUID_NULL;
};

// Reads one member by identifier from any property set; VT_EMPTY when absent.
HRESULT ReadProperty(IPropertyStorage* set, PROPID id, PROPVARIANT* value);

}  // namespace platform::com
