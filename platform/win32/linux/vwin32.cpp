// The VWIN32 device: DOS device parameters and absolute sector reads and
// writes on the machine's floppy drives, with 32-bit flat addresses
// translated through a table of registered blocks.
#include "platform/win32/vwin32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/machine/described/faults.h"
#include "platform/machine/machine.h"
#include "platform/machine/medium.h"
#include "platform/win32/devices.h"
#include "platform/win32/machine_devices.h"

namespace platform {
namespace {

// Flat addresses: blocks get disjoint ranges of a 32-bit space, so an
// address inside a block (a packet's field, a sector of a buffer) finds it.
struct FlatEntry {
    const void* block;
    DWORD size;
    uint64_t span;
};
std::mutex flatMutex;
std::map<DWORD, FlatEntry> flatBlocks;
constexpr uint64_t kFlatFirst = 0x00010000;
constexpr uint64_t kFlatLimit = 0xFFFF0000;
constexpr uint64_t kFlatAlign = 16;

DWORD MapFlat(const void* block, DWORD size) {
    if (block == nullptr) return 0;
    uint64_t span = (std::max<uint64_t>(size, 1) + kFlatAlign - 1) / kFlatAlign * kFlatAlign;
    std::lock_guard<std::mutex> lock(flatMutex);
    uint64_t candidate = kFlatFirst;
    for (const auto& [base, entry] : flatBlocks) {
        if (candidate + span <= base) break;
        candidate = std::max<uint64_t>(candidate, base + entry.span);
    }
    if (candidate + span > kFlatLimit) return 0;
    flatBlocks[static_cast<DWORD>(candidate)] = FlatEntry{block, size, span};
    return static_cast<DWORD>(candidate);
}

void UnmapFlat(DWORD address) {
    std::lock_guard<std::mutex> lock(flatMutex);
    flatBlocks.erase(address);
}

// DOS IOCTL, INT 25h/26h and function 7305h report failures with the carry
// flag and an error code in AX.
void SetCarry(DIOC_REGISTERS& r, DWORD ax) {
    r.reg_EAX = (r.reg_EAX & 0xFFFF0000u) | (ax & 0xFFFFu);
    r.reg_Flags |= CARRY_FLAG;
}
void ClearCarry(DIOC_REGISTERS& r) { r.reg_Flags &= ~CARRY_FLAG; }

bool Has(const std::vector<int>& types, int type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A drive's device parameters with the default BPB of its largest format.
void FloppyParameters(const std::vector<int>& types, DEVICEPARAMS* p) {
    struct Format {
        BYTE devType;
        WORD cylinders, sectors, rootEntries, sectorsPerFat, sectorsPerTrack;
        BYTE sectorsPerCluster, media;
    };
    Format f;
    if (Has(types, F3_2Pt88_512)) f = {DEVTYPE_2880K, 80, 5760, 240, 9, 36, 2, 0xF0};
    else if (Has(types, F3_1Pt44_512)) f = {DEVTYPE_1440K, 80, 2880, 224, 9, 18, 1, 0xF0};
    else if (Has(types, F3_720_512)) f = {DEVTYPE_720K, 80, 1440, 112, 3, 9, 2, 0xF9};
    else if (Has(types, F5_1Pt2_512)) f = {DEVTYPE_1200K, 80, 2400, 224, 7, 15, 1, 0xF9};
    else if (Has(types, F5_360_512)) f = {DEVTYPE_360K, 40, 720, 112, 2, 9, 2, 0xFD};
    else f = {8, 0, 0, 0, 0, 0, 0, 0};  // another removable block device
    p->dpDevType = f.devType;
    p->dpDevAttr = 2;  // removable, with a change line
    p->dpCylinders = f.cylinders;
    p->dpMediaType = 0;
    A_BPB& b = p->dpBPB;
    b = A_BPB{};
    b.BPB_BytesPerSector = 512;
    b.BPB_SectorsPerCluster = f.sectorsPerCluster;
    b.BPB_ReservedSectors = 1;
    b.BPB_NumberOfFATs = 2;
    b.BPB_NumberOfRootEntries = f.rootEntries;
    b.BPB_NumberOfSectors = f.sectors;
    b.BPB_MediaDescriptor = f.media;
    b.BPB_SectorsPerFAT = f.sectorsPerFat;
    b.BPB_SectorsPerTrack = f.sectorsPerTrack;
    b.BPB_Heads = 2;
}

void DiskParameters(bool fixed, DEVICEPARAMS* p) {
    p->dpDevType = DEVTYPE_FIXED;
    p->dpDevAttr = fixed ? 1 : 2;
    p->dpCylinders = 1024;
    p->dpMediaType = 0;
    A_BPB& b = p->dpBPB;
    b = A_BPB{};
    b.BPB_BytesPerSector = 512;
    b.BPB_SectorsPerCluster = 8;
    b.BPB_ReservedSectors = 1;
    b.BPB_NumberOfFATs = 2;
    b.BPB_NumberOfRootEntries = 512;
    b.BPB_MediaDescriptor = 0xF8;
    b.BPB_SectorsPerTrack = 63;
    b.BPB_Heads = 255;
    b.BPB_HiddenSectors = 63;
    b.BPB_BigTotalSectors = 1024u * 255u * 63u;
}

// INT 25h/26h error codes: AH the BIOS status, AL the DOS driver error.
DWORD AbsoluteDiskError(DWORD error) {
    switch (error) {
        case ERROR_WRITE_PROTECT:
        case ERROR_ACCESS_DENIED: return 0x0300;
        case ERROR_NOT_READY: return 0x8002;
        case ERROR_SECTOR_NOT_FOUND: return 0x0408;
        case ERROR_WRITE_FAULT: return 0x000A;
        case ERROR_READ_FAULT: return 0x000B;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return 0x0101;
        default: return 0x000C;
    }
}

class Vwin32Device : public KernelObject {
public:
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
        *returned = 0;
        if (in == nullptr || inSize < sizeof(DIOC_REGISTERS)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        DIOC_REGISTERS r;
        std::memcpy(&r, in, sizeof r);
        switch (code) {
            case VWIN32_DIOC_DOS_IOCTL: DosIoctl(r); break;
            case VWIN32_DIOC_DOS_INT25: AbsoluteDisk(r, false); break;
            case VWIN32_DIOC_DOS_INT26: AbsoluteDisk(r, true); break;
            case VWIN32_DIOC_DOS_DRIVEINFO: DriveInfo7305(r); break;
            default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
        }
        if (out != nullptr && outSize >= sizeof r) {
            std::memcpy(out, &r, sizeof r);
            *returned = sizeof r;
        }
        return TRUE;
    }

private:
    // INT 21h 440Dh, category 08h, function 60h: get device parameters.
    static void DosIoctl(DIOC_REGISTERS& r) {
        if ((r.reg_EAX & 0xFFFF) != 0x440D || (r.reg_ECX & 0xFFFF) != 0x0860) return SetCarry(r, 0x0001);
        DWORD drive = r.reg_EBX & 0xFF;
        if (drive == 0) drive = 3;  // the current drive is C:
        if (drive > 26) return SetCarry(r, ERROR_INVALID_DRIVE);
        auto* params = static_cast<DEVICEPARAMS*>(ResolveFlatAddress(r.reg_EDX, sizeof(DEVICEPARAMS)));
        if (params == nullptr) return SetCarry(r, 0x0009);  // invalid memory block address
        DriveInfo info = DescribeDrive(static_cast<char>('A' + drive - 1));
        switch (info.kind) {
            case DriveKind::Floppy: {
                std::vector<int> types = machine::FloppyMediaTypes(info.index);
                if (types.empty()) return SetCarry(r, ERROR_NOT_READY);
                FloppyParameters(types, params);
                break;
            }
            case DriveKind::Fixed: DiskParameters(true, params); break;
            case DriveKind::Removable: DiskParameters(false, params); break;
            case DriveKind::Recorder: return SetCarry(r, 0x0001);
            default: return SetCarry(r, ERROR_INVALID_DRIVE);
        }
        ClearCarry(r);
    }

    // INT 25h/26h with CX = FFFFh: AL the drive (0 = A:), DS:BX the packet.
    static void AbsoluteDisk(DIOC_REGISTERS& r, bool write) {
        if ((r.reg_ECX & 0xFFFF) != 0xFFFF) return SetCarry(r, 0x0103);
        DWORD error = Transfer(static_cast<char>('A' + (r.reg_EAX & 0xFF)), write, r.reg_EBX);
        if (error != ERROR_SUCCESS) return SetCarry(r, AbsoluteDiskError(error));
        ClearCarry(r);
    }

    // INT 21h 7305h: extended absolute disk read/write. DL the drive (1 =
    // A:), SI bit 0 set for a write, DS:BX the packet.
    static void DriveInfo7305(DIOC_REGISTERS& r) {
        if ((r.reg_EAX & 0xFFFF) != 0x7305) return SetCarry(r, 0x7300);
        if ((r.reg_ECX & 0xFFFF) != 0xFFFF) return SetCarry(r, ERROR_INVALID_PARAMETER);
        DWORD drive = r.reg_EDX & 0xFF;
        if (drive == 0) drive = 3;
        if (drive > 26) return SetCarry(r, ERROR_INVALID_DRIVE);
        DWORD error = Transfer(static_cast<char>('A' + drive - 1), (r.reg_ESI & 1) != 0, r.reg_EBX);
        if (error != ERROR_SUCCESS) return SetCarry(r, error);
        ClearCarry(r);
    }

    // The sectors a DISKIO packet names, on a floppy drive; every other
    // drive is refused.
    static DWORD Transfer(char letter, bool write, DWORD packetAddress) {
        DriveInfo info = DescribeDrive(letter);
        if (info.kind == DriveKind::None) return ERROR_INVALID_DRIVE;
        if (info.kind != DriveKind::Floppy) return ERROR_ACCESS_DENIED;
        auto* packet = static_cast<const DISKIO*>(ResolveFlatAddress(packetAddress, sizeof(DISKIO)));
        if (packet == nullptr) return ERROR_INVALID_PARAMETER;
        DISKIO io;
        std::memcpy(&io, packet, sizeof io);
        uint32_t bytes = uint32_t{io.wSectors} * machine::kFloppySectorSize;
        void* data = ResolveFlatAddress(io.dwBuffer, bytes);
        if (data == nullptr) return ERROR_INVALID_PARAMETER;
        DWORD error = ERROR_SUCCESS;
        // Reads come from the medium itself, not from a cache of what was
        // written.
        auto medium = OpenFloppyDrive(info.index, write, !write, &error);
        if (!medium) return error;
        uint64_t offset = uint64_t{io.dwStartSector} * machine::kFloppySectorSize;
        if (write) return medium->Write(data, bytes, offset);
        uint32_t done = 0;
        error = medium->Read(data, bytes, offset, &done);
        if (error == ERROR_SUCCESS && done < bytes) error = ERROR_SECTOR_NOT_FOUND;
        return error;
    }
};

}  // namespace

void* ResolveFlatAddress(DWORD address, DWORD size) {
    std::lock_guard<std::mutex> lock(flatMutex);
    auto it = flatBlocks.upper_bound(address);
    if (it == flatBlocks.begin()) return nullptr;
    --it;
    uint64_t offset = uint64_t{address} - it->first;
    if (offset + size > it->second.size) return nullptr;
    return const_cast<char*>(static_cast<const char*>(it->second.block)) + offset;
}

std::shared_ptr<KernelObject> OpenVwin32Device(DWORD* error) {
    const machine::Machine& m = machine::TheMachine();
    if (m.version.platformId == 2 || machine::Vwin32Missing()) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return std::make_shared<Vwin32Device>();
}

}  // namespace platform

FlatBlock::FlatBlock(const void* block, DWORD size) : address_(platform::MapFlat(block, size)) {}

FlatBlock::~FlatBlock() {
    if (address_ != 0) platform::UnmapFlat(address_);
}
