// The fault switches of a described drive, applied around its medium:
// write-protected, fail-write-at, corrupt-write-at, fail-read-at, flush,
// cylinder-time, lock.
#include "platform/machine/described/switched_medium.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/machine/described/image_medium.h"
#include "platform/machine/linux/file_medium.h"
#include "platform/machine/linux/linux_drives.h"
#include "platform/support/clock.h"

namespace platform::machine {
namespace {

// A machine file may name a block device as a drive's image: it is then
// treated as the device it is.
bool IsBlockDevice(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Whether a transfer touches cylinder `block` (-1 none); one of no bytes
// touches none.
bool Touches(int block, uint64_t offset, uint32_t length) {
    if (block < 0 || length == 0) return false;
    uint64_t bad = static_cast<uint64_t>(block) * kFloppyCylinderBytes;
    return offset < bad + kFloppyCylinderBytes && bad < offset + length;
}

class SwitchedMedium : public Medium {
public:
    SwitchedMedium(std::unique_ptr<Medium> inner, const DriveSwitches& switches)
        : inner_(std::move(inner)), switches_(switches) {}

    DWORD Prepare() override { return inner_->Prepare(); }
    uint64_t size() const override { return inner_->size(); }
    bool holdsMedium() const override { return inner_->holdsMedium(); }

    DWORD WriteRefusal(uint32_t length, uint64_t offset) const override {
        if (switches_.writeProtected && inner_->holdsMedium()) return ERROR_WRITE_PROTECT;
        if (DWORD e = inner_->WriteRefusal(length, offset); e != ERROR_SUCCESS) return e;
        return Touches(switches_.failWriteAt, offset, length) ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
    }

    DWORD OpenForWriting() override { return inner_->OpenForWriting(); }

    // The part of the medium a transfer reaches takes its time.
    DWORD ReadSectors(void* data, uint32_t length, uint64_t offset, uint32_t* done) override {
        Pace(length, offset);
        if (Touches(switches_.failReadAt, offset, length)) {
            *done = 0;
            return ERROR_CRC;
        }
        return inner_->ReadSectors(data, length, offset, done);
    }

    DWORD WriteSectors(const void* data, uint32_t length, uint64_t offset) override {
        Pace(length, offset);
        if (Touches(switches_.corruptWriteAt, offset, length)) {
            // The medium keeps other bytes where the write touches the bad
            // cylinder: the complement of each, so that no write can match.
            uint64_t bad = static_cast<uint64_t>(switches_.corruptWriteAt) * kFloppyCylinderBytes;
            uint64_t from = std::max(offset, bad), to = std::min(offset + length, bad + kFloppyCylinderBytes);
            std::vector<uint8_t> stored(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
            for (uint64_t at = from; at < to; ++at) stored[at - offset] = static_cast<uint8_t>(~stored[at - offset]);
            return inner_->WriteSectors(stored.data(), length, offset);
        }
        return inner_->WriteSectors(data, length, offset);
    }

    DWORD Lock() override { return switches_.lockRefused ? ERROR_ACCESS_DENIED : inner_->Lock(); }
    DWORD Unlock() override { return inner_->Unlock(); }
    bool locked() const override { return inner_->locked(); }
    DWORD Flush() override { return switches_.flushFails ? ERROR_WRITE_FAULT : inner_->Flush(); }

private:
    // A described drive may take a drive's time: each cylinder a transfer
    // touches costs its turns of the disk.
    void Pace(uint32_t length, uint64_t offset) {
        if (switches_.cylinderTime == 0 || length == 0) return;
        uint64_t first = offset / kFloppyCylinderBytes, last = (offset + length - 1) / kFloppyCylinderBytes;
        CurrentClock().Sleep(static_cast<DWORD>((last - first + 1) * switches_.cylinderTime));
    }

    std::unique_ptr<Medium> inner_;
    DriveSwitches switches_;
};

}  // namespace

std::unique_ptr<Medium> OpenDescribedMedium(const FloppyDrive& drive, const MediumOptions& options, DWORD* error) {
    if (drive.switches.openFails) {
        *error = ERROR_NOT_READY;
        return nullptr;
    }
    std::unique_ptr<Medium> inner = IsBlockDevice(drive.path)
                                        ? OpenDeviceMedium(drive.path, drive.identity, options, error)
                                        : OpenImageMedium(drive.path, drive.identity, options, error);
    if (!inner) return nullptr;
    return std::make_unique<SwitchedMedium>(std::move(inner), drive.switches);
}

std::vector<int> DescribedMediaTypes(const FloppyDrive& drive) {
    if (drive.switches.openFails) return {};
    return IsBlockDevice(drive.path) ? ReportedFloppyMedia(drive.path) : drive.mediaTypes;
}

}  // namespace platform::machine

