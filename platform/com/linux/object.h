// Inside the layer: reference counting and QueryInterface for the layer's
// COM objects. Program code never includes this header.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/com/imapi.h"
#include "platform/com/storage.h"

namespace platform::com {

// The interface identifier of each interface, and what it derives from.
template <class I> struct InterfaceTraits;
#define PLATFORM_COM_INTERFACE(I, Base, id) \
    template <> struct InterfaceTraits<I> { \
        static constexpr const IID& iid = id; \
        using base = Base; \
    }
PLATFORM_COM_INTERFACE(IUnknown, void, IID_IUnknown);
PLATFORM_COM_INTERFACE(IDispatch, IUnknown, IID_IDispatch);
PLATFORM_COM_INTERFACE(IErrorInfo, IUnknown, IID_IErrorInfo);
PLATFORM_COM_INTERFACE(ISequentialStream, IUnknown, IID_ISequentialStream);
PLATFORM_COM_INTERFACE(IStream, ISequentialStream, IID_IStream);
PLATFORM_COM_INTERFACE(IStorage, IUnknown, IID_IStorage);
PLATFORM_COM_INTERFACE(IPropertyStorage, IUnknown, IID_IPropertyStorage);
PLATFORM_COM_INTERFACE(IEnumSTATPROPSTG, IUnknown, IID_IEnumSTATPROPSTG);
PLATFORM_COM_INTERFACE(ICDBurn, IUnknown, IID_ICDBurn);
PLATFORM_COM_INTERFACE(IDiscMaster, IUnknown, IID_IDiscMaster);
PLATFORM_COM_INTERFACE(IJolietDiscMaster, IUnknown, IID_IJolietDiscMaster);
PLATFORM_COM_INTERFACE(IDiscRecorder, IUnknown, IID_IDiscRecorder);
PLATFORM_COM_INTERFACE(IEnumDiscRecorders, IUnknown, IID_IEnumDiscRecorders);
PLATFORM_COM_INTERFACE(IEnumDiscMasterFormats, IUnknown, IID_IEnumDiscMasterFormats);
PLATFORM_COM_INTERFACE(IDiscMaster2, IDispatch, IID_IDiscMaster2);
PLATFORM_COM_INTERFACE(IDiscRecorder2, IDispatch, IID_IDiscRecorder2);
PLATFORM_COM_INTERFACE(IDiscFormat2, IDispatch, IID_IDiscFormat2);
PLATFORM_COM_INTERFACE(IDiscFormat2Data, IDiscFormat2, IID_IDiscFormat2Data);
#undef PLATFORM_COM_INTERFACE

template <class I>
bool ImplementsIid(REFIID iid) {
    if (iid == InterfaceTraits<I>::iid) return true;
    if constexpr (std::is_void_v<typename InterfaceTraits<I>::base>) return false;
    else return ImplementsIid<typename InterfaceTraits<I>::base>(iid);
}

// Number of the layer's COM objects alive in the process (for tests).
std::atomic<long>& LiveObjects();

// An object implementing the interfaces I...; it starts with one reference
// and ends with its last Release. The first interface stands for IUnknown.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() { LiveObjects().fetch_add(1); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown) *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else Find<First, Rest...>(iid, out);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() { LiveObjects().fetch_sub(1); }

private:
    template <class I, class... More>
    void Find(REFIID iid, void** out) {
        if (ImplementsIid<I>(iid)) {
            *out = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(More) > 0) Find<More...>(iid, out);
    }

    std::atomic<ULONG> refs_{1};
};

// The automation members of the newer recording interfaces, inside a class
// body: no type information here.
#define PLATFORM_COM_NO_DISPATCH                                                               \
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {                       \
        if (!pctinfo) return E_POINTER;                                                        \
        *pctinfo = 0;                                                                          \
        return S_OK;                                                                           \
    }                                                                                          \
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; } \
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { \
        return E_NOTIMPL;                                                                      \
    }                                                                                          \
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,        \
                                     EXCEPINFO*, UINT*) override {                             \
        return E_NOTIMPL;                                                                      \
    }

// A member the layer does not provide, inside a class body: E_NOTIMPL.
#define PLATFORM_COM_REFUSED(method, ...) \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return E_NOTIMPL; }

// Creates an object with `new (std::nothrow)`; null when memory runs out.
template <class T, class... Args>
T* NewObject(Args&&... args) {
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

// Hands an interface of a new object to an out pointer: the object's own
// reference moves there.
template <class I>
HRESULT Deliver(I* object, I** out) {
    if (!out) {
        if (object) object->Release();
        return E_POINTER;
    }
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

// UTF-16 and UTF-8 conversions.
std::string Utf8FromWide(const std::u16string& text);
std::u16string WideFromUtf8(const std::string& text);
// A copy in task memory (CoTaskMemAlloc), for names that callers free; null
// when memory runs out.
LPOLESTR TaskCopy(const std::u16string& text);

}  // namespace platform::com
