// The machine's devices: raw floppy volumes ("\\.\A:", "\\.\B:") on NT
// machines, the VWIN32 device on Windows 9x machines; device control, drive
// types and DOS device names.
#include "platform/win32/devices.h"
#include "platform/win32/drives.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/medium.h"
#include "platform/win32/machine_devices.h"
#include "platform/win32/objects.h"

namespace platform {
namespace {

// Turns names such as "\\.\A:" into kernel objects and answers questions about drives from the
// current machine's description. CreateFileA reaches OpenMachineDevice, which wraps an opened
// medium in a FloppyVolume; ReadFile, WriteFile, SetFilePointer and DeviceIoControl then arrive at
// that object through the handle table. DescribeDrive is the one place that maps a letter to a
// drive, so opening, GetDriveTypeA and QueryDosDeviceA agree on what exists. Failures set the
// thread's last error and return FALSE, 0 or null, except in GetDriveTypeA, whose result carries
// the answer itself.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool IsNtMachine() { return machine::TheMachine().version.platformId == 2; }

// A raw floppy volume: reads and writes at the handle's position in whole
// sectors, the media type list, and the volume lock.
class FloppyVolume : public KernelObject {
public:
    // Takes over the medium, which therefore lives exactly as long as the volume object.
    explicit FloppyVolume(int index, std::unique_ptr<machine::Medium> medium)
        : index_(index), medium_(std::move(medium)) {}

    // Starts at position_ and reports the medium's count even on an error, but the position moves
    // only on success, so a failed read can be repeated at the same place.
    BOOL Read(void* buffer, DWORD size, DWORD* done) override {
        uint32_t n = 0;
        DWORD e = medium_->Read(buffer, size, position_, &n);
        *done = n;
        if (e != ERROR_SUCCESS) return Fail(e);
        position_ += n;
        return TRUE;
    }

    BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
        *done = 0;
        // A failed write leaves the position where it was and reports 0 bytes; success counts the
        // full size, with no partial result in between.
        if (DWORD e = medium_->Write(buffer, size, position_); e != ERROR_SUCCESS) return Fail(e);
        position_ += size;
        *done = size;
        return TRUE;
    }

    BOOL Seek(int64_t distance, DWORD method, uint64_t* position) override {
        // An unknown method gives -1 and is refused as a bad parameter before the distance is
        // looked at. With position_ 1024, FILE_CURRENT and -512 lead to 512, while -2048 gives a
        // negative seek error and leaves the position alone. The upper end is not checked here: a
        // position past the medium's size is accepted.
        int64_t base = method == FILE_BEGIN     ? 0
                       : method == FILE_CURRENT ? static_cast<int64_t>(position_)
                       : method == FILE_END     ? static_cast<int64_t>(medium_->size())
                                                : -1;
        if (base < 0) return Fail(ERROR_INVALID_PARAMETER);
        if (base + distance < 0) return Fail(ERROR_NEGATIVE_SEEK);
        position_ = static_cast<uint64_t>(base + distance);
        *position = position_;
        return TRUE;
    }

    BOOL Size(uint64_t* size) override {
        *size = medium_->size();
        return TRUE;
    }

    // The input buffer is ignored, as none of the handled codes takes one. Only the media type
    // query fills the output and sets a count; the lock, unlock and dismount codes leave it at 0.
    BOOL IoControl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
        *returned = 0;
        switch (code) {
            case IOCTL_DISK_GET_MEDIA_TYPES: return MediaTypes(out, outSize, returned);
            case FSCTL_LOCK_VOLUME:
                if (DWORD e = medium_->Lock(); e != ERROR_SUCCESS) return Fail(e);
                return TRUE;
            case FSCTL_UNLOCK_VOLUME:
                if (DWORD e = medium_->Unlock(); e != ERROR_SUCCESS) return Fail(e);
                return TRUE;
            // Dismounting only flushes the medium; the object keeps it, so the same handle can go
            // on being used.
            case FSCTL_DISMOUNT_VOLUME:
                if (DWORD e = medium_->Flush(); e != ERROR_SUCCESS) return Fail(e);
                return TRUE;
            default: return Fail(ERROR_INVALID_FUNCTION);
        }
    }

private:
    // One record per media type the drive lists, then a record of MediaType
    // 0 when there is room for it.
    BOOL MediaTypes(void* out, DWORD outSize, DWORD* returned) {
        // Asked anew on each call, so the list may differ from that of an earlier call on the same
        // handle.
        std::vector<int> types = index_ >= 0 ? machine::FloppyMediaTypes(index_) : std::vector<int>{};
        size_t need = types.size() * sizeof(DISK_GEOMETRY);
        // Room for one record is demanded even when the list is empty, as a null or tiny buffer
        // must fail rather than look like an empty answer. The check precedes every store, so a
        // refused call leaves the buffer untouched.
        if (out == nullptr || outSize < need || outSize < sizeof(DISK_GEOMETRY))
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        auto* records = static_cast<DISK_GEOMETRY*>(out);
        for (size_t i = 0; i < types.size(); ++i) {
            machine::MediaGeometry g = machine::GeometryOf(types[i]);
            DISK_GEOMETRY r{};
            r.Cylinders.QuadPart = g.cylinders;
            r.MediaType = static_cast<MEDIA_TYPE>(types[i]);
            r.TracksPerCylinder = g.heads;
            r.SectorsPerTrack = g.sectorsPerTrack;
            r.BytesPerSector = g.bytesPerSector;
            // The record is built in a local and copied bytewise because the caller's buffer need
            // not be aligned for DISK_GEOMETRY.
            std::memcpy(&records[i], &r, sizeof r);
        }
        // The closing record is not part of the returned count: two types in a buffer for three
        // records store three but report the size of two.
        if (outSize >= need + sizeof(DISK_GEOMETRY)) std::memset(&records[types.size()], 0, sizeof(DISK_GEOMETRY));
        *returned = static_cast<DWORD>(need);
        return TRUE;
    }

    int index_;
    std::unique_ptr<machine::Medium> medium_;
    uint64_t position_ = 0;
};

// "X:" or "X:\" in either case: the letter in capitals, or 0.
char DriveLetter(const char* text, bool allowBackslash) {
    // The tests run left to right and each stops at a terminator, so a text shorter than two
    // characters is never read past its end.
    if (text == nullptr || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':') return 0;
    if (text[2] != '\0' && !(allowBackslash && text[2] == '\\' && text[3] == '\0')) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

std::string TargetOf(const DriveInfo& d) {
    switch (d.kind) {
        case DriveKind::Floppy: return "\\Device\\Floppy" + std::to_string(d.index);
        case DriveKind::Fixed: return "\\Device\\HarddiskVolume1";
        // Volume 1 is the fixed disk, so removable drives are numbered from 2: index 0 gives
        // HarddiskVolume2.
        case DriveKind::Removable: return "\\Device\\HarddiskVolume" + std::to_string(d.index + 2);
        case DriveKind::Recorder: return "\\Device\\CdRom" + std::to_string(d.index);
        default: return "";
    }
}

// Stores texts, each with its terminator, and a final empty text.
DWORD StoreMultiText(const std::vector<std::string>& texts, LPSTR out, DWORD max) {
    // Starts at 1 for the final empty text. "A:" and "C:" need 1 + 3 + 3 = 7 characters; an empty
    // list still needs and returns 1. Nothing is stored unless everything fits.
    size_t need = 1;
    for (const auto& t : texts) need += t.size() + 1;
    if (out == nullptr || need > max) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char* p = out;
    for (const auto& t : texts) {
        std::memcpy(p, t.c_str(), t.size() + 1);
        p += t.size() + 1;
    }
    *p = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(need);
}

}  // namespace

DriveInfo DescribeDrive(char letter) {
    const machine::Machine& m = machine::TheMachine();
    DriveInfo info;
    // A and B belong to the floppy drives alone: when one is absent the answer is no drive,
    // without a look at the other lists.
    if (letter == 'A' || letter == 'B') {
        if (m.floppy[letter - 'A'].present) info = {DriveKind::Floppy, letter - 'A'};
        return info;
    }
    for (size_t i = 0; i < m.removable.size(); ++i) {
        // The index is the place in this list, and TargetOf builds the device name from it, so the
        // list's order shows in the target names.
        if (m.removable[i].letter == letter) return {DriveKind::Removable, static_cast<int>(i)};
    }
    // Recorders are known once the recording services have asked for them.
    std::vector<machine::Recorder> recorders = machine::RecordersKnownSoFar();
    for (size_t i = 0; i < recorders.size(); ++i) {
        if (recorders[i].letter == letter) return {DriveKind::Recorder, static_cast<int>(i)};
    }
    // Tested last, so a removable drive or recorder that has the letter C is reported in place of
    // the system disk.
    if (letter == 'C') info.kind = DriveKind::Fixed;  // the system disk
    return info;
}

std::unique_ptr<machine::Medium> OpenFloppyDrive(int index, bool write, bool unbuffered, DWORD* error) {
    machine::MediumOptions options;
    options.write = write;
    options.unbuffered = unbuffered;
    // Lets the medium ask the handle table whether this process already has the same file open for
    // reading only.
    options.heldForReadingOnly = &HeldForReadingOnly;
    return machine::OpenFloppyMedium(index, options, error);
}

std::shared_ptr<KernelObject> OpenMachineDevice(const char* name, DWORD access, DWORD, DWORD flags) {
    // Relies on the caller having checked the four-character prefix, as CreateFileA does.
    const char* device = name + 4;  // after "\\.\"
    if (strcasecmp(device, "VWIN32") == 0) {
        DWORD error = ERROR_SUCCESS;
        auto vwin32 = OpenVwin32Device(&error);
        if (!vwin32) SetLastError(error);
        return vwin32;
    }
    // No trailing backslash is allowed: "\\.\A:" names the volume, while "\\.\A:\" is reported as
    // not found.
    char letter = DriveLetter(device, false);
    if (letter == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    DriveInfo drive = DescribeDrive(letter);
    // Comes before the kind check, so on a machine that is not NT each drive name is reported as
    // not found, even for a drive that exists.
    if (!IsNtMachine() || drive.kind == DriveKind::None) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (drive.kind != DriveKind::Floppy) {
        // The layer gives raw access to the floppy drives only.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    // Only the write bit of the access matters here; the volume does not record whether reading
    // was asked for.
    auto medium = OpenFloppyDrive(drive.index, (access & GENERIC_WRITE) != 0, (flags & FILE_FLAG_NO_BUFFERING) != 0,
                                  &error);
    if (!medium) {
        SetLastError(error);
        return nullptr;
    }
    return std::make_shared<FloppyVolume>(drive.index, std::move(medium));
}

}  // namespace platform

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    // Stays 0 when the object fails before setting it, so the caller never gets a stale count.
    DWORD returned = 0;
    if (lpBytesReturned) *lpBytesReturned = 0;
    auto object = platform::LookupObject(hDevice);
    if (!object) return FALSE;
    BOOL ok = object->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                &returned);
    if (lpBytesReturned) *lpBytesReturned = returned;
    if (ok) SetLastError(ERROR_SUCCESS);
    return ok;
}

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
    // A null root means the current drive, which is C: here.
    char letter = lpRootPathName == nullptr ? 'C' : platform::DriveLetter(lpRootPathName, true);
    if (letter == 0) return DRIVE_NO_ROOT_DIR;
    switch (platform::DescribeDrive(letter).kind) {
        case platform::DriveKind::Floppy:
        case platform::DriveKind::Removable: return DRIVE_REMOVABLE;
        case platform::DriveKind::Fixed: return DRIVE_FIXED;
        case platform::DriveKind::Recorder: return DRIVE_CDROM;
        default: return DRIVE_NO_ROOT_DIR;
    }
}

DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    if (lpDeviceName == nullptr) {
        std::vector<std::string> names;
        // Walks the letters in order, so the list comes out sorted and has each letter at most
        // once.
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (platform::DescribeDrive(letter).kind != platform::DriveKind::None)
                names.push_back(std::string(1, letter) + ":");
        }
        return platform::StoreMultiText(names, lpTargetPath, ucchMax);
    }
    char letter = platform::DriveLetter(lpDeviceName, false);
    // A malformed name takes the same path as an absent drive: an empty DriveInfo counts as
    // DriveKind::None.
    platform::DriveInfo drive = letter ? platform::DescribeDrive(letter) : platform::DriveInfo{};
    if (drive.kind == platform::DriveKind::None) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return platform::StoreMultiText({platform::TargetOf(drive)}, lpTargetPath, ucchMax);
}
