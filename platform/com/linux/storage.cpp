// Temporary compound files: storages of named streams whose data live in
// unlinked temporary files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/com/linux/object.h"
#include "platform/com/linux/stream_data.h"
#include "platform/com/testing.h"

namespace platform::com {
namespace {

// Keeps a flat list of named streams in memory and the bytes of each stream in a nameless
// temporary file. Storage manages the list, Stream adds access rights and a position, and
// StreamData does the file I/O behind a write buffer. A Storage and its streams share one
// StorageState, whose mutex guards the list and the open counts. When the Storage goes, it marks
// that state reverted and its open streams refuse further I/O. A successful write is reported to
// the observer, if one is set.
std::atomic<StreamWriteObserver> streamWriteObserver{nullptr};

// Both the most bytes StreamData holds back before writing and the chunk size of Stream::CopyTo.
constexpr size_t kPendingLimit = 64 * 1024;
constexpr size_t kNameLimit = 31;

// Starts at 1, so no StreamData gets serial 0.
std::atomic<uint64_t> nextSerial{1};

// Turns the errno of a failed open, write or resize into a storage error; codes not listed count
// as a write fault.
HRESULT ErrorFromErrno(int err) {
    switch (err) {
    case ENOSPC: case EDQUOT: case EFBIG: return STG_E_MEDIUMFULL;
    case EACCES: case EPERM: case EROFS: return STG_E_ACCESSDENIED;
    case EMFILE: case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
    default: return STG_E_WRITEFAULT;
    }
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return dir && *dir ? dir : "/tmp";
}

int OpenTempFile() {
    std::string dir = TempFolder();
#ifdef O_TMPFILE
    // O_TMPFILE makes a file that has no name from the start. Where the open fails, for instance
    // on a file system without support for it, the named template below is tried instead.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = dir + "/bootdisk-stream-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    // mkostemp has put the real name into the pattern. With the name removed at once, the file
    // lives just as long as its descriptors, even if the process dies.
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

// Upper-cases ASCII and Latin-1 letters alone. 0xF7 is the division sign, which would otherwise
// turn into the multiplication sign 0xD7; 0xFF stays because its capital lies outside Latin-1.
char16_t Fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    return c;
}

// Compares without regard to case as far as Fold goes, so "Data" and "DATA" name the same element.
bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

// What a storage and its open streams share.
struct Element {
    std::u16string name;
    std::shared_ptr<StreamData> data;
    // Guarded by the mutex of the StorageState. While it is above 0, the element can't be opened
    // again, replaced, renamed or destroyed.
    int opened = 0;  // open stream instances
};
// Held by shared pointer from the Storage and from each of its streams, so a stream can still lock
// the mutex and see the reverted flag after the Storage has gone.
struct StorageState {
    std::mutex mutex;
    std::vector<std::shared_ptr<Element>> elements;  // in creation order
    bool reverted = false;                           // the storage is gone
    // Set before the Storage is made and not changed afterwards, which is why it is read without
    // the mutex.
    bool canRead = false;
    CLSID clsid = GUID_NULL;
};

class Stream final : public ComObject<IStream> {
public:
    Stream(std::shared_ptr<StreamData> data, bool canRead, bool canWrite,
           std::shared_ptr<StorageState> owner, std::shared_ptr<Element> element, uint64_t position = 0)
        : data_(std::move(data)), canRead_(canRead), canWrite_(canWrite), owner_(std::move(owner)),
          element_(std::move(element)), position_(position) {}

    const std::shared_ptr<StreamData>& data() const { return data_; }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        if (!pv) return STG_E_INVALIDPOINTER;
        if (!canRead_) return STG_E_ACCESSDENIED;
        size_t done = 0;
        HRESULT hr = data_->ReadAt(position_, pv, cb, &done);
        // Advances by what was read even if the read then failed. At the end of the data the call
        // succeeds with a count of 0.
        position_ += done;
        if (pcbRead) *pcbRead = static_cast<ULONG>(done);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (!canWrite_) return STG_E_ACCESSDENIED;
        // Returns before the observer, which therefore sees no empty writes.
        if (cb == 0) return S_OK;
        HRESULT hr = data_->WriteAt(position_, pv, cb);
        // On failure the position stays and the reported count remains 0, even if part of the
        // bytes reached the file.
        if (FAILED(hr)) return hr;
        position_ += cb;
        if (pcbWritten) *pcbWritten = cb;
        // Runs on the writing thread after WriteAt has let go of its lock. The name can be read
        // without the storage mutex because RenameElement refuses an element that is open.
        if (StreamWriteObserver observer = streamWriteObserver.load())
            observer(element_ ? element_->name.c_str() : u"", cb);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) override {
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        int64_t base;
        switch (dwOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(data_->Size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        int64_t target;
        // Catches a sum outside int64_t as well as a target before the start; either leaves the
        // position alone. A target past the end is allowed: reads there return nothing, and a
        // write there extends the file.
        if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<uint64_t>(target);
        if (plibNewPosition) plibNewPosition->QuadPart = position_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override {
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        if (!canWrite_) return STG_E_ACCESSDENIED;
        // File offsets are signed, so a larger size could not be passed on to the file.
        if (libNewSize.QuadPart > static_cast<uint64_t>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
        return data_->SetSize(libNewSize.QuadPart);
    }

    HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        if (!pstm) return STG_E_INVALIDPOINTER;
        if (!canRead_) return STG_E_ACCESSDENIED;
        std::vector<uint8_t> chunk(kPendingLimit);
        uint64_t left = cb.QuadPart, read = 0, written = 0;
        HRESULT hr = S_OK;
        // Copying 100000 bytes takes one chunk of 65536 and one of 34464. Reaching the end of the
        // source early ends the loop with success and a smaller count.
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            size_t got = 0;
            hr = data_->ReadAt(position_, chunk.data(), want, &got);
            if (FAILED(hr) || got == 0) break;
            // Moves before the target is written, so after a failed write the source position and
            // the read count include bytes that the target didn't take.
            position_ += got;
            read += got;
            left -= got;
            ULONG put = 0;
            hr = pstm->Write(chunk.data(), static_cast<ULONG>(got), &put);
            written += put;
            if (FAILED(hr)) break;
            // A target that reports success but takes fewer bytes counts as full; going on would
            // leave a gap in the copy.
            if (put != got) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
        }
        if (pcbRead) pcbRead->QuadPart = read;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        return data_->Flush();
    }
    // Nothing can be rolled back, since transacted mode is refused and writes go straight to the
    // data.
    HRESULT STDMETHODCALLTYPE Revert() override { return Usable(); }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = data_->Size();
        pstatstg->grfMode = (canRead_ && canWrite_ ? STGM_READWRITE : canWrite_ ? STGM_WRITE : STGM_READ) |
                            STGM_SHARE_EXCLUSIVE;
        // A stream without an element leaves the name null. Otherwise the name is task memory that
        // the caller frees with CoTaskMemFree.
        if (!(grfStatFlag & STATFLAG_NONAME) && element_) {
            pstatstg->pwcsName = TaskCopy(element_->name);
            if (!pstatstg->pwcsName) return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (HRESULT hr = Usable(); FAILED(hr)) return hr;
        // The clone is counted before it exists because its destructor will take one off. The
        // element thus stays busy until the original and all clones are gone; if creation fails,
        // the count is taken back below.
        if (owner_) {
            std::lock_guard<std::mutex> lock(owner_->mutex);
            ++element_->opened;
        }
        // Both streams work on the same data, but each moves its own position from here on.
        auto* copy = NewObject<Stream>(data_, canRead_, canWrite_, owner_, element_, position_);
        if (!copy && owner_) {
            std::lock_guard<std::mutex> lock(owner_->mutex);
            --element_->opened;
        }
        return Deliver<IStream>(copy, ppstm);
    }

private:
    ~Stream() override {
        // Flushed before the storage mutex is taken, so file I/O doesn't hold up other users of
        // the storage.
        data_->Flush();
        if (owner_) {
            std::lock_guard<std::mutex> lock(owner_->mutex);
            // The element is still valid here even if the Storage has cleared its list, because
            // this stream shares ownership of it.
            --element_->opened;
        }
    }

    // Tells whether the owning storage still exists. The mutex is released on return, so the
    // answer holds for that moment only; a stream of its own is always usable.
    HRESULT Usable() {
        if (!owner_) return S_OK;
        std::lock_guard<std::mutex> lock(owner_->mutex);
        return owner_->reverted ? STG_E_REVERTED : S_OK;
    }

    std::shared_ptr<StreamData> data_;
    bool canRead_, canWrite_;
    std::shared_ptr<StorageState> owner_;  // null for a stream of its own
    // Null exactly when owner_ is, so a test of owner_ also covers uses of the element.
    std::shared_ptr<Element> element_;
    uint64_t position_;
};

// Checks a stream mode: exclusive sharing, a valid access, no transactions.
HRESULT CheckStreamMode(DWORD mode, bool create) {
    constexpr DWORD kKnown = 0x3 | 0x70 | STGM_CREATE | STGM_TRANSACTED | STGM_DELETEONRELEASE |
                             STGM_PRIORITY | STGM_CONVERT | STGM_NOSCRATCH | STGM_NOSNAPSHOT |
                             STGM_SIMPLE | STGM_DIRECT_SWMR;
    // Malformed modes answer STG_E_INVALIDFLAG, and this comes before the last test, where
    // well-formed but unsupported ones answer STG_E_INVALIDFUNCTION. STGM_CONVERT therefore gives
    // the first error when opening and the second when creating.
    if (mode & ~kKnown) return STG_E_INVALIDFLAG;
    if ((mode & 0x3) == 0x3) return STG_E_INVALIDFLAG;
    if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
    if (!create && (mode & (STGM_CREATE | STGM_CONVERT))) return STG_E_INVALIDFLAG;
    if (mode & (STGM_TRANSACTED | STGM_DELETEONRELEASE | STGM_PRIORITY | STGM_CONVERT |
                STGM_NOSCRATCH | STGM_NOSNAPSHOT | STGM_SIMPLE | STGM_DIRECT_SWMR))
        return STG_E_INVALIDFUNCTION;
    return S_OK;
}

class Storage final : public ComObject<IStorage> {
public:
    explicit Storage(std::shared_ptr<StorageState> state) : state_(std::move(state)) {}

    const std::shared_ptr<StorageState>& state() const { return state_; }

    HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                           DWORD reserved2, IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
        if (HRESULT hr = CheckElementName(pwcsName); FAILED(hr)) return hr;
        if (HRESULT hr = CheckStreamMode(grfMode, true); FAILED(hr)) return hr;
        bool canRead = (grfMode & 0x3) != STGM_WRITE, canWrite = (grfMode & 0x3) != STGM_READ;
        // A storage made with write access alone can't give out readable streams, so
        // STGM_READWRITE fails here too.
        if (canRead && !state_->canRead) return STG_E_ACCESSDENIED;
        std::shared_ptr<StreamData> data;
        // The temporary file is made before the mutex is taken, which keeps file creation out of
        // the locked part. If a later check fails, the shared pointer closes the file again.
        if (HRESULT hr = StreamData::Create(&data); FAILED(hr)) return hr;
        std::u16string name(pwcsName);
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::shared_ptr<Element> element = FindLocked(name);
        if (element) {
            // An existing name needs STGM_CREATE, which swaps in empty data but keeps the
            // element's name and its place in the list.
            if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
            if (element->opened) return STG_E_ACCESSDENIED;
            element->data = data;  // the old data stay with whoever still holds them
        } else {
            element = std::make_shared<Element>();
            element->name = name;
            element->data = data;
            state_->elements.push_back(element);
        }
        return Open(element, canRead, canWrite, ppstm);
    }

    HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                                         DWORD reserved2, IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        *ppstm = nullptr;
        if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
        if (HRESULT hr = CheckElementName(pwcsName); FAILED(hr)) return hr;
        if (HRESULT hr = CheckStreamMode(grfMode, false); FAILED(hr)) return hr;
        bool canRead = (grfMode & 0x3) != STGM_WRITE, canWrite = (grfMode & 0x3) != STGM_READ;
        if (canRead && !state_->canRead) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::shared_ptr<Element> element = FindLocked(pwcsName);
        if (!element) return STG_E_FILENOTFOUND;
        // One opening at a time, whatever the access; Stream::Clone is the way to a second stream
        // on the same element.
        if (element->opened) return STG_E_ACCESSDENIED;
        return Open(element, canRead, canWrite, ppstm);
    }

    HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** ppstg) override {
        if (ppstg) *ppstg = nullptr;
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD,
                                          IStorage** ppstg) override {
        if (ppstg) *ppstg = nullptr;
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }
    // Changes take effect as they are made, so there is nothing left to commit.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) override {
        if (ppenum) *ppenum = nullptr;
        return STG_E_UNIMPLEMENTEDFUNCTION;
    }

    HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* pwcsName) override {
        if (HRESULT hr = CheckElementName(pwcsName); FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& elements = state_->elements;
        auto it = std::find_if(elements.begin(), elements.end(),
                               [&](const auto& e) { return SameName(e->name, pwcsName); });
        if (it == elements.end()) return STG_E_FILENOTFOUND;
        if ((*it)->opened) return STG_E_ACCESSDENIED;
        // Drops just the list's share of the data; a holder of the pointer from DataOfStream or
        // RootStreamsOf can go on using it.
        elements.erase(it);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) override {
        if (HRESULT hr = CheckElementName(pwcsOldName); FAILED(hr)) return hr;
        if (HRESULT hr = CheckElementName(pwcsNewName); FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::shared_ptr<Element> element = FindLocked(pwcsOldName);
        if (!element) return STG_E_FILENOTFOUND;
        std::shared_ptr<Element> other = FindLocked(pwcsNewName);
        // Finding the element itself is fine, which allows a change of case such as "boot" to
        // "BOOT".
        if (other && other != element) return STG_E_ACCESSDENIED;
        if (element->opened) return STG_E_ACCESSDENIED;
        element->name = pwcsNewName;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                              const FILETIME*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->clsid = clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD) override {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STORAGE;
        pstatstg->grfMode = (state_->canRead ? STGM_READWRITE : STGM_WRITE) | STGM_SHARE_EXCLUSIVE;
        std::lock_guard<std::mutex> lock(state_->mutex);
        pstatstg->clsid = state_->clsid;
        return S_OK;
    }

private:
    ~Storage() override {
        // Streams still open answer STG_E_REVERTED from now on.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->reverted = true;
        // Streams still open keep their own element and data alive through their shared pointers.
        state_->elements.clear();
    }

    // The caller must hold the state's mutex. Names are compared with SameName, and null means not
    // found.
    std::shared_ptr<Element> FindLocked(const std::u16string& name) {
        for (const auto& e : state_->elements) {
            if (SameName(e->name, name)) return e;
        }
        return nullptr;
    }

    // The caller must hold the state's mutex, because the open count changes here. The Stream
    // constructor doesn't count itself, though its destructor takes one off.
    HRESULT Open(const std::shared_ptr<Element>& element, bool canRead, bool canWrite, IStream** out) {
        auto* stream = NewObject<Stream>(element->data, canRead, canWrite, state_, element);
        if (stream) ++element->opened;
        return Deliver<IStream>(stream, out);
    }

    std::shared_ptr<StorageState> state_;
};

}  // namespace

StreamData::StreamData(int fd) : fd_(fd), serial_(nextSerial.fetch_add(1)) {}

// Closes the descriptor without writing out pending bytes; the Stream destructor flushes before it
// lets go of the data.
StreamData::~StreamData() { close(fd_); }

HRESULT StreamData::Create(std::shared_ptr<StreamData>* out) {
    int fd = OpenTempFile();
    // errno must be read before another call can change it.
    if (fd < 0) return ErrorFromErrno(errno);
    StreamData* data = new (std::nothrow) StreamData(fd);
    if (!data) {
        close(fd);
        return STG_E_INSUFFICIENTMEMORY;
    }
    out->reset(data);
    return S_OK;
}

HRESULT StreamData::WriteOutLocked(const uint8_t* bytes, size_t size, uint64_t offset) {
    // The first write error sticks: later writes, flushes and reads return it, so data lost once
    // can't go unnoticed.
    if (FAILED(error_)) return error_;
    size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. It
        // also leaves the descriptor's own file offset alone.
        ssize_t n = pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is treated as an error too, since retrying it could loop for ever.
        if (n <= 0) {
            error_ = n < 0 ? ErrorFromErrno(errno) : STG_E_WRITEFAULT;
            return error_;
        }
        done += static_cast<size_t>(n);
    }
    fileSize_ = std::max(fileSize_, offset + size);
    return S_OK;
}

HRESULT StreamData::FlushLocked() {
    HRESULT hr = WriteOutLocked(pending_.data(), pending_.size(), pendingStart_);
    // Clearing keeps the vector's capacity, so the buffer is allocated once and then reused.
    if (SUCCEEDED(hr)) pending_.clear();
    return hr;
}

HRESULT StreamData::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FlushLocked();
}

// Returns a descriptor whose file holds everything written so far, or -1 after a write error. It
// still belongs to this object, so the caller must not close it and must keep the object alive
// while using it.
int StreamData::FlushedFd() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FAILED(FlushLocked()) ? -1 : fd_;
}

HRESULT StreamData::WriteAt(uint64_t offset, const void* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (FAILED(error_)) return error_;
    // The first test catches wrap-around of the sum, the second an end beyond what a signed file
    // offset can hold.
    if (offset + size < offset || offset + size > static_cast<uint64_t>(INT64_MAX))
        return STG_E_MEDIUMFULL;
    auto* bytes = static_cast<const uint8_t*>(buffer);
    // Only a write that starts right where the buffer ends can join it; any other flushes the
    // buffer first, so overlapping writes land in the order they were made.
    bool follows = !pending_.empty() && offset == pendingStart_ + pending_.size();
    // Writes of 4096 bytes from offset 0 fill the buffer with the 16th. The 17th would make 69632,
    // so 65536 bytes go out together and the buffer starts again at offset 65536.
    if (!follows || pending_.size() + size > kPendingLimit) {
        if (HRESULT hr = FlushLocked(); FAILED(hr)) return hr;
        pendingStart_ = offset;
    }
    // The buffer is empty here: a block this large either didn't follow the pending bytes or
    // pushed them over the limit, and both cases flush above. Writing directly saves a copy.
    if (size >= kPendingLimit) return WriteOutLocked(bytes, size, offset);
    if (pending_.capacity() < kPendingLimit) pending_.reserve(kPendingLimit);
    pending_.insert(pending_.end(), bytes, bytes + size);
    return S_OK;
}

HRESULT StreamData::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* done) {
    std::lock_guard<std::mutex> lock(mutex_);
    *done = 0;
    // Pending bytes must reach the file first, or the read would miss them.
    if (HRESULT hr = FlushLocked(); FAILED(hr)) return hr;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Ends at the known size, so an offset at or past the end reads nothing and still succeeds.
    while (*done < size && offset + *done < fileSize_) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(size - *done, fileSize_ - offset - *done));
        ssize_t n = pread(fd_, bytes + *done, want, static_cast<off_t>(offset + *done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return STG_E_READFAULT;
        if (n == 0) break;
        *done += static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT StreamData::SetSize(uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending bytes belong before the resize; written after it, they could extend a file that was
    // just cut.
    if (HRESULT hr = FlushLocked(); FAILED(hr)) return hr;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return ErrorFromErrno(errno);
    fileSize_ = size;
    return S_OK;
}

// Counts pending bytes without writing them: with 100 bytes in the file and 10 pending at offset
// 95 the size is 105, but pending at offset 20 it stays 100.
uint64_t StreamData::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.empty() ? fileSize_ : std::max(fileSize_, pendingStart_ + pending_.size());
}

HRESULT CheckElementName(const OLECHAR* name) {
    if (!name) return STG_E_INVALIDPOINTER;
    size_t n = 0;
    for (; name[n]; ++n) {
        // Reached only for a non-zero character, so 31 characters pass and a 32nd fails.
        if (n >= kNameLimit) return STG_E_INVALIDNAME;
        if (name[n] == u'/' || name[n] == u'\\' || name[n] == u':' || name[n] == u'!')
            return STG_E_INVALIDNAME;
    }
    return n == 0 ? STG_E_INVALIDNAME : S_OK;
}

HRESULT CreateTempStream(IStream** out) {
    std::shared_ptr<StreamData> data;
    if (HRESULT hr = StreamData::Create(&data); FAILED(hr)) {
        *out = nullptr;
        return hr;
    }
    // Without an owner the stream has no name and can't be reverted; its file goes with the last
    // holder of the data.
    return Deliver<IStream>(NewObject<Stream>(data, true, true, nullptr, nullptr), out);
}

// Returns null for a null stream or one from another implementation. The result shares the live
// data, so later writes show in it.
std::shared_ptr<StreamData> DataOfStream(IStream* stream) {
    auto* ours = dynamic_cast<Stream*>(stream);
    return ours ? ours->data() : nullptr;
}

bool RootStreamsOf(IStorage* storage, std::vector<NamedStream>* streams) {
    auto* ours = dynamic_cast<Storage*>(storage);
    // A storage of another kind leaves the caller's list untouched.
    if (!ours) return false;
    std::lock_guard<std::mutex> lock(ours->state()->mutex);
    streams->clear();
    // The entries come in creation order. The list is a snapshot, but each entry shares the
    // stream's live data rather than a copy.
    for (const auto& e : ours->state()->elements) streams->push_back({e->name, e->data});
    return true;
}

}  // namespace platform::com

using namespace platform::com;

HRESULT StgCreateDocfile(const WCHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) {
    if (!ppstgOpen) return STG_E_INVALIDPOINTER;
    *ppstgOpen = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    constexpr DWORD kKnown = 0x3 | 0x70 | STGM_CREATE | STGM_DELETEONRELEASE | STGM_TRANSACTED |
                             STGM_PRIORITY | STGM_CONVERT | STGM_NOSCRATCH | STGM_NOSNAPSHOT |
                             STGM_SIMPLE | STGM_DIRECT_SWMR;
    // An access value of 3 and a sharing value above STGM_SHARE_DENY_NONE have no meaning. Unlike
    // CheckStreamMode, this accepts any sharing mode up to that value.
    if ((grfMode & ~kKnown) || (grfMode & 0x3) == 0x3 || (grfMode & 0x70) > STGM_SHARE_DENY_NONE)
        return STG_E_INVALIDFLAG;
    if ((grfMode & 0x3) == STGM_READ) return STG_E_INVALIDFLAG;  // a new file needs writing
    if (grfMode & (STGM_TRANSACTED | STGM_PRIORITY | STGM_CONVERT | STGM_NOSCRATCH | STGM_NOSNAPSHOT |
                   STGM_SIMPLE | STGM_DIRECT_SWMR))
        return STG_E_UNIMPLEMENTEDFUNCTION;
    // Only temporary compound files exist here.
    if (pwcsName) return STG_E_UNIMPLEMENTEDFUNCTION;
    auto state = std::make_shared<StorageState>();
    // Fixes for the storage's whole life whether its streams may be opened for reading.
    state->canRead = (grfMode & 0x3) == STGM_READWRITE;
    return Deliver<IStorage>(NewObject<Storage>(state), ppstgOpen);
}

namespace platform::com {
// One observer serves the whole process: a new one replaces the old, and null turns reporting off.
void SetStreamWriteObserver(StreamWriteObserver observer) { streamWriteObserver.store(observer); }
}  // namespace platform::com
