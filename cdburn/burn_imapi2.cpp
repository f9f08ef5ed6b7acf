// The burn through IMAPI2: the program's own ISO image, written once into
// the stream "iso" of a temporary compound file and recorded from it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cdburn/burn_common.h"
#include "cdburn/cd_job.h"
#include "iso/iso_image.h"
#include "platform/com/imapi.h"

using namespace cdburn;

namespace {

constexpr OLECHAR kClientName[] = OLESTR("ZezivUROzerad");
constexpr OLECHAR kImageStream[] = OLESTR("iso");

// A set-up call failed: the job ends failed with message 1038, and nothing
// that was not created is called.
bool SetUpFailed(HANDLE archive, const char* step, HRESULT status) {
    PrintStepError(step, status);
    ShowCdError(archive, kRecordingFailed);
    return false;
}

// A BSTR, freed when it goes.
class OwnedString {
public:
    OwnedString() = default;
    ~OwnedString() { SysFreeString(text_); }
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    BSTR get() const { return text_; }
    BSTR* out() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }

private:
    BSTR text_ = nullptr;
};

// Builds the image into a buffer of its own and writes it into the stream.
// Null on success, else the failed step and its status.
const char* WriteImage(IStream* stream, HANDLE archive, HRESULT* status) {
    auto* image = static_cast<uint8_t*>(std::malloc(iso::kCdImageBufferSize));
    if (image == nullptr) {
        *status = E_OUTOFMEMORY;
        return "Failed allocating image";
    }
    int32_t length = 0;
    int built;
    {
        // The archive failure a build leaves pending is taken before any
        // other thread can read the archive.
        ArchiveSequence hold;
        std::string leftOff;
        built = BuildIsoImage(image, iso::kCdImageBufferSize, &length, archive, &leftOff);
        if (built != IsoBuildComplete) TakeArchiveStatus();
        // Files left off are said, though the job goes on without them.
        if (!leftOff.empty()) std::fprintf(stderr, "bootdisk: %s\n", leftOff.c_str());
    }
    // The builder never writes past the buffer: files that would not fit
    // are left off the image.
    ULONG written = 0;
    HRESULT hr = S_OK;
    if (built == IsoBuildComplete) hr = stream->Write(image, static_cast<ULONG>(length), &written);
    std::free(image);
    if (built != IsoBuildComplete) {
        *status = built;
        return "Failed building image";
    }
    if (FAILED(hr) || written != static_cast<ULONG>(length)) {
        *status = FAILED(hr) ? hr : STG_E_WRITEFAULT;
        return "Failed writing stream";
    }
    return nullptr;
}

// Everything after entering COM. The objects go in reverse order of their
// creation when it returns: the reading stream, the compound file, the data
// writer, the recorder, the identifier, the disc master.
bool Record(int32_t recorderIndex, SharedValue<int32_t>& stage, HANDLE archive) {
    ComRef<IDiscMaster2> master;
    HRESULT hr = CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, CLSCTX_ALL, IID_IDiscMaster2, master.vout());
    if (FAILED(hr) || !master) return SetUpFailed(archive, "Failed creating DiscMaster2", hr);
    StoreStage(stage, 1);

    // The identifier, the recorder's initialisation and the writer's
    // settings are not examined: a failure there fails the recording.
    OwnedString id;
    master->get_Item(recorderIndex, id.out());
    ComRef<IDiscRecorder2> recorder;
    hr = CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, CLSCTX_ALL, IID_IDiscRecorder2, recorder.vout());
    if (FAILED(hr) || !recorder) return SetUpFailed(archive, "Failed creating DiscRecorder2", hr);
    recorder->InitializeDiscRecorder(id.get());
    StoreStage(stage, 2);

    ComRef<IDiscFormat2Data> writer;
    hr = CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, CLSCTX_ALL, IID_IDiscFormat2Data, writer.vout());
    if (FAILED(hr) || !writer) return SetUpFailed(archive, "Failed creating DiscFormat2Data", hr);
    writer->put_Recorder(recorder.get());
    {
        OwnedString client;
        *client.out() = SysAllocString(kClientName);
        writer->put_ClientName(client.get());
    }

    ComRef<IStorage> storage;
    hr = StgCreateDocfile(nullptr, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, storage.out());
    if (FAILED(hr) || !storage) return SetUpFailed(archive, "Failed creating temp", hr);
    {
        ComRef<IStream> writing;
        hr = storage->CreateStream(kImageStream, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0,
                                   writing.out());
        if (FAILED(hr) || !writing) return SetUpFailed(archive, "Failed creating stream", hr);
        StoreStage(stage, 3);
        if (const char* failed = WriteImage(writing.get(), archive, &hr)) return SetUpFailed(archive, failed, hr);
    }
    StoreStage(stage, 4);

    ComRef<IStream> reading;
    hr = storage->OpenStream(kImageStream, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, reading.out());
    if (FAILED(hr) || !reading) return SetUpFailed(archive, "Failed opening stream", hr);
    StoreStage(stage, 5);

    const HRESULT result = writer->Write(reading.get());
    recorder->EjectMedia();
    StoreStage(stage, 6);
    // Only S_OK is a recorded disc; an informational success code is not.
    if (result != S_OK) {
        PrintStepError("Failed recording", result);
        ShowCdError(archive, kRecordingFailed);
        return false;
    }
    return true;
}

}  // namespace

bool BurnWithImapi2(int32_t recorderIndex, SharedValue<int32_t>& stage, HANDLE archive) {
    BeginResult();
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(entered)) return SetUpFailed(archive, "Failed entering COM", entered);
    StoreStage(stage, 0);
    const bool recorded = Record(recorderIndex, stage, archive);
    CoUninitialize();
    EndResult(recorded);
    return recorded;
}
