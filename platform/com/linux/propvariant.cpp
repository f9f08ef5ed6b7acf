// PROPVARIANT values: clearing and copying what they own.
#include <cstring>

#include "platform/com/linux/object.h"

namespace {

// Implements clearing and deep copying for the PROPVARIANT types the layer supports. Plain types
// hold their value in the struct; the others own a string, a blob, a CLSID or an interface
// reference. PropVariantClear and PropVariantCopy switch over the same owning types and leave the
// rest to IsPlain, so a new owning type needs a case in both.
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);

bool IsPlain(VARTYPE vt) {
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_ERROR:
    case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_FILETIME:
        return true;
    default:
        return false;
    }
}

// Copies the terminator too: for "ab", n is 2 and three units are copied. Null comes back both for
// null input and for failed allocation, so callers check the source to tell them apart.
template <class C>
C* CopyText(const C* text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    auto* copy = static_cast<C*>(CoTaskMemAlloc((n + 1) * sizeof(C)));
    if (copy) std::memcpy(copy, text, (n + 1) * sizeof(C));
    return copy;
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar) return S_OK;
    switch (pvar->vt) {
    case VT_BSTR: SysFreeString(pvar->bstrVal); break;
    case VT_LPSTR: CoTaskMemFree(pvar->pszVal); break;
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_BLOB: CoTaskMemFree(pvar->blob.pBlobData); break;
    case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
    case VT_UNKNOWN: if (pvar->punkVal) pvar->punkVal->Release(); break;
    case VT_STREAM: if (pvar->pStream) pvar->pStream->Release(); break;
    default:
        if (!IsPlain(pvar->vt)) return DISP_E_BADVARTYPE;
    }
    // Resetting to VT_EMPTY makes a second clear harmless. An unsupported type returns earlier and
    // stays untouched.
    PropVariantInit(pvar);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (!pvarDest || !pvarSrc) return E_POINTER;
    // Works on a shallow copy and stores it only at the end, so a failure leaves the destination
    // unchanged. The destination's old content is overwritten, not freed.
    PROPVARIANT v = *pvarSrc;
    switch (v.vt) {
    case VT_BSTR:
        if (v.bstrVal) {
            // The length comes from the BSTR itself, so embedded nulls survive.
            v.bstrVal = SysAllocStringLen(pvarSrc->bstrVal, SysStringLen(pvarSrc->bstrVal));
            if (!v.bstrVal) return E_OUTOFMEMORY;
        }
        break;
    case VT_LPSTR:
        v.pszVal = CopyText(pvarSrc->pszVal);
        if (pvarSrc->pszVal && !v.pszVal) return E_OUTOFMEMORY;
        break;
    case VT_LPWSTR:
        v.pwszVal = CopyText(pvarSrc->pwszVal);
        if (pvarSrc->pwszVal && !v.pwszVal) return E_OUTOFMEMORY;
        break;
    case VT_BLOB:
        if (v.blob.cbSize) {
            v.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(v.blob.cbSize));
            if (!v.blob.pBlobData) return E_OUTOFMEMORY;
            std::memcpy(v.blob.pBlobData, pvarSrc->blob.pBlobData, v.blob.cbSize);
        } else {
            // Drops the source's pointer, which clearing the copy would otherwise free.
            v.blob.pBlobData = nullptr;
        }
        break;
    case VT_CLSID:
        if (v.puuid) {
            v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!v.puuid) return E_OUTOFMEMORY;
            *v.puuid = *pvarSrc->puuid;
        }
        break;
    case VT_UNKNOWN: if (v.punkVal) v.punkVal->AddRef(); break;
    case VT_STREAM: if (v.pStream) v.pStream->AddRef(); break;
    default:
        if (!IsPlain(v.vt)) return DISP_E_BADVARTYPE;
    }
    *pvarDest = v;
    return S_OK;
}

HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars) {
    if (!rgvars && cVariants) return E_INVALIDARG;
    for (ULONG i = 0; i < cVariants; ++i) PropVariantClear(&rgvars[i]);
    return S_OK;
}
