// The VWIN32 device of Windows 9x: DOS services through DeviceIoControl on
// "\\.\VWIN32", with the register block and the packets they carry.
#pragma once

#include "platform/win32/base.h"

constexpr DWORD VWIN32_DIOC_DOS_IOCTL = 1;      // INT 21h function 44xxh
constexpr DWORD VWIN32_DIOC_DOS_INT25 = 2;      // absolute disk read
constexpr DWORD VWIN32_DIOC_DOS_INT26 = 3;      // absolute disk write
constexpr DWORD VWIN32_DIOC_DOS_INT13 = 4;
constexpr DWORD VWIN32_DIOC_DOS_DRIVEINFO = 6;  // INT 21h function 730xh

constexpr DWORD CARRY_FLAG = 0x0001;

struct DIOC_REGISTERS {
    DWORD reg_EBX;    // 0
    DWORD reg_EDX;    // 4
    DWORD reg_ECX;    // 8
    DWORD reg_EAX;    // 12
    DWORD reg_EDI;    // 16
    DWORD reg_ESI;    // 20
    DWORD reg_Flags;  // 24
};
using PDIOC_REGISTERS = DIOC_REGISTERS*;
static_assert(sizeof(DIOC_REGISTERS) == 28);
static_assert(offsetof(DIOC_REGISTERS, reg_EAX) == 12);
static_assert(offsetof(DIOC_REGISTERS, reg_Flags) == 24);

#pragma pack(push, 1)
// The packet of INT 26h with CX = FFFFh and of INT 21h function 7305h.
struct DISKIO {
    DWORD dwStartSector;  // 0
    WORD wSectors;        // 4
    DWORD dwBuffer;       // 6: flat address of the data
};

// The BIOS parameter block as DOS IOCTL 440Dh/0860h returns it.
struct A_BPB {
    WORD BPB_BytesPerSector;      // 0
    BYTE BPB_SectorsPerCluster;   // 2
    WORD BPB_ReservedSectors;     // 3
    BYTE BPB_NumberOfFATs;        // 5
    WORD BPB_NumberOfRootEntries; // 6
    WORD BPB_NumberOfSectors;     // 8
    BYTE BPB_MediaDescriptor;     // 10
    WORD BPB_SectorsPerFAT;       // 11
    WORD BPB_SectorsPerTrack;     // 13
    WORD BPB_Heads;               // 15
    DWORD BPB_HiddenSectors;      // 17
    DWORD BPB_BigTotalSectors;    // 21
    BYTE BPB_Reserved[6];         // 25
};

// DOS IOCTL 440Dh, category 08h, function 60h: get device parameters.
struct DEVICEPARAMS {
    BYTE dpSpecFunc;    // 0: 0 asks for the device's default BPB
    BYTE dpDevType;     // 1: 7 a 3.5-inch 1.44 MB drive
    WORD dpDevAttr;     // 2: bit 0 not removable
    WORD dpCylinders;   // 4
    BYTE dpMediaType;   // 6
    A_BPB dpBPB;        // 7
};
#pragma pack(pop)
using PDISKIO = DISKIO*;
using PDEVICEPARAMS = DEVICEPARAMS*;
static_assert(sizeof(DISKIO) == 10);
static_assert(offsetof(DISKIO, wSectors) == 4);
static_assert(offsetof(DISKIO, dwBuffer) == 6);
static_assert(sizeof(A_BPB) == 31);
static_assert(sizeof(DEVICEPARAMS) == 38);
static_assert(offsetof(DEVICEPARAMS, dpCylinders) == 4);
static_assert(offsetof(DEVICEPARAMS, dpBPB) + offsetof(A_BPB, BPB_BytesPerSector) == 7);
static_assert(offsetof(DEVICEPARAMS, dpBPB) + offsetof(A_BPB, BPB_NumberOfSectors) == 15);

// Device types of DEVICEPARAMS.
constexpr BYTE DEVTYPE_360K = 0;
constexpr BYTE DEVTYPE_1200K = 1;
constexpr BYTE DEVTYPE_720K = 2;
constexpr BYTE DEVTYPE_FIXED = 5;
constexpr BYTE DEVTYPE_1440K = 7;
constexpr BYTE DEVTYPE_2880K = 9;

// The registers and packets carry 32-bit flat addresses. A block the
// program hands to VWIN32 (a packet, a parameter block, a transfer buffer)
// is given one for the life of this object; on a 32-bit Windows it would be
// the block's own address. address() is 0 when no address is left.
class FlatBlock {
public:
    FlatBlock(const void* block, DWORD size);
    ~FlatBlock();
    FlatBlock(const FlatBlock&) = delete;
    FlatBlock& operator=(const FlatBlock&) = delete;
    DWORD address() const { return address_; }

private:
    DWORD address_;
};

namespace platform {

// The block behind a flat address range, or null when [address, address +
// size) is not inside one registered block.
void* ResolveFlatAddress(DWORD address, DWORD size);

}  // namespace platform
