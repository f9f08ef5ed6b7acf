// Inside the layer: the data of streams and the elements of temporary
// compound files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/storage.h"

namespace platform::com {

// The bytes of one stream in an unlinked temporary file, so a stream can hold
// a whole disc. Writes gather in a buffer, so that a run of tiny writes costs
// one system call per buffer; a failed flush sticks and fails later calls.
class StreamData {
public:
    static HRESULT Create(std::shared_ptr<StreamData>* out);
    ~StreamData();
    StreamData(const StreamData&) = delete;
    StreamData& operator=(const StreamData&) = delete;

    HRESULT ReadAt(uint64_t offset, void* buffer, size_t size, size_t* done);
    HRESULT WriteAt(uint64_t offset, const void* buffer, size_t size);
    HRESULT SetSize(uint64_t size);
    uint64_t Size();
    HRESULT Flush();
    // The file after a flush, for readers that read it themselves; -1 after
    // a failed write.
    int FlushedFd();
    // Distinct for every stream data of the process.
    uint64_t serial() const { return serial_; }

private:
    explicit StreamData(int fd);
    HRESULT FlushLocked();
    HRESULT WriteOutLocked(const uint8_t* bytes, size_t size, uint64_t offset);

    std::mutex mutex_;
    int fd_;
    uint64_t fileSize_ = 0;
    std::vector<uint8_t> pending_;  // bytes not yet in the file, from pendingStart_
    uint64_t pendingStart_ = 0;
    HRESULT error_ = S_OK;
    uint64_t serial_;
};

// Checks an element name: 1 to 31 characters, none of / \ : !.
HRESULT CheckElementName(const OLECHAR* name);

// A new stream that reads and writes data of its own (not in a storage).
HRESULT CreateTempStream(IStream** out);

// The data behind one of the layer's streams; null for a foreign stream.
std::shared_ptr<StreamData> DataOfStream(IStream* stream);

struct NamedStream {
    std::u16string name;
    std::shared_ptr<StreamData> data;
};
// The root streams of one of the layer's storages, in creation order; false
// for a foreign storage.
bool RootStreamsOf(IStorage* storage, std::vector<NamedStream>* streams);

}  // namespace platform::com
