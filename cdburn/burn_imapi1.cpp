// The burn through the IMAPI v1 Joliet disc master: the CD files and the
// boot floppy are staged as streams of temporary compound files, and the
// service builds the disc from them and records it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "archive/resources.h"
#include "cdburn/burn_common.h"
#include "cdburn/cd_job.h"
#include "cdburn/service_refs.h"
#include "floppy/floppy_image.h"
#include "iso/iso_image.h"
#include "platform/win32/files.h"
#include "platform/win32/time.h"

using namespace cdburn;

namespace {

constexpr DWORD kStoreMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kWritingStreamMode = STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadingStreamMode = STGM_READ | STGM_SHARE_EXCLUSIVE;
static_assert(kStoreMode == 0x1012 && kWritingStreamMode == 0x1011 && kReadingStreamMode == 0x10);

constexpr OLECHAR kBootStream[] = OLESTR("bootimg");
constexpr OLECHAR kBootIdString[] = OLESTR("Tarvo");
constexpr ULONG kPiece = 4;  // every staged byte passes through writes of this size
constexpr DWORD kStartWait = 1000;
constexpr DWORD kStoreWait = 200;
constexpr DWORD kRetryWait = 10000;

// The Joliet property set's members that the burn writes.
constexpr PROPID kPlaceBootImage = 4;
constexpr PROPID kBootIdProperty = 5;
constexpr PROPID kBootPlatform = 6;
constexpr PROPID kBootEmulation = 7;
constexpr PROPID kBootImage = 8;
constexpr uint8_t kX86Platform = 0;
constexpr uint8_t kFloppy144Emulation = 2;  // El Torito: 1.44 MB diskette, as the boot image is

// A staging step that failed: its step text and the status of the failing
// call. Raised by the staging, caught by the one handler of the run.
struct StepFailure {
    const char* step;
    HRESULT status;
};

struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};

bool SeekArchive(HANDLE archive, uint32_t offset) {
    LONG high = 0;  // offsets of 2 GiB and more are not negative distances
    SetLastError(ERROR_SUCCESS);
    return SetFilePointer(archive, static_cast<LONG>(offset), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
           GetLastError() == ERROR_SUCCESS;
}

void WritePiece(IStream* stream, const uint8_t* bytes, ULONG count) {
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes, count, &written);
    if (FAILED(hr) || written != count) throw StepFailure{"Failed writing stream", FAILED(hr) ? hr : STG_E_WRITEFAULT};
}

// The boot image identifier as a string of the value's own string type;
// false, with the value unchanged, for a value that holds no string.
bool SetBootIdString(PROPVARIANT* value) {
    constexpr size_t kLength = sizeof kBootIdString / sizeof kBootIdString[0] - 1;
    switch (value->vt) {
    case VT_BSTR: {
        BSTR text = SysAllocString(kBootIdString);
        if (!text) return false;
        SysFreeString(value->bstrVal);
        value->bstrVal = text;
        return true;
    }
    case VT_LPWSTR: {
        auto* text = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kBootIdString));
        if (!text) return false;
        std::memcpy(text, kBootIdString, sizeof kBootIdString);
        CoTaskMemFree(value->pwszVal);
        value->pwszVal = text;
        return true;
    }
    case VT_LPSTR: {
        auto* text = static_cast<LPSTR>(CoTaskMemAlloc(kLength + 1));
        if (!text) return false;
        for (size_t i = 0; i <= kLength; ++i) text[i] = static_cast<char>(kBootIdString[i]);
        CoTaskMemFree(value->pszVal);
        value->pszVal = text;
        return true;
    }
    default:
        return false;
    }
}

// One run of the burn. What it holds is given up when it ends, in reverse
// order of the members: the staging stores (still held on a failure path),
// the reopened boot image stream, the Joliet master, the recorder
// enumerator, the recorder (closed first), the disc master (closed first)
// and the shell object.
class Imapi1Run {
public:
    Imapi1Run(int32_t recorderIndex, SharedValue<int32_t>* stage, HANDLE archive, uint8_t retry)
        : recorderIndex_(recorderIndex), stage_(stage), archive_(archive), retry_(retry) {}
    Imapi1Run(const Imapi1Run&) = delete;
    Imapi1Run& operator=(const Imapi1Run&) = delete;

    // Every way out of it has shown its message, if any.
    bool Burn();

private:
    void SetStage(int32_t value) {
        if (stage_) StoreStage(*stage_, value);
    }
    // Steps that raise a StepFailure.
    void Stage();
    bool StageFile(int k);
    void CopyEntry(int k, IStream* stream);
    void StageBootImage();
    void WriteBootImage(IStream* stream);
    void SetJolietProperties();
    void SetJolietProperty(IPropertyStorage* properties, PROPID id);

    const int32_t recorderIndex_;
    SharedValue<int32_t>* const stage_;
    const HANDLE archive_;
    const uint8_t retry_;

    std::optional<CdBurnRef> shell_;
    std::optional<DiscMasterRef> master_;
    RecorderRef recorder_;
    std::optional<RecorderEnumRef> recorders_;
    std::optional<JolietMasterRef> joliet_;
    ComRef<IStream> bootImage_;  // "bootimg" opened again for reading
    ComRef<IStorage> fileStore_;
    ComRef<IStorage> bootStore_;
};

bool Imapi1Run::Burn() {
    SetStage(0);
    Sleep(kStartWait);
    shell_.emplace();
    if (!shell_->HasRecordable()) {
        ShowCdError(archive_, kNoRecorder);
        return false;
    }
    master_.emplace();
    if (!master_->Open()) {
        ShowCdError(archive_, kNoDiscMaster);
        return false;
    }
    IID formats[2];
    master_->ProbeFormats(2, formats);
    // Forward to the chosen position; the holder stays empty when the
    // enumeration is shorter, and a later call fails for want of a recorder.
    recorders_.emplace(*master_);
    for (int32_t i = 0; i <= recorderIndex_; ++i) {
        if (!recorders_->NextRecorder(recorder_)) break;
    }
    master_->SelectRecorder(recorder_);
    joliet_.emplace(*master_);
    SetStage(1);
    Sleep(kStoreWait);

    try {
        Stage();
    } catch (const StepFailure& failure) {
        PrintStepError(failure.step, failure.status);
        ShowCdError(archive_, kStagingFailed);
        return false;
    }

    const HRESULT recorded = master_->object->RecordDisc(false, true);
    SetStage(6);
    // Only S_OK is a recorded disc; an informational success code is not.
    if (recorded != S_OK) {
        PrintStepError("Failed RecordDisc", recorded);
        if (retry_) {
            SetStage(0);
            master_->Close();
            Sleep(kRetryWait);
            return BurnWithImapi1(recorderIndex_, stage_, archive_, 0);
        }
        ShowCdError(archive_, kRecordingFailed);
    }
    SetStage(6);
    master_->Close();
    return recorded == S_OK;
}

void Imapi1Run::Stage() {
    HRESULT hr = StgCreateDocfile(nullptr, kStoreMode, 0, fileStore_.out());
    if (FAILED(hr) || !fileStore_) throw StepFailure{"Failed Creating temp", hr};
    for (int k = 0; k < kCdMaxFiles; ++k) {
        if (!StageFile(k)) break;
    }
    SetStage(3);
    Sleep(kStoreWait);
    StageBootImage();
    SetJolietProperties();
    SetStage(4);
    hr = joliet_->object->AddData(fileStore_.get(), 1);
    if (FAILED(hr)) throw StepFailure{"Failed AddData", hr};
    bootStore_.Reset();
    fileStore_.Reset();
    SetStage(5);
}

// False when file k has no name: the list ends there.
bool Imapi1Run::StageFile(int k) {
    char* name = GetArchiveText(archive_, static_cast<ResourceId>(kCdNameBase + k));
    if (name == nullptr || name[0] == '\0') {
        std::free(name);
        return false;
    }
    // The stream is named as the disc will spell the file.
    const std::u16string decoded = iso::CdFileName(name, SIZE_MAX);
    std::free(name);
    const std::basic_string<OLECHAR> wide(decoded.begin(), decoded.end());
    ComRef<IStream> stream;
    HRESULT hr = fileStore_->CreateStream(wide.c_str(), kWritingStreamMode, 0, 0, stream.out());
    if (FAILED(hr) || !stream) throw StepFailure{"Failed creating stream", hr};
    CopyEntry(k, stream.get());
    return true;
}

// One locate-seek-read sequence under the archive lock: exactly the entry's
// bytes, in pieces of 4 bytes, the last piece 1 to 3 bytes when the size is
// not a multiple of 4.
void Imapi1Run::CopyEntry(int k, IStream* stream) {
    ArchiveSequence hold;
    uint32_t size = 0;
    const uint32_t offset = LocateArchiveEntry(archive_, static_cast<ResourceId>(kCdContentsBase + k), &size);
    // A name without contents ends the burn: no amount that nobody gave is
    // copied.
    if (const int32_t status = TakeArchiveStatus(); status != ArchiveOk)
        throw StepFailure{"Failed locating file", status};
    if (!SeekArchive(archive_, offset)) throw StepFailure{"Failed reading file", HRESULT_FROM_WIN32(GetLastError())};
    uint8_t piece[kPiece];
    for (uint32_t done = 0; done < size;) {
        const ULONG count = std::min<uint32_t>(kPiece, size - done);
        DWORD got = 0;
        // A short read would leave the file short or with stale bytes.
        if (!ReadFile(archive_, piece, kPiece, &got, nullptr))
            throw StepFailure{"Failed reading file", HRESULT_FROM_WIN32(GetLastError())};
        if (got < count) throw StepFailure{"Failed reading file", HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)};
        WritePiece(stream, piece, count);
        done += count;
    }
}

void Imapi1Run::StageBootImage() {
    HRESULT hr = StgCreateDocfile(nullptr, kStoreMode, 0, bootStore_.out());
    if (FAILED(hr) || !bootStore_) throw StepFailure{"Failed Creating tempboot", hr};
    {
        ComRef<IStream> writing;
        hr = bootStore_->CreateStream(kBootStream, kWritingStreamMode, 0, 0, writing.out());
        if (FAILED(hr) || !writing) throw StepFailure{"Failed creating stream", hr};
        WriteBootImage(writing.get());
    }
    hr = bootStore_->OpenStream(kBootStream, nullptr, kReadingStreamMode, 0, bootImage_.out());
    if (FAILED(hr) || !bootImage_) throw StepFailure{"Failed Opening BootStream", hr};
}

// The composed floppy in writes of 4 bytes. A floppy that the composer
// could not complete is never put on a disc.
void Imapi1Run::WriteBootImage(IStream* stream) {
    std::unique_ptr<uint8_t, FreeBlock> image(static_cast<uint8_t*>(std::malloc(kFloppyImageSize)));
    if (!image) throw StepFailure{"Failed composing bootimg", E_OUTOFMEMORY};
    int32_t composed;
    {
        // The archive failure a composition leaves pending is taken before
        // any other thread can read the archive.
        ArchiveSequence hold;
        composed = ComposeFloppyImage(image.get(), archive_);
        if (!FloppyImageWhole(composed)) TakeArchiveStatus();
    }
    if (!FloppyImageWhole(composed)) throw StepFailure{"Failed composing bootimg", composed};
    for (int32_t at = 0; at < kFloppyImageSize; at += kPiece) WritePiece(stream, image.get() + at, kPiece);
}

void Imapi1Run::SetJolietProperties() {
    IJolietDiscMaster* joliet = joliet_->object;
    if (!joliet) throw StepFailure{"Failed SetJolietProperties", FAILED(joliet_->status) ? joliet_->status : E_NOINTERFACE};
    ComRef<IPropertyStorage> properties;
    HRESULT hr = joliet->GetJolietProperties(properties.out());
    if (FAILED(hr) || !properties) throw StepFailure{"Failed GetJolietProperties", FAILED(hr) ? hr : E_POINTER};
    ComRef<IEnumSTATPROPSTG> members;
    if (SUCCEEDED(properties->Enum(members.out())) && members) {
        STATPROPSTG member;
        ULONG fetched = 0;
        while (members->Next(1, &member, &fetched) == S_OK && fetched == 1) {
            CoTaskMemFree(member.lpwstrName);
            SetJolietProperty(properties.get(), member.propid);
        }
    }
    hr = joliet->SetJolietProperties(properties.get());
    if (FAILED(hr)) throw StepFailure{"Failed SetJolietProperties", hr};
}

// Reads the member, changes it as its identifier asks, keeping its type,
// and writes it back. The reads and writes are not examined; a member whose
// type holds no such value is left as it is.
void Imapi1Run::SetJolietProperty(IPropertyStorage* properties, PROPID id) {
    if (id < kPlaceBootImage || id > kBootImage) return;
    PROPSPEC propSpec;
    propSpec.ulKind = PRSPEC_PROPID;
    propSpec.propid = id;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(properties->ReadMultiple(1, &propSpec, &value))) return;
    const bool word = value.vt == VT_BOOL || value.vt == VT_I2 || value.vt == VT_UI2;
    const bool byte = value.vt == VT_UI1 || value.vt == VT_I1;
    bool changed = false;
    switch (id) {
    case kPlaceBootImage:
        if (word) value.iVal = 1;
        changed = word;
        break;
    case kBootIdProperty:
        changed = SetBootIdString(&value);
        break;
    case kBootPlatform:
        if (byte) value.bVal = kX86Platform;
        changed = byte;
        break;
    case kBootEmulation:
        if (byte) value.bVal = kFloppy144Emulation;
        changed = byte;
        break;
    case kBootImage:
        changed = value.vt == VT_STREAM && value.pStream != nullptr;
        if (changed) {
            ULARGE_INTEGER count;
            count.QuadPart = kFloppyImageSize;
            bootImage_->CopyTo(value.pStream, count, nullptr, nullptr);
        }
        break;
    }
    if (changed) properties->WriteMultiple(1, &propSpec, &value, PID_FIRST_USABLE);
    PropVariantClear(&value);
}

}  // namespace

bool BurnWithImapi1(int32_t recorderIndex, SharedValue<int32_t>* stage, HANDLE archive, uint8_t retry) {
    // COM is left only when it was entered; a thread already in another
    // apartment goes on in that one.
    BeginResult();
    const HRESULT entered = CoInitialize(nullptr);
    bool recorded;
    {
        Imapi1Run run(recorderIndex, stage, archive, retry);
        recorded = run.Burn();
    }
    if (SUCCEEDED(entered)) CoUninitialize();
    EndResult(recorded);
    return recorded;
}
