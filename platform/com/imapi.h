// The disc-recording services by their Windows names: the shell's CD burning
// object, the older disc master (IMAPI v1) with its Joliet master, and the
// newer disc master, recorder and data writer (IMAPI2). Every interface has
// all its members in vtable order, so the same declarations serve the real
// services on Windows.
#pragma once

#include "platform/com/com.h"
#include "platform/com/storage.h"

#ifdef _WIN32
// The shell's CD burning object, declared by the SDK.
#include <shobjidl.h>
#else
struct HWND__;
using UINT_PTR = uintptr_t;

// The shell's CD burning object.
constexpr CLSID CLSID_CDBurn = {0xFBEB8A05, 0xBEEE, 0x4442, {0x80, 0x4E, 0x40, 0x9D, 0x6C, 0x45, 0x15, 0xE9}};
constexpr IID IID_ICDBurn = {0x3D73A659, 0xE5D0, 0x4D42, {0xAF, 0xC0, 0x51, 0x21, 0xBA, 0x42, 0x5C, 0x8D}};

struct ICDBurn : IUnknown {
    // The drive letter of the first recorder as "X:\", empty when it has none.
    STDMETHOD(GetRecorderDriveLetter)(LPWSTR pszDrive, UINT cch) = 0;
    STDMETHOD(Burn)(HWND__* hwnd) = 0;
    STDMETHOD(HasRecordableDrive)(BOOL* pfHasRecorder) = 0;

protected:
    ~ICDBurn() = default;
};
#endif  // _WIN32

// IMAPI v1.
constexpr CLSID CLSID_MSDiscMasterObj = {0x520CCA63, 0x51A5, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};
constexpr IID IID_IDiscMaster = {0x520CCA62, 0x51A5, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};
constexpr IID IID_IDiscRecorder = {0x85AC9776, 0xCA88, 0x4CF2, {0x89, 0x4E, 0x09, 0x59, 0x8C, 0x07, 0x8A, 0x41}};
constexpr IID IID_IEnumDiscRecorders = {0x9B1921E1, 0x54AC, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};
constexpr IID IID_IEnumDiscMasterFormats = {0xDDF445E1, 0x54BA, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};
constexpr IID IID_IRedbookDiscMaster = {0xE3BC42CD, 0x4E5C, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};
constexpr IID IID_IJolietDiscMaster = {0xE3BC42CE, 0x4E5C, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};
constexpr IID IID_IDiscMasterProgressEvents = {0xEC9E51C1, 0x4E5D, 0x11D3, {0x91, 0x44, 0x00, 0x10, 0x4B, 0xA1, 0x1C, 0x5E}};

constexpr HRESULT IMAPI_S_PROPERTIESIGNORED = MakeHresult(0x00040200);
constexpr HRESULT IMAPI_E_NOTOPENED = MakeHresult(0x8004020B);
constexpr HRESULT IMAPI_E_NOTINITIALIZED = MakeHresult(0x8004020C);
constexpr HRESULT IMAPI_E_USERABORT = MakeHresult(0x8004020D);
constexpr HRESULT IMAPI_E_GENERIC = MakeHresult(0x8004020E);
constexpr HRESULT IMAPI_E_MEDIUM_NOTPRESENT = MakeHresult(0x8004020F);
constexpr HRESULT IMAPI_E_MEDIUM_INVALIDTYPE = MakeHresult(0x80040210);
constexpr HRESULT IMAPI_E_DEVICE_NOPROPERTIES = MakeHresult(0x80040211);
constexpr HRESULT IMAPI_E_DEVICE_NOTACCESSIBLE = MakeHresult(0x80040212);
constexpr HRESULT IMAPI_E_DEVICE_NOTPRESENT = MakeHresult(0x80040213);
constexpr HRESULT IMAPI_E_DEVICE_INVALIDTYPE = MakeHresult(0x80040214);
constexpr HRESULT IMAPI_E_INITIALIZE_WRITE = MakeHresult(0x80040215);
constexpr HRESULT IMAPI_E_INITIALIZE_ENDWRITE = MakeHresult(0x80040216);
constexpr HRESULT IMAPI_E_FILESYSTEM = MakeHresult(0x80040217);
constexpr HRESULT IMAPI_E_FILEACCESS = MakeHresult(0x80040218);
constexpr HRESULT IMAPI_E_DISCINFO = MakeHresult(0x80040219);
constexpr HRESULT IMAPI_E_TRACKNOTOPEN = MakeHresult(0x8004021A);
constexpr HRESULT IMAPI_E_TRACKOPEN = MakeHresult(0x8004021B);
constexpr HRESULT IMAPI_E_DISCFULL = MakeHresult(0x8004021C);
constexpr HRESULT IMAPI_E_BADJOLIETNAME = MakeHresult(0x8004021D);
constexpr HRESULT IMAPI_E_INVALIDIMAGE = MakeHresult(0x8004021E);
constexpr HRESULT IMAPI_E_NOACTIVEFORMAT = MakeHresult(0x8004021F);
constexpr HRESULT IMAPI_E_NOACTIVERECORDER = MakeHresult(0x80040220);
constexpr HRESULT IMAPI_E_WRONGFORMAT = MakeHresult(0x80040221);
constexpr HRESULT IMAPI_E_ALREADYOPEN = MakeHresult(0x80040222);
constexpr HRESULT IMAPI_E_WRONGDISC = MakeHresult(0x80040223);
constexpr HRESULT IMAPI_E_FILEEXISTS = MakeHresult(0x80040224);

// Recorder types and states.
constexpr LONG RECORDER_CDR = 0x1;
constexpr LONG RECORDER_CDRW = 0x2;
constexpr ULONG RECORDER_DOING_NOTHING = 0x0;
constexpr ULONG RECORDER_OPENED = 0x1;
constexpr ULONG RECORDER_BURNING = 0x2;

struct IDiscRecorder : IUnknown {
    STDMETHOD(Init)(BYTE* pbyUniqueID, ULONG nulIDSize, ULONG nulDriveNumber) = 0;
    STDMETHOD(GetRecorderGUID)(BYTE* pbyUniqueID, ULONG ulBufferSize, ULONG* pulReturnSizeRequired) = 0;
    STDMETHOD(GetRecorderType)(LONG* fTypeCode) = 0;
    STDMETHOD(GetDisplayNames)(BSTR* pbstrVendorID, BSTR* pbstrProductID, BSTR* pbstrRevision) = 0;
    STDMETHOD(GetBasePnPID)(BSTR* pbstrBasePnPID) = 0;
    // The device target of the recorder's drive letter, e.g. "\Device\CdRom0".
    STDMETHOD(GetPath)(BSTR* pbstrPath) = 0;
    STDMETHOD(GetRecorderProperties)(IPropertyStorage** ppPropStg) = 0;
    STDMETHOD(SetRecorderProperties)(IPropertyStorage* pPropStg) = 0;
    STDMETHOD(GetRecorderState)(ULONG* pulDevStateFlags) = 0;
    STDMETHOD(OpenExclusive)() = 0;
    STDMETHOD(QueryMediaType)(LONG* fMediaType, LONG* fMediaFlags) = 0;
    STDMETHOD(QueryMediaInfo)(BYTE* pbSessions, BYTE* pbLastTrack, ULONG* ulStartAddress,
                              ULONG* ulNextWritable, ULONG* ulFreeBlocks) = 0;
    STDMETHOD(Eject)() = 0;
    STDMETHOD(Erase)(boolean bFullErase) = 0;
    STDMETHOD(Close)() = 0;

protected:
    ~IDiscRecorder() = default;
};

struct IEnumDiscRecorders : IUnknown {
    STDMETHOD(Next)(ULONG cRecorders, IDiscRecorder** ppRecorder, ULONG* pcFetched) = 0;
    STDMETHOD(Skip)(ULONG cRecorders) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumDiscRecorders** ppEnum) = 0;

protected:
    ~IEnumDiscRecorders() = default;
};

struct IEnumDiscMasterFormats : IUnknown {
    STDMETHOD(Next)(ULONG cFormats, LPIID lpiidFormatID, ULONG* pcFetched) = 0;
    STDMETHOD(Skip)(ULONG cFormats) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumDiscMasterFormats** ppEnum) = 0;

protected:
    ~IEnumDiscMasterFormats() = default;
};

// The older disc master's callbacks to the program.
struct IDiscMasterProgressEvents : IUnknown {
    STDMETHOD(QueryCancel)(boolean* pbCancel) = 0;
    STDMETHOD(NotifyPnPActivity)() = 0;
    STDMETHOD(NotifyAddProgress)(LONG nCompletedSteps, LONG nTotalSteps) = 0;
    STDMETHOD(NotifyBlockProgress)(LONG nCompleted, LONG nTotal) = 0;
    STDMETHOD(NotifyTrackProgress)(LONG nCurrentTrack, LONG nTotalTracks) = 0;
    STDMETHOD(NotifyPreparingBurn)(LONG nEstimatedSeconds) = 0;
    STDMETHOD(NotifyClosingDisc)(LONG nEstimatedSeconds) = 0;
    STDMETHOD(NotifyBurnComplete)(HRESULT status) = 0;
    STDMETHOD(NotifyEraseComplete)(HRESULT status) = 0;

protected:
    ~IDiscMasterProgressEvents() = default;
};

struct IDiscMaster : IUnknown {
    STDMETHOD(Open)() = 0;
    STDMETHOD(EnumDiscMasterFormats)(IEnumDiscMasterFormats** ppEnum) = 0;
    STDMETHOD(GetActiveDiscMasterFormat)(LPIID lpiid) = 0;
    STDMETHOD(SetActiveDiscMasterFormat)(REFIID riid, void** ppUnk) = 0;
    // Recorders in the same order every time.
    STDMETHOD(EnumDiscRecorders)(IEnumDiscRecorders** ppEnum) = 0;
    STDMETHOD(GetActiveDiscRecorder)(IDiscRecorder** ppRecorder) = 0;
    STDMETHOD(SetActiveDiscRecorder)(IDiscRecorder* pRecorder) = 0;
    STDMETHOD(ClearFormatContent)() = 0;
    STDMETHOD(ProgressAdvise)(IDiscMasterProgressEvents* pEvents, UINT_PTR* pvCookie) = 0;
    STDMETHOD(ProgressUnadvise)(UINT_PTR vCookie) = 0;
    // Returns when the recording has ended; S_OK only when the drive wrote well.
    STDMETHOD(RecordDisc)(boolean bSimulate, boolean bEjectAfterBurn) = 0;
    STDMETHOD(Close)() = 0;

protected:
    ~IDiscMaster() = default;
};

// The Joliet property set, by property identifier:
//   2 "VolumeName"                     VT_BSTR
//   4 "PlaceBootImageOnDisc"           VT_BOOL  (non-zero: El Torito boot entry)
//   5 "BootImageManufacturerIDString"  VT_BSTR  (validation entry ID, 24 characters)
//   6 "BootImagePlatform"              VT_UI1   (0 x86, 1 PowerPC, 2 Mac, 0xEF EFI)
//   7 "BootImageEmulationType"         VT_UI1   (0 none, 1 1.2 MB, 2 1.44 MB,
//                                                3 2.88 MB floppy, 4 hard disk)
//   8 "BootImage"                      VT_STREAM (the boot image, read from byte 0)
// GetJolietProperties hands out a copy whose boot image stream is empty;
// changes count once the set is handed back with SetJolietProperties, which
// refuses a known member of another type with E_INVALIDARG.
constexpr PROPID JOLIET_PID_VOLUME_NAME = 2;
constexpr PROPID JOLIET_PID_PLACE_BOOT_IMAGE = 4;
constexpr PROPID JOLIET_PID_BOOT_ID_STRING = 5;
constexpr PROPID JOLIET_PID_BOOT_PLATFORM = 6;
constexpr PROPID JOLIET_PID_BOOT_EMULATION = 7;
constexpr PROPID JOLIET_PID_BOOT_IMAGE = 8;

struct IJolietDiscMaster : IUnknown {
    STDMETHOD(GetTotalDataBlocks)(LONG* pnBlocks) = 0;
    STDMETHOD(GetUsedDataBlocks)(LONG* pnBlocks) = 0;
    STDMETHOD(GetDataBlockSize)(LONG* pnBlockBytes) = 0;
    // The storage's root streams become files in the disc's root directory;
    // with lFileOverwrite 0 a name already added fails with IMAPI_E_FILEEXISTS.
    STDMETHOD(AddData)(IStorage* pStorage, LONG lFileOverwrite) = 0;
    STDMETHOD(GetJolietProperties)(IPropertyStorage** ppPropStg) = 0;
    STDMETHOD(SetJolietProperties)(IPropertyStorage* pPropStg) = 0;

protected:
    ~IJolietDiscMaster() = default;
};

// The audio format of the older disc master (the layer offers only the Joliet one).
struct IRedbookDiscMaster : IUnknown {
    STDMETHOD(GetTotalAudioTracks)(LONG* pnTracks) = 0;
    STDMETHOD(GetTotalAudioBlocks)(LONG* pnBlocks) = 0;
    STDMETHOD(GetUsedAudioBlocks)(LONG* pnBlocks) = 0;
    STDMETHOD(GetAvailableAudioTrackBlocks)(LONG* pnBlocks) = 0;
    STDMETHOD(GetAudioBlockSize)(LONG* pnBlockBytes) = 0;
    STDMETHOD(CreateAudioTrack)(LONG nBlocks) = 0;
    STDMETHOD(AddAudioTrackBlocks)(BYTE* pby, LONG cb) = 0;
    STDMETHOD(CloseAudioTrack)() = 0;

protected:
    ~IRedbookDiscMaster() = default;
};

// IMAPI2.
constexpr CLSID CLSID_MsftDiscMaster2 = {0x2735412E, 0x7F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};
constexpr CLSID CLSID_MsftDiscRecorder2 = {0x2735412D, 0x7F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};
constexpr CLSID CLSID_MsftDiscFormat2Data = {0x2735412A, 0x7F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};
constexpr IID IID_IDiscMaster2 = {0x27354130, 0x7F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};
constexpr IID IID_IDiscRecorder2 = {0x27354133, 0x7F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};
constexpr IID IID_IDiscFormat2 = {0x27354152, 0x8F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};
constexpr IID IID_IDiscFormat2Data = {0x27354153, 0x9F64, 0x5B0F, {0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E}};

constexpr HRESULT E_IMAPI_REQUEST_CANCELLED = MakeHresult(0xC0AA0002);
constexpr HRESULT E_IMAPI_RECORDER_REQUIRED = MakeHresult(0xC0AA0003);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_NO_MEDIA = MakeHresult(0xC0AA0202);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE = MakeHresult(0xC0AA0203);
constexpr HRESULT E_IMAPI_RECORDER_MEDIA_BUSY = MakeHresult(0xC0AA0207);
constexpr HRESULT E_IMAPI_DF2DATA_WRITE_IN_PROGRESS = MakeHresult(0xC0AA0400);
constexpr HRESULT E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS = MakeHresult(0xC0AA0401);
constexpr HRESULT E_IMAPI_DF2DATA_INVALID_MEDIA_STATE = MakeHresult(0xC0AA0402);
constexpr HRESULT E_IMAPI_DF2DATA_STREAM_NOT_SUPPORTED = MakeHresult(0xC0AA0403);
constexpr HRESULT E_IMAPI_DF2DATA_STREAM_TOO_LARGE_FOR_CURRENT_MEDIA = MakeHresult(0xC0AA0404);
constexpr HRESULT E_IMAPI_DF2DATA_MEDIA_NOT_BLANK = MakeHresult(0xC0AA0405);
constexpr HRESULT E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED = MakeHresult(0xC0AA0407);
constexpr HRESULT E_IMAPI_DF2DATA_CLIENT_NAME_IS_NOT_VALID = MakeHresult(0xC0AA0408);

#ifndef _WIN32  // <oleauto.h> declares them on Windows
// Automation types the members below pass; the layer hands out none.
struct SAFEARRAY;
struct IEnumVARIANT;
#endif

// What the data writer reports of the medium and the drive (4-byte enums).
enum IMAPI_FORMAT2_DATA_MEDIA_STATE : int { IMAPI_FORMAT2_DATA_MEDIA_STATE_UNKNOWN = 0 };
enum IMAPI_MEDIA_WRITE_PROTECT_STATE : int {};
enum IMAPI_MEDIA_PHYSICAL_TYPE : int {
    IMAPI_MEDIA_TYPE_UNKNOWN = 0,
    IMAPI_MEDIA_TYPE_CDROM = 1,
    IMAPI_MEDIA_TYPE_CDR = 2,
    IMAPI_MEDIA_TYPE_CDRW = 3,
};

// Every member in vtable order, after IDispatch's four (slots 7 on).
struct IDiscMaster2 : IDispatch {
    STDMETHOD(get__NewEnum)(IEnumVARIANT** ppunk) = 0;
    // The unique identifier of the recorder at a position of the list.
    STDMETHOD(get_Item)(LONG index, BSTR* value) = 0;
    STDMETHOD(get_Count)(LONG* value) = 0;
    STDMETHOD(get_IsSupportedEnvironment)(VARIANT_BOOL* value) = 0;

protected:
    ~IDiscMaster2() = default;
};

struct IDiscRecorder2 : IDispatch {
    STDMETHOD(EjectMedia)() = 0;
    STDMETHOD(CloseTray)() = 0;
    STDMETHOD(AcquireExclusiveAccess)(VARIANT_BOOL force, BSTR clientName) = 0;
    STDMETHOD(ReleaseExclusiveAccess)() = 0;
    STDMETHOD(DisableMcn)() = 0;
    STDMETHOD(EnableMcn)() = 0;
    STDMETHOD(InitializeDiscRecorder)(BSTR recorderUniqueId) = 0;
    STDMETHOD(get_ActiveDiscRecorder)(BSTR* value) = 0;
    STDMETHOD(get_VendorId)(BSTR* value) = 0;
    STDMETHOD(get_ProductId)(BSTR* value) = 0;
    STDMETHOD(get_ProductRevision)(BSTR* value) = 0;
    STDMETHOD(get_VolumeName)(BSTR* value) = 0;
    STDMETHOD(get_VolumePathNames)(SAFEARRAY** value) = 0;
    STDMETHOD(get_DeviceCanLoadMedia)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_LegacyDeviceNumber)(LONG* legacyDeviceNumber) = 0;
    STDMETHOD(get_SupportedFeaturePages)(SAFEARRAY** value) = 0;
    STDMETHOD(get_CurrentFeaturePages)(SAFEARRAY** value) = 0;
    STDMETHOD(get_SupportedProfiles)(SAFEARRAY** value) = 0;
    STDMETHOD(get_CurrentProfiles)(SAFEARRAY** value) = 0;
    STDMETHOD(get_SupportedModePages)(SAFEARRAY** value) = 0;
    STDMETHOD(get_ExclusiveAccessOwner)(BSTR* value) = 0;

protected:
    ~IDiscRecorder2() = default;
};

struct IDiscFormat2 : IDispatch {
    STDMETHOD(IsRecorderSupported)(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
    STDMETHOD(IsCurrentMediaSupported)(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
    STDMETHOD(get_MediaPhysicallyBlank)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_MediaHeuristicallyBlank)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_SupportedMediaTypes)(SAFEARRAY** value) = 0;

protected:
    ~IDiscFormat2() = default;
};

struct IDiscFormat2Data : IDiscFormat2 {
    STDMETHOD(put_Recorder)(IDiscRecorder2* value) = 0;
    STDMETHOD(get_Recorder)(IDiscRecorder2** value) = 0;
    STDMETHOD(put_BufferUnderrunFreeDisabled)(VARIANT_BOOL value) = 0;
    STDMETHOD(get_BufferUnderrunFreeDisabled)(VARIANT_BOOL* value) = 0;
    STDMETHOD(put_PostgapAlreadyInImage)(VARIANT_BOOL value) = 0;
    STDMETHOD(get_PostgapAlreadyInImage)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_CurrentMediaStatus)(IMAPI_FORMAT2_DATA_MEDIA_STATE* value) = 0;
    STDMETHOD(get_WriteProtectStatus)(IMAPI_MEDIA_WRITE_PROTECT_STATE* value) = 0;
    STDMETHOD(get_TotalSectorsOnMedia)(LONG* value) = 0;
    STDMETHOD(get_FreeSectorsOnMedia)(LONG* value) = 0;
    STDMETHOD(get_NextWritableAddress)(LONG* value) = 0;
    STDMETHOD(get_StartAddressOfPreviousSession)(LONG* value) = 0;
    STDMETHOD(get_LastWrittenAddressOfPreviousSession)(LONG* value) = 0;
    STDMETHOD(put_ForceMediaToBeClosed)(VARIANT_BOOL value) = 0;
    STDMETHOD(get_ForceMediaToBeClosed)(VARIANT_BOOL* value) = 0;
    STDMETHOD(put_DisableConsumerDvdCompatibilityMode)(VARIANT_BOOL value) = 0;
    STDMETHOD(get_DisableConsumerDvdCompatibilityMode)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_CurrentPhysicalMediaType)(IMAPI_MEDIA_PHYSICAL_TYPE* value) = 0;
    STDMETHOD(put_ClientName)(BSTR value) = 0;
    STDMETHOD(get_ClientName)(BSTR* value) = 0;
    STDMETHOD(get_RequestedWriteSpeed)(LONG* value) = 0;
    STDMETHOD(get_RequestedRotationTypeIsPureCAV)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_CurrentWriteSpeed)(LONG* value) = 0;
    STDMETHOD(get_CurrentRotationTypeIsPureCAV)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_SupportedWriteSpeeds)(SAFEARRAY** supportedSpeeds) = 0;
    STDMETHOD(get_SupportedWriteSpeedDescriptors)(SAFEARRAY** supportedSpeedDescriptors) = 0;
    STDMETHOD(put_ForceOverwrite)(VARIANT_BOOL value) = 0;
    STDMETHOD(get_ForceOverwrite)(VARIANT_BOOL* value) = 0;
    STDMETHOD(get_MultisessionInterfaces)(SAFEARRAY** value) = 0;
    // Records the stream, from its current position to its end, as one data
    // track; returns when the recording has ended, S_OK only when the drive
    // wrote well. A ragged end is padded with zero bytes to a whole sector.
    STDMETHOD(Write)(IStream* data) = 0;
    STDMETHOD(CancelWrite)() = 0;
    STDMETHOD(SetWriteSpeed)(LONG requestedSectorsPerSecond, VARIANT_BOOL rotationTypeIsPureCAV) = 0;

protected:
    ~IDiscFormat2Data() = default;
};
