// Property sets in memory, and their enumerators.
#include "platform/com/linux/property_set.h"

#include <cstring>
#include <vector>

#include "platform/com/linux/enumerator.h"

namespace platform::com {
namespace {

// Keeps a map from property identifier to an optional name and a PROPVARIANT the set owns, and
// serves IPropertyStorage from it. Callers address members by identifier or by name; Resolve turns
// either into a map key, and the read, write and delete calls work on that key. Values go through
// PropVariantCopy on the way in and out, so caller and set never share a text or blob buffer. One
// mutex guards the map and the class id. Enum copies the members under that mutex and hands out an
// enumerator over the copy.
bool Usable(PROPID id) { return id >= PID_FIRST_USABLE && id < 0x80000000; }

struct Entry {
    std::u16string name;
    PROPID id;
    VARTYPE vt;
};

struct EntryItems {
    // Fills one element for the client. A nameless entry succeeds with a null lpwstrName; false
    // means that a name exists but could not be copied.
    static bool Make(const Entry& e, STATPROPSTG* out) {
        out->lpwstrName = e.name.empty() ? nullptr : TaskCopy(e.name);
        out->propid = e.id;
        out->vt = e.vt;
        return e.name.empty() || out->lpwstrName;
    }
    static void Discard(STATPROPSTG* out) { CoTaskMemFree(out->lpwstrName); }
};
using PropertyEnum = SnapshotEnum<IEnumSTATPROPSTG, Entry, STATPROPSTG, EntryItems>;

}  // namespace

// PROPVARIANT has no destructor, so erasing the map alone would leak the strings, blobs and
// interface references its values own.
PropertySet::~PropertySet() {
    for (auto& [id, member] : members_) PropVariantClear(&member.value);
}

HRESULT PropertySet::Put(PROPID id, const std::u16string& name, const PROPVARIANT& value) {
    // The copy is made before the lock and before the map is touched, so a failed copy leaves the
    // set as it was.
    PROPVARIANT copy;
    if (HRESULT hr = PropVariantCopy(&copy, &value); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = members_.try_emplace(id, Member{name, copy});
    if (!added) {
        PropVariantClear(&it->second.value);
        // The struct assignment hands the copy's buffers to the map. An empty name keeps the one
        // the member already has.
        it->second = Member{name.empty() ? it->second.name : name, copy};
    }
    return S_OK;
}

// Callers must hold mutex_. An identifier is passed through unchecked, so it may have no member.
PROPID PropertySet::Resolve(const PROPSPEC& propSpec) const {
    if (propSpec.ulKind == PRSPEC_PROPID) return propSpec.propid;
    if (propSpec.ulKind == PRSPEC_LPWSTR && propSpec.lpwstr) {
        // A linear search with exact comparison. Nameless members are skipped, and if two members
        // share a name the lower identifier wins, because the map is ordered by identifier.
        for (const auto& [id, member] : members_) {
            if (!member.name.empty() && member.name == propSpec.lpwstr) return id;
        }
    }
    return PID_ILLEGAL;
}

HRESULT PropertySet::ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) {
    if (cpspec && (!rgpspec || !rgpropvar)) return STG_E_INVALIDPOINTER;
    for (ULONG i = 0; i < cpspec; ++i) {
        if (rgpspec[i].ulKind != PRSPEC_PROPID && rgpspec[i].ulKind != PRSPEC_LPWSTR)
            return STG_E_INVALIDPARAMETER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (ULONG i = 0; i < cpspec; ++i) {
        // Every element is initialised before its lookup, so one that has no member comes back as
        // VT_EMPTY rather than as an error.
        PropVariantInit(&rgpropvar[i]);
        auto it = members_.find(Resolve(rgpspec[i]));
        if (it == members_.end()) continue;
        if (HRESULT hr = PropVariantCopy(&rgpropvar[i], &it->second.value); FAILED(hr)) {
            // Frees the elements already copied, 0 to i-1. Element i is still empty, because
            // PropVariantCopy writes its destination only on success.
            FreePropVariantArray(i, rgpropvar);
            return hr;
        }
        found = true;
    }
    return found ? S_OK : S_FALSE;
}

HRESULT PropertySet::WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                                   PROPID propidNameFirst) {
    if (cpspec && (!rgpspec || !rgpropvar)) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole request is checked before the first write. An unknown name is acceptable only if
    // propidNameFirst is usable, since its identifier is taken from there.
    for (ULONG i = 0; i < cpspec; ++i) {
        const PROPSPEC& propSpec = rgpspec[i];
        bool valid = propSpec.ulKind == PRSPEC_PROPID ? Usable(propSpec.propid)
                     : propSpec.ulKind == PRSPEC_LPWSTR
                         ? propSpec.lpwstr && *propSpec.lpwstr &&
                               (Resolve(propSpec) != PID_ILLEGAL || Usable(propidNameFirst))
                         : false;
        if (!valid) return STG_E_INVALIDPARAMETER;
    }
    for (ULONG i = 0; i < cpspec; ++i) {
        PROPID id = Resolve(rgpspec[i]);
        std::u16string name;
        // Only a new name gets here: the first loop has refused identifiers outside the usable
        // range. With propidNameFirst 2 and members 2 and 3, the name gets 4. If the same new name
        // comes twice in one call, the second finds the first's member and replaces its value.
        if (id == PID_ILLEGAL) {  // a new name takes the next free identifier
            name = rgpspec[i].lpwstr;
            id = propidNameFirst;
            while (members_.count(id)) ++id;
        }
        PROPVARIANT copy;
        if (HRESULT hr = PropVariantCopy(&copy, &rgpropvar[i]); FAILED(hr)) return hr;
        auto [it, added] = members_.try_emplace(id, Member{name, copy});
        if (!added) {
            PropVariantClear(&it->second.value);
            // Only the value is replaced; the member keeps its name.
            it->second.value = copy;
        }
    }
    return S_OK;
}

HRESULT PropertySet::DeleteMultiple(ULONG cpspec, const PROPSPEC rgpspec[]) {
    if (cpspec && !rgpspec) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ULONG i = 0; i < cpspec; ++i) {
        auto it = members_.find(Resolve(rgpspec[i]));
        if (it == members_.end()) continue;
        // The value must be cleared before the erase, which frees only the struct.
        PropVariantClear(&it->second.value);
        members_.erase(it);
    }
    return S_OK;
}

HRESULT PropertySet::ReadPropertyNames(ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[]) {
    if (cpropid && (!rgpropid || !rglpwstrName)) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (ULONG i = 0; i < cpropid; ++i) {
        auto it = members_.find(rgpropid[i]);
        // Each name is a fresh copy that the caller frees with CoTaskMemFree; null stands for an
        // absent or nameless member.
        rglpwstrName[i] = it == members_.end() || it->second.name.empty() ? nullptr : TaskCopy(it->second.name);
        found |= rglpwstrName[i] != nullptr;
    }
    return found ? S_OK : S_FALSE;
}

HRESULT PropertySet::WritePropertyNames(ULONG cpropid, const PROPID rgpropid[],
                                        const LPOLESTR rglpwstrName[]) {
    if (cpropid && (!rgpropid || !rglpwstrName)) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ULONG i = 0; i < cpropid; ++i) {
        if (!Usable(rgpropid[i]) || !rglpwstrName[i]) return STG_E_INVALIDPARAMETER;
    }
    for (ULONG i = 0; i < cpropid; ++i) {
        auto it = members_.find(rgpropid[i]);
        // Identifiers without a member are ignored: naming does not create one.
        if (it != members_.end()) it->second.name = rglpwstrName[i];
    }
    return S_OK;
}

HRESULT PropertySet::DeletePropertyNames(ULONG cpropid, const PROPID rgpropid[]) {
    if (cpropid && !rgpropid) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ULONG i = 0; i < cpropid; ++i) {
        auto it = members_.find(rgpropid[i]);
        if (it != members_.end()) it->second.name.clear();
    }
    return S_OK;
}

HRESULT PropertySet::Enum(IEnumSTATPROPSTG** ppenum) {
    if (!ppenum) return STG_E_INVALIDPOINTER;
    std::vector<Entry> entries;
    {
        // The lock covers only the copying; the enumerator is built after it is released, and
        // later writes do not show in it.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, member] : members_) entries.push_back({member.name, id, member.value.vt});
    }
    return Deliver<IEnumSTATPROPSTG>(NewObject<PropertyEnum>(std::move(entries)), ppenum);
}

HRESULT PropertySet::SetClass(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(mutex_);
    clsid_ = clsid;
    return S_OK;
}

HRESULT PropertySet::Stat(STATPROPSETSTG* pstatpsstg) {
    if (!pstatpsstg) return STG_E_INVALIDPOINTER;
    std::memset(pstatpsstg, 0, sizeof *pstatpsstg);
    std::lock_guard<std::mutex> lock(mutex_);
    pstatpsstg->clsid = clsid_;
    return S_OK;
}

HRESULT ReadProperty(IPropertyStorage* set, PROPID id, PROPVARIANT* value) {
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = id;
    PropVariantInit(value);
    HRESULT hr = set->ReadMultiple(1, &propSpec, value);
    // Folds the S_FALSE of an absent member into S_OK; callers tell absence by VT_EMPTY.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace platform::com
