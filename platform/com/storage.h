// Structured storage by its Windows names: streams, storages, property sets
// and the PROPVARIANT they carry.
#pragma once

#include "platform/com/com.h"
#include "platform/win32/large_integer.h"

#ifdef _WIN32
// Structured storage and property sets of ole32.
#include <objidl.h>
#include <propidl.h>
#else  // the layer's own
// Counts 100-nanosecond steps since 1601 as one 64-bit number in two halves, joined as (high <<
// 32) | low. The Unix epoch, for example, is 0x019DB1DED53E8000: high 0x019DB1DE, low 0xD53E8000.
// Join the halves by value instead of casting the address to a 64-bit pointer, since two DWORDs do
// not promise 8-byte alignment.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Storage modes.
constexpr DWORD STGM_DIRECT = 0x00000000;
// Zero, so a test with & can never find it. The access mode is a value in the low two bits: mask
// with 3 and compare.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
// The sharing modes are values of one field, not separate bits: 0x30 equals 0x10 | 0x20, so
// testing a single bit would mistake deny-read for exclusive. Mask with 0x70 and compare. A mode
// of 0x12 splits into exclusive sharing (0x10) and read-write access (2).
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
// Also zero: it is what a mode means when neither STGM_CREATE nor STGM_CONVERT is set.
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

// Seek origins.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

// Stat flags and element types.
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;

// Storage status codes.
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
// The high word 0x8003 is the failure bit plus facility 3, storage. The low word often repeats a
// Win32 error number, as here, where 2 is file not found.
constexpr HRESULT STG_E_FILENOTFOUND = MakeHresult(0x80030002);
constexpr HRESULT STG_E_PATHNOTFOUND = MakeHresult(0x80030003);
constexpr HRESULT STG_E_TOOMANYOPENFILES = MakeHresult(0x80030004);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHresult(0x80030005);
constexpr HRESULT STG_E_INVALIDHANDLE = MakeHresult(0x80030006);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeHresult(0x80030008);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHresult(0x80030009);
constexpr HRESULT STG_E_NOMOREFILES = MakeHresult(0x80030012);
constexpr HRESULT STG_E_SEEKERROR = MakeHresult(0x80030019);
constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001E);
constexpr HRESULT STG_E_SHAREVIOLATION = MakeHresult(0x80030020);
constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHresult(0x80030050);
constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHresult(0x80030057);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);
constexpr HRESULT STG_E_INVALIDNAME = MakeHresult(0x800300FC);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = MakeHresult(0x800300FE);
constexpr HRESULT STG_E_INVALIDFLAG = MakeHresult(0x800300FF);
constexpr HRESULT STG_E_REVERTED = MakeHresult(0x80030102);

struct STATSTG {
    LPOLESTR pwcsName;  // CoTaskMemAlloc'ed; the caller frees it
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IPropertyStorage = {0x00000138, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IEnumSTATPROPSTG = {0x00000139, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Methods take vtable slots in the order declared, after those of IUnknown, so moving or inserting
// one breaks callers built with the old order. The same holds for the other interfaces here.
struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile and a reference has to
    // be given up with Release. Not virtual, because a virtual destructor would add slots to the
    // vtable.
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    // The move is signed while the resulting position is not: from STREAM_SEEK_END, a move of -512
    // in a 2048-byte stream gives position 1536.
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) = 0;
    // Read and written bytes are counted apart, because a destination that fails or fills up can
    // take fewer than were read.
    STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) = 0;
    STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
    STDMETHOD(Revert)() = 0;
    STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    STDMETHOD(Clone)(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
using LPSTREAM = IStream*;

// A forward declaration is enough, as EnumElements only passes a pointer to it.
struct IEnumSTATSTG;
struct IStorage;
using SNB = OLECHAR**;

struct IStorage : IUnknown {
    STDMETHOD(CreateStream)(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                            DWORD reserved2, IStream** ppstm) = 0;
    // The reserved pointer comes before the mode here, while CreateStream takes the mode second. A
    // literal 0 converts to either type, so swapped arguments can compile unnoticed.
    STDMETHOD(OpenStream)(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                          DWORD reserved2, IStream** ppstm) = 0;
    STDMETHOD(CreateStorage)(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                             DWORD reserved2, IStorage** ppstg) = 0;
    STDMETHOD(OpenStorage)(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                           SNB snbExclude, DWORD reserved, IStorage** ppstg) = 0;
    STDMETHOD(CopyTo)(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                      IStorage* pstgDest) = 0;
    STDMETHOD(MoveElementTo)(const OLECHAR* pwcsName, IStorage* pstgDest,
                             const OLECHAR* pwcsNewName, DWORD grfFlags) = 0;
    STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
    STDMETHOD(Revert)() = 0;
    STDMETHOD(EnumElements)(DWORD reserved1, void* reserved2, DWORD reserved3,
                            IEnumSTATSTG** ppenum) = 0;
    STDMETHOD(DestroyElement)(const OLECHAR* pwcsName) = 0;
    STDMETHOD(RenameElement)(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
    STDMETHOD(SetElementTimes)(const OLECHAR* pwcsName, const FILETIME* pctime,
                               const FILETIME* patime, const FILETIME* pmtime) = 0;
    STDMETHOD(SetClass)(REFCLSID clsid) = 0;
    STDMETHOD(SetStateBits)(DWORD grfStateBits, DWORD grfMask) = 0;
    STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    ~IStorage() = default;
};
using LPSTORAGE = IStorage*;

// Creates a compound file. Only the temporary kind exists here: with no name
// it lives in unlinked temporary files and is gone with its last reference.
// Element names are at most 31 characters and contain none of / \ : !;
// they are compared without regard to ASCII case.
HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD reserved,
                         IStorage** ppstgOpen);

// Variant types.
using VARTYPE = USHORT;
// Based on VARTYPE so that a tag fits the 16-bit vt field. The tag decides which union member of
// PROPVARIANT is valid: VT_I4 goes with lVal, VT_LPWSTR with pwszVal, VT_STREAM with pStream.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_CLSID = 72,
};

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

// A tagged value: read only the union member that vt names, since the others reinterpret the same
// bytes. A plain struct copy duplicates the pointers but not what they own, so clearing both
// copies would release the same memory or reference twice.
struct PROPVARIANT {
    VARTYPE vt;
    // Together with vt, the three reserved words fill 8 bytes, which puts the union at offset 8.
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        FILETIME filetime;
        CLSID* puuid;
        BLOB blob;
        BSTR bstrVal;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        IStream* pStream;
    };
};
// Pins the layout. BLOB is the largest member: with 8-byte pointers it takes 4 bytes of count, 4
// of padding and 8 of pointer, so the whole is 8 + 16 = 24. With 4-byte pointers it is 8 + 8 = 16.
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*));
using LPPROPVARIANT = PROPVARIANT*;
using REFPROPVARIANT = const PROPVARIANT&;

// All zero bytes mean VT_EMPTY, which is 0. Nothing is freed, so using this on a variant that owns
// a value leaks it; use PropVariantClear there. A fresh variant needs this first, or
// PropVariantClear would act on a random tag and pointer.
inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(PROPVARIANT)); }
// Frees what the value owns (strings, blobs, interface references) and
// leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pvar);
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);
HRESULT FreePropVariantArray(ULONG cVariants, PROPVARIANT* rgvars);

using PROPID = ULONG;
constexpr PROPID PID_DICTIONARY = 0;
constexpr PROPID PID_CODEPAGE = 1;
// IDs 0 and 1 are taken by the dictionary and the code page, so a property set's own properties
// start at 2.
constexpr PROPID PID_FIRST_USABLE = 2;
constexpr PROPID PID_ILLEGAL = 0xFFFFFFFF;

constexpr ULONG PRSPEC_LPWSTR = 0;
constexpr ULONG PRSPEC_PROPID = 1;
constexpr ULONG PRSPEC_INVALID = 0xFFFFFFFF;

// ulKind picks the member: PRSPEC_PROPID means propid, PRSPEC_LPWSTR means lpwstr. Set both
// together, because a stale kind makes a number be followed as a pointer.
struct PROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
};

struct STATPROPSTG {
    LPOLESTR lpwstrName;  // CoTaskMemAlloc'ed, or null; the caller frees it
    PROPID propid;
    VARTYPE vt;
};

using FMTID = GUID;
using REFFMTID = const FMTID&;

struct STATPROPSETSTG {
    FMTID fmtid;
    CLSID clsid;
    DWORD grfFlags;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD dwOSVersion;
};

struct IEnumSTATPROPSTG : IUnknown {
    // Each entry handed out may carry its own allocated lpwstrName, so the caller frees the names
    // one by one, not just the array.
    STDMETHOD(Next)(ULONG celt, STATPROPSTG* rgelt, ULONG* pceltFetched) = 0;
    STDMETHOD(Skip)(ULONG celt) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumSTATPROPSTG** ppenum) = 0;

protected:
    ~IEnumSTATPROPSTG() = default;
};

struct IPropertyStorage : IUnknown {
    // The arrays run in parallel: rgpropvar[i] receives the property that rgpspec[i] selects, so
    // both need cpspec entries. The values read belong to the caller, who releases them with
    // PropVariantClear or FreePropVariantArray.
    STDMETHOD(ReadMultiple)(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[]) = 0;
    // propidNameFirst is the lowest ID to give a property that is specified by a name not yet in
    // the set. PID_FIRST_USABLE or higher keeps new IDs clear of the reserved 0 and 1.
    STDMETHOD(WriteMultiple)(ULONG cpspec, const PROPSPEC rgpspec[], const PROPVARIANT rgpropvar[],
                             PROPID propidNameFirst) = 0;
    STDMETHOD(DeleteMultiple)(ULONG cpspec, const PROPSPEC rgpspec[]) = 0;
    STDMETHOD(ReadPropertyNames)(ULONG cpropid, const PROPID rgpropid[], LPOLESTR rglpwstrName[]) = 0;
    STDMETHOD(WritePropertyNames)(ULONG cpropid, const PROPID rgpropid[],
                                  const LPOLESTR rglpwstrName[]) = 0;
    STDMETHOD(DeletePropertyNames)(ULONG cpropid, const PROPID rgpropid[]) = 0;
    STDMETHOD(Commit)(DWORD grfCommitFlags) = 0;
    STDMETHOD(Revert)() = 0;
    STDMETHOD(Enum)(IEnumSTATPROPSTG** ppenum) = 0;
    STDMETHOD(SetTimes)(const FILETIME* pctime, const FILETIME* patime, const FILETIME* pmtime) = 0;
    STDMETHOD(SetClass)(REFCLSID clsid) = 0;
    STDMETHOD(Stat)(STATPROPSETSTG* pstatpsstg) = 0;

protected:
    ~IPropertyStorage() = default;
};
#endif  // _WIN32
